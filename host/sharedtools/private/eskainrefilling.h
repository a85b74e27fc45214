#ifndef ESKAINREFILLING_H
#define ESKAINREFILLING_H

#include "eskain.h"
#include "numbergrammar.h"

// The file's bytes through window after window; used where a field or line
// meets the end of a window.
struct ESkain::RefillingBytes {
    static constexpr bool Wide = false;
    ESkain &scanner;

    int peek() { return scanner.peekByte(); }
    int peekAfter() { return scanner.peekAfter(); }
    void advance() { ++scanner.m_cursor; }
    qint64 position() const { return scanner.offset(); }
    void goBack(qint64 at) { scanner.seekTo(at); }
};

#endif // ESKAINREFILLING_H
