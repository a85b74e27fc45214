#ifndef FILEWINDOWS_H
#define FILEWINDOWS_H

#include <QtGlobal>

#include <memory>

class EScanWatch;
class ReadAhead;
struct AheadReal;

// Where the scanner's bytes come from: the open file in windows by offset, read
// with pread(2) into the one buffer of its own or, for a file read from start
// to end, by the read-ahead workers. Every window ends with a '\n' sentinel
// followed by padding, so that the scanner's loops and wide reads stop inside it.
class FileWindows
{
public:
    // Bytes of padding after each window's last byte, the sentinel included.
    static constexpr qint64 Padding = 80;

    struct Window {
        const char *data; // the byte at the offset asked for; data[size] is '\n'
        qint64 size;      // 0 at the end of the file or where a read failed
        // Reals that a worker read ahead in the segment that the window lies in
        // (its first byte at `segment`), or none.
        const char *segment = nullptr;
        const AheadReal *reals = nullptr;
        const AheadReal *realsEnd = nullptr;
    };

    // Takes the descriptor, and `threads` read-ahead workers taken from
    // ReadAhead's budget (0: reads in the caller); gives both back. Every read,
    // the workers' too, counts into `watch` and ends once its flag is set (null: none).
    FileWindows(int fd, qint64 windowBytes, int threads, EScanWatch *watch);
    ~FileWindows();
    FileWindows(const FileWindows &) = delete;
    FileWindows &operator=(const FileWindows &) = delete;

    // False when the buffer could not be had.
    bool isValid() const { return buffer != nullptr; }
    // The bytes from `offset` to the end of its window. Once the end or a read
    // error has been met, every offset from there on gives an empty window.
    Window at(qint64 offset);
    // Whether the file ended at a failed read rather than at its end.
    bool readFailed() const { return failed; }

    // pread(2) as every read of the scanner does it: the bytes read, all of
    // them unless the file ends or a read fails first (*readError), retried
    // after EINTR. Reads at or past the offset that failReadsFrom set fail.
    // The scan watch hook: the bytes read are added to `watch`, and once its
    // cancel flag is set no more is read, as if the file ended there (keep both
    // in any read path of the scanner).
    static qint64 readAt(int fd, char *into, qint64 bytes, qint64 offset, bool *readError, EScanWatch *watch);
    static void failReadsFrom(qint64 offset);

private:
    Window ended(qint64 offset, bool readError);
    Window fromBuffer(qint64 offset);

    int fd;
    int threadsTaken;
    EScanWatch *scanWatch;
    qint64 windowBytes;
    char *buffer = nullptr; // for the caller's own reads
    qint64 bufferStart = -1;
    qint64 bufferSize = 0;
    qint64 endOffset = -1; // where the file ended, once met
    bool failed = false;
    std::unique_ptr<ReadAhead> readAhead;
};

#endif // FILEWINDOWS_H
