#include "decodestring.h"

#include <QFile>

QByteArray decodeString(const QString &fileName)
{
    if (fileName.contains(QChar(0)))
        return QByteArray();
    return QFile::encodeName(fileName);
}
