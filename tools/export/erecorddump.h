#ifndef ERECORDDUMP_H
#define ERECORDDUMP_H

#include <QString>

#include <atomic>
#include <cstdio>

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

    // False when writing failed (errorString() says why) or was cancelled.
    bool write(const EProject &project, std::FILE *out);
    QString errorString() const { return error; }

private:
    const std::atomic<bool> *cancelFlag;
    QString error;
};

#endif // ERECORDDUMP_H
