#ifndef ERECORDDUMP_H
#define ERECORDDUMP_H

#include <QString>

#include <atomic>

class EOutputFile;
class EProject;

// Writes every node and brick of a project as one line of text each, in store
// order, nodes first:
//   N <id> <flag> <x> <y> <z>
//   E <id> <flag> <typeCode> <slot 0> ... <slot 7>
// for scripts and diffs.
class ERecordDump
{
public:
    // Stops between records once the flag is set.
    explicit ERecordDump(const std::atomic<bool> *cancelled);

    // Into an opened output, which it commits. False when writing failed
    // (errorString() says why) or was cancelled; a cancelled dump ends at a
    // whole record.
    bool write(const EProject &project, EOutputFile &out);
    QString errorString() const { return m_error; }

private:
    const std::atomic<bool> *m_cancelFlag;
    QString m_error;
};

#endif // ERECORDDUMP_H
