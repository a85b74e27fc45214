#ifndef EMARCIMPORTOR_H
#define EMARCIMPORTOR_H

#include <eidataimportor.h>
#include <eskain.h>

#include <QObject>
#include <QString>

class EIPlugin;

// Imports a Marc input deck: every node of its COORDINATES blocks and every
// four-node tetrahedron (type 134) of its CONNECTIVITY blocks.
class EMarcImportor : public EIDataImportor
{
    Q_OBJECT

public:
    explicit EMarcImportor(EIPlugin *plugin);
    ~EMarcImportor() override;

    const QString &errorMessage() override;
    bool importData(const QString &fileName) override;

    bool importNodes();
    bool importElements();

    // Each stores the failure's message and returns false, so that a block reader
    // fails with `return mustBeReal(label)`. noEnoughMemory is named after the
    // host's message, "No enough memory!".
    bool formatError(const QString &message);
    bool mustBeInteger(const QString &what);
    bool mustBeReal(const QString &what);
    bool noEnoughMemory();

private:
    bool isCancelled() const { return cancelled.load(std::memory_order_relaxed); }

    QString errorText;
    ESkain scanner;
};

#endif // EMARCIMPORTOR_H
