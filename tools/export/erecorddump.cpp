/*
 * Turns the node store and then the brick store into text lines, collected in an ETextBuffer whose
 * sink is the caller's already open EOutputFile. The two loops stop at the first failed write or
 * at a cancel, and only a run that reaches the end commits the output. For a regular target, a
 * cancelled or failed dump therefore leaves the existing file as it was.
 */
#include "erecorddump.h"
#include "eoutputfile.h"
#include "etextbuffer.h"

#include <ebrick8element.h>
#include <ecancelpoll.h>
#include <eproject.h>

// Only the pointer is kept and write() reads through it, so the flag must outlive this object.
ERecordDump::ERecordDump(const std::atomic<bool> *cancelled) : m_cancelFlag(cancelled)
{
}

bool ERecordDump::write(const EProject &project, EOutputFile &out)
{
    ETextBuffer text([&out](const char *data, qint64 size) { return out.write(data, size); });
    // Looked at between records: what is held then ends at a whole record, and
    // is handed on, so that a cancelled dump is its records up to there.
    auto isCancelled = [this, &text](qint64 index) {
        // The poll index starts again at 0 for the bricks. A cancel returns false without setting
        // m_error or committing.
        if (!ECancelPoll::looksAt(index) || !m_cancelFlag->load(std::memory_order_relaxed))
            return false;
        text.flush();
        return true;
    };

    const EProjectNodeStore &nodes = project.nodeStore;
    for (qint64 i = 0; i < nodes.count() && !text.failed(); ++i) {
        if (isCancelled(i))
            return false;
        const EProjectNode &node = nodes.at(i);
        text.append("N ", 2);
        text.appendNumber(quint32(node.id));
        text.append(' ');
        text.appendNumber(quint32(node.flag));
        text.append(' ');
        text.appendNumber(node.x);
        text.append(' ');
        text.appendNumber(node.y);
        text.append(' ');
        text.appendNumber(node.z);
        text.append('\n');
    }

    // A project may have no brick store, in which case the dump ends after the nodes.
    if (const EProjectElementStore *bricks = project.elementManager.manager(EBrick8Element::Kind)) {
        for (qint64 i = 0; i < bricks->count() && !text.failed(); ++i) {
            if (isCancelled(i))
                return false;
            const EProjectElement &brick = bricks->at(i);
            text.append("E ", 2);
            text.appendNumber(quint32(brick.id));
            text.append(' ');
            text.appendNumber(quint32(brick.flag));
            text.append(' ');
            text.appendNumber(int(brick.typeCode));
            for (int slot = 0; slot < EBrick8Element::NodeCount; ++slot) {
                text.append(' ');
                text.appendNumber(brick.node(slot));
            }
            text.append('\n');
        }
    }

    // The flush must come first: commit() can only complete the bytes that have already left the
    // buffer. A write that failed inside the loops also ends here, since flush() stays false from
    // then on.
    if (!text.flush() || !out.commit()) {
        m_error = out.errorString();
        return false;
    }
    return true;
}
