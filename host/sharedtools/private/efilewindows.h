#ifndef EFILEWINDOWS_H
#define EFILEWINDOWS_H

#include <QtGlobal>

class EPreadFile;

// The serial path's bytes: the open file in windows by offset, read into the
// one buffer of its own. Every window ends with a '\n' sentinel followed by
// padding, so that the scanner's loops and wide reads stop inside it.
class EFileWindows
{
public:
    struct Window {
        const char *data; // the byte at the offset asked for; data[size] is '\n'
        qint64 size;      // 0 at the end of the file or where a read failed
    };

    // Reads `file`, which must outlive it. `counts`: the bytes it reads are
    // new to the scan (not where read-ahead workers read the file first).
    EFileWindows(const EPreadFile &file, qint64 windowBytes, bool counts);
    ~EFileWindows();
    EFileWindows(const EFileWindows &) = delete;
    EFileWindows &operator=(const EFileWindows &) = delete;

    // False when the buffer could not be had.
    bool isValid() const { return m_buffer != nullptr; }
    // The bytes from `offset` to the end of its window. Once the end or a read
    // error has been met, every offset from there on gives an empty window.
    Window at(qint64 offset);
    // Whether the end or a failed read has been met at or before `offset`.
    bool endedBy(qint64 offset) const { return m_endOffset >= 0 && offset >= m_endOffset; }
    // Whether the file ended at a failed read rather than at its end.
    bool readFailed() const { return m_failed; }

private:
    Window ended(qint64 offset, bool readError);

    const EPreadFile &m_file;
    qint64 m_windowBytes;
    bool m_counts;
    qint64 m_countedTo = 0; // the bytes before it are counted
    char *m_buffer = nullptr;
    qint64 m_bufferStart = -1;
    qint64 m_bufferSize = 0;
    qint64 m_endOffset = -1; // where the file ended, once met
    bool m_failed = false;
};

#endif // EFILEWINDOWS_H
