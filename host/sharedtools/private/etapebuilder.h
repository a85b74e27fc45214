#ifndef ETAPEBUILDER_H
#define ETAPEBUILDER_H

#include "etape.h"
#include "numbergrammar.h"

#include <QtGlobal>

// One line of a deck into its tape entries (etape.h), as the read-ahead
// workers write a segment's tape: the fields in order, then the line end.
// Pure: bytes in, entries out, no state. Every function reads past the line
// (up to 64 bytes): the buffer's padding (EPreadFile::Padding) must follow it.
struct ETapeBuilder {
    // The line from `p` to its '\n' at `lineEnd`, whose buffer's bytes end at
    // `bytesEnd` (a field that goes on past the line end is read up to there,
    // as the serial path reads it). Writes at most one entry per byte of the
    // line, and the line end; returns the place after the last entry written.
    static quint64 *lineEntries(const char *p, const char *lineEnd, const char *bytesEnd, quint64 *out);
    // The file's last line, from `p` to the file's end at `fileEnd` (no line end).
    static quint64 *lastLineEntries(const char *p, const char *fileEnd, quint64 *out);

    // The usual element line (blanks and integers of up to 9 digits only, at
    // most 64 bytes, ended by '\n' at `lineEnd`): its entries from masks of
    // its bytes. Null, with nothing written that counts, for any other line.
    static quint64 *integerLineEntries(const char *p, const char *lineEnd, quint64 *out);
    // The entry of a field that the field rules split off; `next` and
    // `afterNext` are the bytes after it (or NumberGrammar's markers).
    static quint64 fieldEntry(NumberGrammar::SplitField &field, int next, int afterNext);
};

#endif // ETAPEBUILDER_H
