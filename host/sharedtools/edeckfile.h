#ifndef EDECKFILE_H
#define EDECKFILE_H

#include "sharedtools_global.h"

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
    // Every message of the tools takes an errno's text from here.
    static QString reason(int error);
};

#endif // EDECKFILE_H
