#ifndef EDECKSURVEY_P_H
#define EDECKSURVEY_P_H

// What the survey's stages share, for its own sources only: the deck's bytes
// into lines (edecksurvey.cpp), each line's place in the blocks
// (edecksurveyblocks.cpp), the spans on threads (edecksurveyspans.cpp) and the
// scanner's count (edecksurveyscanner.cpp).
#include "edecksurvey.h"

#include <edeckedits.h>
#include <escanwatch.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

// The deck's bytes by offset, through its edits where it is bound to some; the
// bytes read counted into the scan watch of the thread that started the survey.
struct EDeckSurvey::DeckBytes {
    int fd;
    const EDeckEdits *edits;
    qint64 size;
    EScanWatch *watch;

    qint64 read(char *into, qint64 bytes, qint64 offset) const
    {
        qint64 got;
        if (edits) {
            got = edits->read(fd, into, bytes, offset);
        } else {
            while ((got = ::pread(fd, into, size_t(bytes), off_t(offset))) < 0 && errno == EINTR) {
            }
        }
        if (got > 0 && watch)
            watch->addBytesRead(got);
        return got;
    }
    // The first offset at or after `offset` that starts a line, or the size.
    qint64 lineStartFrom(qint64 offset) const
    {
        if (offset <= 0)
            return 0;
        char buffer[1 << 12];
        for (qint64 at = offset - 1; at < size;) {
            const qint64 got = read(buffer, std::min<qint64>(sizeof buffer, size - at), at);
            if (got <= 0)
                return size;
            if (const auto *newline = static_cast<const char *>(std::memchr(buffer, '\n', size_t(got))))
                return at + (newline - buffer) + 1;
            at += got;
        }
        return size;
    }
};

// A line as read: its bytes where they lie together in the buffer, what the
// scanner delivers of it, and where it lies in the deck.
struct EDeckSurvey::Line {
    const char *bytes;      // null for a line longer than the buffer holds
    const char *contentEnd; // before its line end ("\n" or "\r\n")
    const char *text;       // as the scanner delivers it
    int textSize;
    qint64 offset;
    qint64 rawSize;
    bool crlf;
    bool ended; // by a line end, not by the end of the file
};

#endif // EDECKSURVEY_P_H
