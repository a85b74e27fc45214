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
    // As lineEntries, field by field: for a line that integerLineEntries
    // did not take.
    static quint64 *fieldLineEntries(const char *p, const char *lineEnd, const char *bytesEnd, quint64 *out);
    // The file's last line, from `p` to the file's end at `fileEnd` (no line end).
    static quint64 *lastLineEntries(const char *p, const char *fileEnd, quint64 *out);

    // The usual element line (blanks and integers of up to 9 digits only,
    // ended by a '\n' among the 64 bytes from `p` on and before `bytesEnd`):
    // its entries from masks of its bytes, which also find its end (*lineEnd,
    // the '\n'). Null, with nothing written that counts, for any other line.
    // The masks take 32 bytes at a time where the processor has AVX2 (chosen
    // when the library loads), else 16.
    static quint64 *integerLineEntries(const char *p, const char *bytesEnd, quint64 *out, const char **lineEnd);
    // Where a segment's tape is written: its bytes (line records count from
    // `data`), its first entry, the next entry and record to write, and the
    // ends of the room for them.
    struct Tape {
        const char *data;
        const quint64 *entries;
        quint64 *out;
        const quint64 *outEnd;
        ETape::Line *lines;
        const ETape::Line *linesEnd;
    };
    // The most entries a usual element line takes: 32 integers in its 63
    // bytes, and its end.
    static constexpr qint64 MaxIntegerLineEntries = 33;
    // The usual element lines from `p` on, one after the other while they
    // start before `before` and the room lasts, in one call (the loop, the
    // masks' constants and the records in registers): each line's entries and
    // its record {first byte, first entry}, `tape` moved past them. Returns
    // where the first line not taken starts (`p` where none was).
    static const char *integerLines(const char *p, const char *before, const char *bytesEnd, Tape &tape);
    // Test seam: whether the AVX2 ways are taken (by default where the
    // processor has it); false where it was asked for and the processor lacks it.
    static bool setAvx2(bool on);
    // The entry of a field that the field rules split off; `next` and
    // `afterNext` are the bytes after it (or NumberGrammar's markers).
    static quint64 fieldEntry(NumberGrammar::SplitField &field, int next, int afterNext);
};

#endif // ETAPEBUILDER_H
