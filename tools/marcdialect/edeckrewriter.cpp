#include "edeckrewriter.h"
#include "countedtext.h"
#include "edecksurvey.h"

#include <decodestring.h>
#include <edeckfile.h>
#include <eoutputfile.h>
#include <escanwatch.h>
#include <numberbytes.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <tuple>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <unistd.h>

namespace {

using NumberBytes::isSeparator;

// A header's first field lies at the start of its line: a line longer than this
// is rewritten in its first part and copied on as it is.
constexpr qint64 HeaderRoom = 1 << 16;
// The unchanged spans are copied in pieces of this size, a cancel looked at between them.
constexpr qint64 CopyPiece = qint64(16) << 20;

// The header line's first field replaced by `count`. Fixed-column decks right-align
// their fields: the number ends where the old one ended and takes the blanks before
// it as it needs them; only a number longer than that room widens the line.
QByteArray withCount(const QByteArray &line, qint64 count)
{
    const char *start = line.constData();
    const char *end = start + line.size();
    const char *begin = start;
    while (begin < end && isSeparator(*begin))
        ++begin;
    const char *tokenEnd = begin;
    if (tokenEnd < end && (*tokenEnd == '+' || *tokenEnd == '-'))
        ++tokenEnd;
    while (tokenEnd < end && *tokenEnd >= '0' && *tokenEnd <= '9')
        ++tokenEnd;
    const char *room = begin;
    while (room > start && room[-1] == ' ')
        --room;
    const QByteArray number = QByteArray::number(count);
    const qint64 width = std::max<qint64>(tokenEnd - begin, number.size());
    const char *from = tokenEnd - width >= room ? tokenEnd - width : room;
    QByteArray field = number;
    if (tokenEnd - from > number.size())
        field.prepend(QByteArray(int(tokenEnd - from - number.size()), ' '));
    return QByteArray(start, int(from - start)) + field + QByteArray(tokenEnd, int(end - tokenEnd));
}

QString recordsByType(const std::map<int, qint64> &byType)
{
    QStringList parts;
    for (const auto &entry : byType)
        parts << QStringLiteral("type %1: %2").arg(entry.first).arg(entry.second);
    return parts.join(QStringLiteral(", "));
}

struct Edit {
    qint64 offset;          // of the line in the deck
    qint64 size;            // of the deck's bytes it replaces
    const char *keyword;    // the keyword line to write, or null for a header
    QByteArray lineEnd;     // of a keyword line
    qint64 count;           // for a header: the count to write
    QByteArray replacement; // what it writes instead
};

// A header line from `offset`, its line end included, as much of it as the
// count is written into; empty when it cannot be read (errno says why).
QByteArray headerLine(int deck, qint64 offset)
{
    std::vector<char> room(static_cast<size_t>(HeaderRoom));
    ssize_t got;
    while ((got = ::pread(deck, room.data(), room.size(), offset)) < 0 && errno == EINTR) {
    }
    if (got <= 0)
        return QByteArray();
    QByteArray header(room.data(), int(got));
    const auto newline = header.indexOf('\n');
    if (newline >= 0)
        header.truncate(newline + 1);
    return header;
}

// Lines of the log that differ only in their row: the first stands for all,
// with how many more there are, as the hint groups its causes.
struct Group {
    qint64 row;
    QString text;
    QString one;  // "more line like it"
    QString many; // "more lines like it"
    qint64 more = 0;
};

} // namespace

EDeckRewriter::EDeckRewriter(const QString &deckName, const std::atomic<bool> *cancelled)
    : m_deckName(deckName), m_cancelFlag(cancelled)
{
}

QString EDeckRewriter::changes() const
{
    return QStringLiteral("%1 and %2 changed")
        .arg(counted(m_keywordEdits, "keyword line", "keyword lines"),
             counted(m_countEdits, "element count", "element counts"));
}

bool EDeckRewriter::fail(const QString &error)
{
    m_error = error;
    return false;
}

