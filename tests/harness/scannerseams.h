#ifndef SCANNERSEAMS_H
#define SCANNERSEAMS_H

#include <eskain.h>

// The scanner's process-wide settings that tests change, each put back when the
// guard goes out of scope, however the test ends.
namespace seams {

// The read-ahead workers of files opened from now on (0: none).
class ReadAheadThreads
{
public:
    explicit ReadAheadThreads(int threads) : m_previous(ESkain::readAheadThreads())
    {
        ESkain::setReadAheadThreads(threads);
    }
    ~ReadAheadThreads() { ESkain::setReadAheadThreads(m_previous); }
    ReadAheadThreads(const ReadAheadThreads &) = delete;
    ReadAheadThreads &operator=(const ReadAheadThreads &) = delete;

private:
    int m_previous;
};

// Every read of a file at or past `offset` fails, in every scanner.
class FailingReads
{
public:
    explicit FailingReads(qint64 offset) { ESkain::failReadsFrom(offset); }
    ~FailingReads() { ESkain::failReadsFrom(-1); }
    FailingReads(const FailingReads &) = delete;
    FailingReads &operator=(const FailingReads &) = delete;
};

} // namespace seams

#endif // SCANNERSEAMS_H
