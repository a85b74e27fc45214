#ifndef ETAPE_H
#define ETAPE_H

#include <QtGlobal>

// The tape of converted fields that the read-ahead workers build of a segment
// of the file, and that ESkain's quick paths read one entry per call.
//
// A segment's tape holds the lines that start in the segment, whole: one entry
// per field in the file's order (split as skipRecord splits fields), one line
// end per line, and a segment end. An entry is either a finite double (a real,
// by its bits) or, in the doubles' NaN space, a tag in the top 16 bits.
// (The stages: private/etapebuilder.h writes a line's entries, private/
// ereadahead.h a segment's, eskaintape.cpp reads them.)
//
// A worked example. The segment's bytes
//
//     CONNECTIVITY                         (line 0, at byte 0)
//     0 0 1,                               (line 1, at byte 13)
//          1     134     1     2           (line 2, at byte 20)
//     -0 5-1 x                             (line 3, at byte 47)
//
// make the tape (entries by index; I = Integer, IO = IntegerOnly):
//
//     0  Other                   "CONNECTIVITY": no number
//     1  LineEnd, 1 field, clean readLine gives "" after it
//     2  I 0    3  I 0    4  I 1
//     5  LineEnd, 3 fields       not clean: the ',' after the last field
//     6  I 1    7  I 134    8  I 1    9  I 2
//     10 LineEnd, 4 fields, clean
//     11 IO 0                    "-0": getReal reads -0.0
//     12 IO 5                    "5" before "-1": getReal reads "5-1" as 0.5
//     13 I -1   14 Other
//     15 LineEnd, 4 fields, clean
//     16 SegmentEnd
//
// and the line records {0, 0}, {13, 2}, {20, 6}, {47, 11} and, after them,
// {byte after line 3, 16}. A reader of line 2 starts at entry 6: getLong
// gives 1, 134, 1, 2, and the next getLong meets the line end and fails there
// as on the serial path; readLine passes the line end; skipRecord jumps to
// the next line's first entry and reads the field count off its line end.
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

    // No entry of a tape: off the tape (on the serial path, or with nothing
    // open) the scanner's entry pointer points at OffTapeEntry, so that its
    // quick paths test the tag they load anyway and never a null pointer.
    static constexpr unsigned OffTape = 0x7FF8;

    static constexpr quint64 CleanLineEnd = quint64(LineEnd) << 48 | quint64(1) << 32;
    static constexpr quint64 OffTapeEntry = quint64(OffTape) << 48;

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
