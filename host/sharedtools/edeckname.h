#ifndef EDECKNAME_H
#define EDECKNAME_H

#include "sharedtools_global.h"

#include <QByteArray>
#include <QString>

// A deck's name as both hosts carry it: built from the bytes the user gave
// (argv, Python's os.fsencode), which need not be text in any encoding.
class SHAREDTOOLS_EXPORT EDeckName
{
public:
    explicit EDeckName(const QByteArray &bytes);

    QByteArray bytes() const { return m_bytes; }
    // The name to open the deck by, for the scanner, the plugin and the tools
    // (through decodeString: the same bytes again); a message that names the deck
    // by it is written to a terminal as those bytes (localBytes).
    QString fileName() const { return m_fileName; }
    // The name as text, for a host that shows text (bytes that are no text as U+FFFD).
    QString displayName() const { return m_displayName; }
    // 0 when the file opens as a deck now, else why not (EDeckFile's errors).
    int openError() const;
    // The message with fileName() as displayName().
    QString shown(const QString &message) const;

private:
    QByteArray m_bytes;
    QString m_fileName;
    QString m_displayName;
};

#endif // EDECKNAME_H
