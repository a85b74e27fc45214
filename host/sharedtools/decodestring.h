#ifndef DECODESTRING_H
#define DECODESTRING_H

#include "sharedtools_global.h"

#include <QByteArray>
#include <QString>

// File names are bytes, and need not be text in any encoding. A name's bytes
// that are no UTF-8 are carried in a QString as the lone surrogates U+DC80 to
// U+DCFF, one per byte (as Python's "surrogateescape" carries them), so that
// every name the user gives comes back as the same bytes.

// The 8-bit form of a file name that ESkain::open takes (the local file-name
// encoding, with the bytes that fileNameFromBytes carried restored). The host's
// name says "decode", but it encodes: QString in, bytes out. A name with an
// embedded NUL gives an empty array, which opens nothing: a shortened name must
// never be opened in its place.
SHAREDTOOLS_EXPORT QByteArray decodeString(const QString &fileName);

// A file name's bytes, from argv or Python's os.fsencode, as a QString that
// decodeString turns back into the same bytes.
SHAREDTOOLS_EXPORT QString fileNameFromBytes(const QByteArray &bytes);

// Text for the terminal as decodeString encodes names, NULs kept: a name shown
// in a message is the bytes the user gave.
SHAREDTOOLS_EXPORT QByteArray localBytes(const QString &text);

#endif // DECODESTRING_H
