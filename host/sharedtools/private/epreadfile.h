#ifndef EPREADFILE_H
#define EPREADFILE_H

#include <QtGlobal>

#include <memory>

class EDeckEdits;
class EScanWatch;

// The open deck, read by offset with pread(2). Every read of the scanner goes
// through here, the caller's windows and the read-ahead workers' segments alike:
// the one place where a read ends, fails, or is made to fail by a test, and the
// scan watch hook: once the watch's cancel flag is set nothing more is read, as
// if the file ended there, and the readers count the bytes that are new to the
// scan into the watch (each byte once, whoever reads it again).
class EPreadFile
{
public:
    // Bytes of padding that every buffer of the deck's bytes keeps after its
    // last byte: a '\n' sentinel first, so that the scanner's loops and wide
    // reads stop inside the buffer.
    static constexpr qint64 Padding = 80;

    // Takes the descriptor; closes it on destruction. `watch` (may be null)
    // must outlive it. `edits` (may be null): the deck is read through them.
    EPreadFile(int fd, EScanWatch *watch, std::shared_ptr<const EDeckEdits> edits = nullptr);
    ~EPreadFile();
    EPreadFile(const EPreadFile &) = delete;
    EPreadFile &operator=(const EPreadFile &) = delete;

    // Reads `bytes` bytes at `offset` into `into`: all of them unless the file
    // ends, a read fails (then *readError) or the watch is cancelled first;
    // retried after EINTR.
    // Safe to call from several threads at once.
    qint64 read(char *into, qint64 bytes, qint64 offset, bool *readError) const;
    // Adds bytes new to the scan to the watch.
    void count(qint64 bytes) const;
    // The edits the deck is read through, or null.
    const EDeckEdits *edits() const { return m_edits.get(); }

    // Test seam: every read at or past `offset` fails from now on, in every
    // scanner of the process (a negative offset: none fails).
    static void failReadsFrom(qint64 offset);

private:
    const int m_fd;
    EScanWatch *const m_watch;
    const std::shared_ptr<const EDeckEdits> m_edits;
};

#endif // EPREADFILE_H
