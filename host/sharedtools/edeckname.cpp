#include "edeckname.h"
#include "decodestring.h"
#include "edeckfile.h"

#include <QFile>

EDeckName::EDeckName(const QByteArray &bytes)
    : m_bytes(bytes), m_fileName(fileNameFromBytes(bytes)), m_displayName(QFile::decodeName(bytes))
{
}

int EDeckName::openError() const
{
    // decodeString gives nothing for a name with a NUL: such a name opens nothing.
    return EDeckFile::check(decodeString(m_fileName).constData());
}

QString EDeckName::shown(const QString &message) const
{
    if (m_fileName == m_displayName)
        return message;
    return QString(message).replace(m_fileName, m_displayName);
}
