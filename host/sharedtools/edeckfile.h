#ifndef EDECKFILE_H
#define EDECKFILE_H

#include "sharedtools_global.h"

#include <QByteArray>
#include <QString>

// Whether a file can be opened as a deck, decided once for the scanner and both
// hosts: read-only, without waiting for the writer of a FIFO, and a regular file
// only (the scanner reads by offset and knows the size beforehand). A refusal
// carries the system's reason.
class SHAREDTOOLS_EXPORT EDeckFile
{
public:
    // The error of a file that the system opens but that is no regular file (a
    // FIFO, a device, a socket); every other error is an errno value.
    static constexpr int NotRegular = -1;

    // The file opened for reading, blocking, as a descriptor the caller closes;
    // -1 with *error set (errno or NotRegular) when it cannot be read as a deck.
    static int open(const char *fileName, int *error);
    // 0 when the file can be opened as a deck, else the error open() would give.
    static int check(const char *fileName);
    // The reason for the user: the system's text ("No such file or directory",
    // "Is a directory", "Permission denied"), "not a regular file" for NotRegular.
    static QString reason(int error);
};

// A deck's name as the bytes the user gave, and a QString that the host
// libraries (through decodeString) open as the same file: the name itself where
// the file-name encoding carries it; else, for bytes that are not valid in it
// (a Latin-1 name under UTF-8), the name of a descriptor of the file opened here
// and held while this lives.
class SHAREDTOOLS_EXPORT EDeckName
{
public:
    explicit EDeckName(const QByteArray &bytes);
    ~EDeckName();
    EDeckName(const EDeckName &) = delete;
    EDeckName &operator=(const EDeckName &) = delete;

    QByteArray bytes() const { return m_bytes; }
    // The name to open the deck by.
    QString fileName() const { return m_fileName; }
    // The name for messages (bytes that are not text shown as U+FFFD).
    QString displayName() const { return m_displayName; }
    // Whether the bytes needed a descriptor's name.
    bool isAlias() const { return m_fd >= 0 || m_openError != 0; }
    // For such bytes, why the file cannot be opened as a deck (EDeckFile's
    // errors); 0 otherwise.
    int openError() const { return m_openError; }
    // The message with the descriptor's name replaced by the display name.
    QString shown(const QString &message) const;

private:
    QByteArray m_bytes;
    QString m_fileName;
    QString m_displayName;
    int m_fd = -1;
    int m_openError = 0;
};

#endif // EDECKFILE_H
