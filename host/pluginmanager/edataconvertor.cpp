/*
 * Hands each report on with this convertor as the sender, on the calling thread; until a reporter
 * is set, reports are dropped.
 */
#include "edataconvertor.h"
#include "eimportreporter.h"

EDataConvertor::EDataConvertor() : QObject(nullptr), cancelled(false), project(nullptr), m_reporter(nullptr)
{
}

EDataConvertor::~EDataConvertor() = default;

void EDataConvertor::setStatusText(const QString &text)
{
    if (m_reporter)
        m_reporter->statusText(this, text);
}

void EDataConvertor::appendDataItemInfo(const QString &label, int count)
{
    if (m_reporter)
        m_reporter->dataItemInfo(this, label, count);
}
