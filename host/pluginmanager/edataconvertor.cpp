#include "edataconvertor.h"
#include "eimportreporter.h"

EDataConvertor::EDataConvertor() : QObject(nullptr), cancelled(false), project(nullptr), itemReporter(nullptr)
{
}

EDataConvertor::~EDataConvertor() = default;

void EDataConvertor::setStatusText(const QString &text)
{
    if (itemReporter)
        itemReporter->statusText(this, text);
}

void EDataConvertor::appendDataItemInfo(const QString &label, int count)
{
    if (itemReporter)
        itemReporter->dataItemInfo(this, label, count);
}
