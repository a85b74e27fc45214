#ifndef EDATACONVERTOR_H
#define EDATACONVERTOR_H

#include "pluginmanager_global.h"

#include <QObject>
#include <QString>

#include <atomic>

class EImportReporter;
class EProject;

// Base of importers and exporters: the cancel flag, the target project, and the
// reports that the host shows while a conversion runs.
class PLUGINMANAGER_EXPORT EDataConvertor : public QObject
{
public:
    EDataConvertor();
    ~EDataConvertor() override;

    virtual const QString &errorMessage() = 0;
    // Shown by the host while the conversion runs; forwarded to the reporter.
    virtual void setStatusText(const QString &text);
    // Tells the host that a kind of data item was converted, with its count.
    void appendDataItemInfo(const QString &label, int count);

    // Where status texts and counts go; null drops them. Not owned.
    void setReporter(EImportReporter *reporter) { m_reporter = reporter; }
    EImportReporter *reporter() const { return m_reporter; }

    // Non-zero asks a running conversion to stop at the next record. The host may
    // set it from another thread or from a signal handler: a one-byte lock-free
    // atomic, which the convertor reads with relaxed loads (it orders nothing else).
    std::atomic<bool> cancelled;
    // The project that receives the data; set by the host before the conversion.
    EProject *project;

private:
    EImportReporter *m_reporter;
};

static_assert(sizeof(std::atomic<bool>) == 1, "the cancel flag is one byte");
static_assert(std::atomic<bool>::is_always_lock_free, "the cancel flag may be set from a signal handler");

#endif // EDATACONVERTOR_H