bool EDeckRewriter::rewrite(EOutputFile &output)
{
    if (rewriteInto(output))
        return true;
    const bool cancelled = m_cancelFlag && m_cancelFlag->load(std::memory_order_relaxed);
    if (m_error.isEmpty() && !cancelled)
        m_error = output.errorString();
    return false;
}

bool EDeckRewriter::rewriteInto(EOutputFile &output)
{
    m_log.clear();
    m_keywordEdits = m_countEdits = 0;
    m_error.clear();
    m_deckError = 0;
    m_copiedDuringSurvey = false;
    auto isCancelled = [this] {
        const EScanWatch *watch = EScanWatch::current();
        return (m_cancelFlag && m_cancelFlag->load(std::memory_order_relaxed)) || (watch && watch->cancelled());
    };
    try {
        int openError = 0;
        const int deck = EDeckFile::open(decodeString(m_deckName).constData(), &openError);
        if (deck < 0) {
            m_deckError = openError;
            return fail(EDeckFile::reason(openError));
        }
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{deck};
        struct stat status;
        const qint64 deckSize = ::fstat(deck, &status) == 0 ? qint64(status.st_size) : -1;

        // While the survey counts the first large element block, the bytes after
        // its header are copied on another thread to where they go if the count
        // takes the width estimated from the records so far: the copy then costs
        // no time of its own. Checked against the survey's edits afterwards;
        // where the estimate was wrong those bytes are written again.
        struct Speculation {
            std::thread thread;
            qint64 start = -1; // of the bytes copied in the deck
            qint64 shift = 0;  // their offset in the output less that in the deck
            std::atomic<bool> failed{false};
            std::atomic<bool> stop{false};
            ~Speculation()
            {
                stop = true;
                if (thread.joinable())
                    thread.join();
            }
        } speculation;
        EDeckSurvey survey(m_cancelFlag);
        if (m_speculateAfter > 0 && deckSize > 0 && output.isSeekable()) {
            survey.setRecordsUnderWay(m_speculateAfter, [&](const EDeckSurvey &sofar,
                                                            const EDeckSurvey::ElementBlock &block,
                                                            qint64 recordsOffset, qint64 reached) {
                // Only ever a saving: whatever fails here, the bytes are copied after the survey.
                try {
                    const double perRecord = double(reached - recordsOffset) / double(block.records);
                    const double estimate = double(deckSize - recordsOffset) / perRecord;
                    const QByteArray header = headerLine(deck, block.headerOffset);
                    if (estimate > INT_MAX || header.isEmpty())
                        return;
                    qint64 shift = withCount(header, qint64(estimate + 0.5)).size() - header.size();
                    for (const EDeckSurvey::KeywordLine &line : sofar.keywordLines()) {
                        if (line.form == EDeckSurvey::Form::OtherCase && line.offset < block.headerOffset)
                            shift += qint64(std::strlen(EDeckSurvey::keywordText(line.keyword))) + line.lineEnd.size()
                                     - line.size;
                    }
                    for (const EDeckSurvey::ElementBlock &closed : sofar.elementBlocks()) {
                        const QByteArray closedHeader = headerLine(deck, closed.headerOffset);
                        if (closed.headerHasCount && closed.headerCount != closed.records && !closedHeader.isEmpty())
                            shift += withCount(closedHeader, closed.records).size() - closedHeader.size();
                    }
                    speculation.start = block.headerOffset + header.size();
                    speculation.shift = shift;
                    try {
                        speculation.thread = std::thread([&, from = speculation.start, shift] {
                            try {
                                for (qint64 at = from; at < deckSize; at += CopyPiece) {
                                    bool ended = false;
                                    if (speculation.stop || isCancelled()
                                        || !output.copyFromAt(deck, at, std::min(CopyPiece, deckSize - at), at + shift,
                                                              &ended)) {
                                        speculation.failed = true;
                                        return;
                                    }
                                }
                            } catch (const std::bad_alloc &) {
                                speculation.failed = true;
                            }
                        });
                    } catch (const std::system_error &) {
                        // No thread to be had.
                        speculation.start = -1;
                    }
                } catch (const std::bad_alloc &) {
                    speculation.start = -1;
                }
            });
        }
        const bool surveyed = survey.read(m_deckName);
        if (speculation.thread.joinable()) {
            if (!surveyed)
                speculation.stop = true;
            speculation.thread.join();
        }
        if (!surveyed) {
            m_deckError = survey.openError();
            if (isCancelled())
                return false;
            return fail(m_deckError != 0 ? survey.errorString()
                                         : QStringLiteral("cannot read %1: %2").arg(m_deckName, survey.errorString()));
        }

        std::vector<Edit> edits;
        // What a line of the log tells; lines of one kind and key are grouped.
        enum class LogLine { KeywordChanged, HeaderWithoutCount, CountChanged, BlockSummary };
        // Keyed by what the grouped lines share; the first row stands for them.
        std::map<std::pair<LogLine, QString>, Group> groups;
        auto note = [&groups](LogLine kind, const QString &key, qint64 row, const QString &text, const QString &one,
                              const QString &many) {
            auto found = groups.find({kind, key});
            if (found == groups.end())
                groups.emplace(std::make_pair(kind, key), Group{row, text, one, many});
            else
                ++found->second.more;
        };
        for (const EDeckSurvey::KeywordLine &line : survey.keywordLines()) {
            if (line.form != EDeckSurvey::Form::OtherCase)
                continue;
            const char *keyword = EDeckSurvey::keywordText(line.keyword);
            edits.push_back(Edit{line.offset, line.size, keyword, line.lineEnd, -1, QByteArray()});
            ++m_keywordEdits;
            const QString quoted = EDeckSurvey::quoted(line.text);
            note(LogLine::KeywordChanged, quoted, line.row,
                 QStringLiteral("line %1: \"%2\" -> \"%3\"").arg(line.row).arg(quoted, QLatin1String(keyword)),
                 QStringLiteral("more line like it"), QStringLiteral("more lines like it"));
        }
        qint64 blockCount = 0;
        qint64 records = 0;
        std::map<int, qint64> byType;
        qint64 firstBlockRow = 0;
        qint64 firstHeaderRow = 0;
        for (const EDeckSurvey::ElementBlock &block : survey.elementBlocks()) {
            if (!block.headerHasCount) {
                note(LogLine::HeaderWithoutCount, QString(), block.headerRow,
                     QStringLiteral("line %1: the element block header holds no integer count: left as it is")
                         .arg(block.headerRow),
                     QStringLiteral("more header like it"), QStringLiteral("more headers like it"));
                continue;
            }
            if (block.records > INT_MAX)
                return fail(QStringLiteral("%1:%2: the element block holds %3 records, more than a header can give")
                                .arg(m_deckName)
                                .arg(block.headerRow)
                                .arg(block.records));
            if (block.headerCount != block.records) {
                edits.push_back(Edit{block.headerOffset, 0, nullptr, QByteArray(), block.records, QByteArray()});
                ++m_countEdits;
                note(LogLine::CountChanged, QString::number(block.headerCount), block.headerRow,
                     QStringLiteral("line %1: element count %2 -> %3")
                         .arg(block.headerRow)
                         .arg(block.headerCount)
                         .arg(block.records),
                     QStringLiteral("more header that gave %1").arg(block.headerCount),
                     QStringLiteral("more headers that gave %1").arg(block.headerCount));
            }
            if (blockCount++ == 0) {
                firstBlockRow = block.keywordRow;
                firstHeaderRow = block.headerRow;
            }
            records += block.records;
            for (const auto &entry : block.recordsByType)
                byType[entry.first] += entry.second;
        }
        if (blockCount > 0) {
            QString text = blockCount == 1 ? QStringLiteral("line %1: CONNECTIVITY block: ").arg(firstBlockRow)
                                           : QStringLiteral("%1 CONNECTIVITY blocks, the first at line %2: ")
                                                 .arg(blockCount)
                                                 .arg(firstBlockRow);
            text += counted(records, "record", "records");
            if (records > 0)
                text += QStringLiteral(" (%1)").arg(recordsByType(byType));
            if (byType.size() > size_t(byType.count(MarcDialect::StoredType)))
                text += QStringLiteral("; the plugin imports type %1 only").arg(MarcDialect::StoredType);
            // One block: after its header's count, as the block follows it; several: after all.
            note(LogLine::BlockSummary, QString(),
                 blockCount == 1 ? firstHeaderRow : std::numeric_limits<qint64>::max(), text, QString(), QString());
        }
        std::vector<Group> lines;
        for (auto &entry : groups)
            lines.push_back(entry.second);
        std::stable_sort(lines.begin(), lines.end(), [](const Group &a, const Group &b) { return a.row < b.row; });
        for (const Group &line : lines) {
            QString text = line.text;
            if (line.more > 0)
                text += QStringLiteral(" (and %1 %2)").arg(line.more).arg(line.more == 1 ? line.one : line.many);
            m_log << text;
        }
        std::sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) { return a.offset < b.offset; });

        auto readError = [this](int error) {
            return fail(QStringLiteral("cannot read %1: %2")
                            .arg(m_deckName, error ? QString::fromLocal8Bit(std::strerror(error))
                                                   : QStringLiteral("it ended before its surveyed size")));
        };
        // The unchanged bytes in pieces, so that a cancel is seen within a fraction of a second.
        auto copy = [&](qint64 from, qint64 to) {
            while (from < to) {
                if (isCancelled())
                    return false;
                const qint64 piece = std::min(CopyPiece, to - from);
                bool ended = false;
                if (!output.copyFrom(deck, from, piece, &ended)) {
                    if (output.errorString().isEmpty())
                        readError(ended ? 0 : errno);
                    return false;
                }
                from += piece;
            }
            return true;
        };
        // What each edit writes, and how much of the deck it replaces.
        for (Edit &edit : edits) {
            if (edit.keyword) {
                edit.replacement = QByteArray(edit.keyword) + edit.lineEnd;
                continue;
            }
            const QByteArray header = headerLine(deck, edit.offset);
            if (header.isEmpty())
                return readError(errno);
            edit.size = header.size();
            edit.replacement = withCount(header, edit.count);
        }
        // The deck's [from, to) with its edits, at the output's position.
        auto writeSpan = [&](qint64 from, qint64 to) {
            for (const Edit &edit : edits) {
                if (edit.offset < from || edit.offset >= to)
                    continue;
                if (!copy(from, edit.offset) || !output.write(edit.replacement.constData(), edit.replacement.size()))
                    return false;
                from = edit.offset + edit.size;
            }
            return copy(from, to);
        };
        const qint64 size = survey.byteCount();
        // The copied bytes stand from `start` up to the first edit after it that
        // changes the size, if the edits before it shift them as estimated.
        const qint64 start = speculation.start;
        qint64 shift = 0;
        qint64 validEnd = size;
        for (const Edit &edit : edits) {
            const qint64 delta = edit.replacement.size() - edit.size;
            if (edit.offset < start) {
                shift += delta;
            } else if (start >= 0 && delta != 0) {
                validEnd = edit.offset;
                break;
            }
        }
        const bool speculated = start >= 0 && !speculation.failed && size == deckSize && shift == speculation.shift;
        m_copiedDuringSurvey = speculated;
        if (speculated) {
            // The copied bytes stand; only edits of the same size fall among them.
            if (!writeSpan(0, start))
                return false;
            for (const Edit &edit : edits) {
                if (edit.offset >= start && edit.offset < validEnd
                    && !output.writeAt(edit.replacement.constData(), edit.replacement.size(), edit.offset + shift))
                    return false;
            }
            if (!output.seek(validEnd + shift) || !writeSpan(validEnd, size))
                return false;
        } else {
            if ((start >= 0 && !output.seek(0)) || !writeSpan(0, size))
                return false;
        }
        if (start >= 0 && !output.truncate(output.bytesWritten()))
            return false;
        if (isCancelled())
            return false;
        if (!output.commit())
            return false;
        return true;
    } catch (const std::bad_alloc &) {
        return fail(
            QStringLiteral("cannot rewrite %1: %2").arg(m_deckName, QString::fromLocal8Bit(std::strerror(ENOMEM))));
    }
}
