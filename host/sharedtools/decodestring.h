#ifndef DECODESTRING_H
#define DECODESTRING_H

#include "sharedtools_global.h"

#include <QByteArray>
#include <QString>

// The 8-bit form of a file name that ESkain::open takes (the local file-name
// encoding). The host's name says "decode", but it encodes: QString in, bytes out. A name with an embedded NUL gives an empty array, which opens
// nothing: a shortened name must never be opened in its place.
SHAREDTOOLS_EXPORT QByteArray decodeString(const QString &fileName);

#endif // DECODESTRING_H
