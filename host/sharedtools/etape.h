#ifndef ETAPE_H
#define ETAPE_H

#include <QtGlobal>

// The tape of converted fields that the read-ahead workers build of a segment
// of the file, and that ESkain's quick paths read one entry per call.
//
// A segment's tape holds the lines that start in the segment, whole: one entry
// per field in the file's order (split as skipRecord splits fields), one line
// end per line, and a segment end. An entry is either a finite double (a real,
// by its bits) or, in the doubles' NaN space, a tag in the top 16 bits:
struct ETape {
    // An int (low 32 bits) that getReal reads as the same value.
    static constexpr unsigned Integer = 0x7FF2;
    // An int that getReal reads otherwise: "-0" (a negative zero), and an
    // integer followed at once by a sign and a digit (Fortran's exponent
    // without a letter, which getReal reads as part of the real).
    static constexpr unsigned IntegerOnly = 0x7FF3;
    // A field that neither getLong nor getReal reads from the tape.
    static constexpr unsigned Other = 0x7FF4;
    // The line's end: its field count in the low 32 bits, bit 32 set when
    // only blanks and tabs follow its last field (readLine delivers "").
    static constexpr unsigned LineEnd = 0x7FF5;
    // The line is not on the tape (cut by a failed read, or longer than a
    // worker reads past its segment): the serial path reads it.
    static constexpr unsigned Serial = 0x7FF6;
    // No line of the segment is left.
    static constexpr unsigned SegmentEnd = 0x7FF7;

    static constexpr quint64 CleanLineEnd = quint64(LineEnd) << 48 | quint64(1) << 32;

    static constexpr unsigned tag(quint64 entry) { return static_cast<unsigned>(entry >> 48); }
    static constexpr bool isReal(quint64 entry) { return (entry & 0x7FF0000000000000ull) != 0x7FF0000000000000ull; }
    // Integer or IntegerOnly: what getLong reads.
    static constexpr bool isInteger(quint64 entry) { return (entry >> 49) == (Integer >> 1); }
    static constexpr quint64 make(unsigned tag, quint64 low = 0) { return quint64(tag) << 48 | low; }

    // Where a line starts: its first byte in the segment's data, and its first
    // entry in the tape.
    struct Line {
        quint32 firstByte;
        quint32 firstEntry;
    };

    // A segment as its reader holds it.
    struct Segment {
        qint64 index = -1;
        qint64 dataStart = 0;       // file offset of data[0]
        const char *data = nullptr; // the bytes read; data[size] is '\n', padding follows
        qint64 size = 0;
        // The file ends (or a read failed) inside the segment: no segment follows.
        bool last = false;
        const quint64 *entries = nullptr;
        // lineCount records, and one more after them: where the bytes after
        // the last line start and where the segment end lies in the tape.
        const Line *lines = nullptr;
        qint64 lineCount = 0;
    };
};

#endif // ETAPE_H
