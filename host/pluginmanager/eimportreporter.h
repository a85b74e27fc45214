#ifndef EIMPORTREPORTER_H
#define EIMPORTREPORTER_H

#include "pluginmanager_global.h"

#include <QString>

class EDataConvertor;

// Where a convertor's status texts and count reports go. Called on the thread
// that runs the import.
class PLUGINMANAGER_EXPORT EImportReporter
{
public:
    virtual ~EImportReporter();

    virtual void statusText(EDataConvertor *convertor, const QString &text) = 0;
    virtual void dataItemInfo(EDataConvertor *convertor, const QString &label, int count) = 0;

protected:
    EImportReporter() = default;
    EImportReporter(const EImportReporter &) = default;
    EImportReporter &operator=(const EImportReporter &) = default;
};

#endif // EIMPORTREPORTER_H
