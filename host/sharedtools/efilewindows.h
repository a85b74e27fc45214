#ifndef EFILEWINDOWS_H
#define EFILEWINDOWS_H

#include <QtGlobal>

#include <memory>

class EPreadFile;
class EReadAhead;
struct EAheadReal;

// Where the scanner's bytes come from: the open file in windows by offset, read
// into the one buffer of its own or, for a file read from start to end, by the
// read-ahead workers. Every window ends with a '\n' sentinel followed by
// padding, so that the scanner's loops and wide reads stop inside it.
class EFileWindows
{
public:
    struct Window {
        const char *data; // the byte at the offset asked for; data[size] is '\n'
        qint64 size;      // 0 at the end of the file or where a read failed
        // Reals that a worker read ahead in the segment that the window lies in
        // (its first byte at `segment`), or none.
        const char *segment = nullptr;
        const EAheadReal *reals = nullptr;
        const EAheadReal *realsEnd = nullptr;
    };

    // Reads `file`, which must outlive it, through `threads` read-ahead
    // workers (0: in the caller alone).
    EFileWindows(const EPreadFile &file, qint64 windowBytes, int threads);
    ~EFileWindows();
    EFileWindows(const EFileWindows &) = delete;
    EFileWindows &operator=(const EFileWindows &) = delete;

    // False when the buffer could not be had.
    bool isValid() const { return m_buffer != nullptr; }
    // The bytes from `offset` to the end of its window. Once the end or a read
    // error has been met, every offset from there on gives an empty window.
    Window at(qint64 offset);
    // Whether the file ended at a failed read rather than at its end.
    bool readFailed() const { return m_failed; }

private:
    Window ended(qint64 offset, bool readError);
    Window fromBuffer(qint64 offset);

    const EPreadFile &m_file;
    qint64 m_windowBytes;
    char *m_buffer = nullptr; // for the caller's own reads
    qint64 m_bufferStart = -1;
    qint64 m_bufferSize = 0;
    qint64 m_endOffset = -1; // where the file ended, once met
    bool m_failed = false;
    std::unique_ptr<EReadAhead> m_readAhead;
};

#endif // EFILEWINDOWS_H
