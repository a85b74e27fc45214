#include "edeckrewriter.h"
#include "edecksurvey.h"

#include <eoutputfile.h>

#include <QFile>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

namespace {

constexpr qint64 BlockSize = qint64(1) << 20;
// A header's first field lies at the start of its line: a line longer than this
// is rewritten in its first part and copied on as it is.
constexpr int HeaderRoom = 1 << 16;

bool isSeparator(char c)
{
    return c == ' ' || c == '\t' || c == ',';
}

// The header line's first field replaced by `count`. Fixed-column decks right-align
// their fields: the number ends where the old one ended and takes the blanks before
// it as it needs them; only a number longer than that room widens the line.
QByteArray withCount(const char *line, qint64 size, qint64 count)
{
    const char *end = line + size;
    const char *begin = line;
    while (begin < end && isSeparator(*begin))
        ++begin;
    const char *tokenEnd = begin;
    if (tokenEnd < end && (*tokenEnd == '+' || *tokenEnd == '-'))
        ++tokenEnd;
    while (tokenEnd < end && *tokenEnd >= '0' && *tokenEnd <= '9')
        ++tokenEnd;
    const char *room = begin;
    while (room > line && room[-1] == ' ')
        --room;
    const QByteArray number = QByteArray::number(count);
    const qint64 width = std::max<qint64>(tokenEnd - begin, number.size());
    const char *from = tokenEnd - width >= room ? tokenEnd - width : room;
    QByteArray field = number;
    if (tokenEnd - from > number.size())
        field.prepend(QByteArray(int(tokenEnd - from - number.size()), ' '));
    return QByteArray(line, int(from - line)) + field + QByteArray(tokenEnd, int(end - tokenEnd));
}

QString recordsByType(const EDeckSurvey::ElementBlock &block)
{
    QStringList parts;
    for (const auto &entry : block.recordsByType)
        parts << QStringLiteral("type %1: %2").arg(entry.first).arg(entry.second);
    return parts.join(QStringLiteral(", "));
}

struct Edit {
    qint64 row;
    const char *keyword; // the keyword line to write, or null
    qint64 count;        // for a header: the count to write; -1: none
};

struct Note {
    qint64 row;
    int order; // on one line: the change before the block it starts
    QString text;
};

} // namespace

EDeckRewriter::EDeckRewriter(const QString &deck, const QString &output, const std::atomic<bool> *cancelled)
    : deckName(deck), outputName(output), cancelFlag(cancelled)
{
}

bool EDeckRewriter::rewrite(const std::function<void(const QString &)> &report)
{
    auto isCancelled = [this] { return cancelFlag->load(std::memory_order_relaxed); };
    EDeckSurvey survey(cancelFlag);
    if (!survey.read(deckName)) {
        unreadable = !isCancelled();
        return false;
    }

    std::vector<Edit> edits;
    std::vector<Note> notes;
    for (const EDeckSurvey::KeywordLine &line : survey.keywordLines()) {
        if (line.form != EDeckSurvey::Form::OtherCase)
            continue;
        const char *keyword = EDeckSurvey::keywordText(line.keyword);
        edits.push_back(Edit{line.row, keyword, -1});
        notes.push_back(Note{line.row, 0,
                             QStringLiteral("line %1: \"%2\" -> \"%3\"")
                                 .arg(line.row)
                                 .arg(EDeckSurvey::quoted(line.text), QLatin1String(keyword))});
    }
    for (const EDeckSurvey::ElementBlock &block : survey.elementBlocks()) {
        if (!block.headerHasCount) {
            notes.push_back(
                Note{block.headerRow, 0,
                     QStringLiteral("line %1: the element block header holds no integer count: left as it is")
                         .arg(block.headerRow)});
            continue;
        }
        if (block.records > INT_MAX) {
            error = QStringLiteral("%1:%2: the element block holds %3 records, more than a header can give")
                        .arg(deckName)
                        .arg(block.headerRow)
                        .arg(block.records);
            return false;
        }
        if (block.headerCount != block.records) {
            edits.push_back(Edit{block.headerRow, nullptr, block.records});
            notes.push_back(Note{block.headerRow, 0,
                                 QStringLiteral("line %1: element count %2 -> %3")
                                     .arg(block.headerRow)
                                     .arg(block.headerCount)
                                     .arg(block.records)});
        }
        const bool otherTypes = block.recordsByType.size() > size_t(block.recordsByType.count(134));
        QString text = QStringLiteral("line %1: CONNECTIVITY block: %2 record%3")
                           .arg(block.keywordRow)
                           .arg(block.records)
                           .arg(QLatin1String(block.records == 1 ? "" : "s"));
        if (block.records > 0)
            text += QStringLiteral(" (%1)").arg(recordsByType(block));
        if (otherTypes)
            text += QStringLiteral("; the plugin imports type 134 only");
        notes.push_back(Note{block.headerRow, 1, text});
    }
    std::sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) { return a.row < b.row; });
    std::stable_sort(notes.begin(), notes.end(),
                     [](const Note &a, const Note &b) { return std::tie(a.row, a.order) < std::tie(b.row, b.order); });

    QFile deck(deckName);
    if (!deck.open(QIODevice::ReadOnly)) {
        unreadable = true;
        return false;
    }
    // A failure or a cancel leaves the target as it was (EOutputFile).
    EOutputFile output(outputName);
    if (!output.open()) {
        error = output.errorString();
        return false;
    }
    auto written = [&output](const char *data, qint64 size) { return output.write(data, size); };

    // Lines without an edit are copied in spans of whole lines, as read.
    std::vector<char> block(static_cast<size_t>(BlockSize));
    auto edit = edits.cbegin();
    qint64 row = 1;
    bool lineStart = true;
    bool editing = false;   // the current line is edit's line
    QByteArray headerStart; // of a header line, as much as the count needs
    bool headerWritten = false;
    char lastByte = '\0'; // of the current line so far
    auto writeHeader = [&] {
        headerWritten = true;
        const QByteArray line = withCount(headerStart.constData(), headerStart.size(), edit->count);
        return written(line.constData(), line.size());
    };
    bool ok = true;
    for (;;) {
        const qint64 size = deck.read(block.data(), BlockSize);
        if (size < 0) {
            error = QStringLiteral("cannot read %1: %2").arg(deckName, deck.errorString());
            return false;
        }
        if (size == 0)
            break;
        if (isCancelled())
            return false;
        const char *p = block.data();
        const char *end = p + size;
        while (ok && p < end) {
            if (lineStart) {
                editing = edit != edits.cend() && edit->row == row;
                headerStart.clear();
                headerWritten = false;
            }
            if (!editing) {
                // Up to the start of the next edited line, or the block's end.
                const qint64 nextEdit = edit != edits.cend() ? edit->row : std::numeric_limits<qint64>::max();
                const char *from = p;
                lineStart = false;
                while (p < end && row < nextEdit) {
                    const auto *lineEnd = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
                    if (!lineEnd) {
                        p = end;
                        break;
                    }
                    p = lineEnd + 1;
                    ++row;
                    lineStart = true;
                }
                ok = written(from, p - from);
                continue;
            }
            const auto *lineEnd = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            const char *segmentEnd = lineEnd ? lineEnd + 1 : end;
            if (edit->keyword) {
                // The keyword replaces the whole line but its line end.
                if (lineEnd) {
                    const char before = lineEnd > p ? lineEnd[-1] : lastByte;
                    ok = written(edit->keyword, qint64(qstrlen(edit->keyword)))
                         && written(before == '\r' ? "\r\n" : "\n", before == '\r' ? 2 : 1);
                }
            } else if (headerWritten) {
                ok = written(p, segmentEnd - p);
            } else {
                headerStart.append(p, int(segmentEnd - p));
                if (lineEnd || headerStart.size() >= HeaderRoom)
                    ok = writeHeader();
            }
            lastByte = segmentEnd[-1];
            p = segmentEnd;
            lineStart = lineEnd != nullptr;
            if (lineEnd) {
                ++edit;
                ++row;
            }
        }
        if (!ok)
            break;
    }
    // A last line without a line end.
    if (ok && !lineStart && editing) {
        if (edit->keyword)
            ok = written(edit->keyword, qint64(qstrlen(edit->keyword)));
        else if (!headerWritten)
            ok = writeHeader();
    }
    if (isCancelled())
        return false;
    if (!ok || !output.commit()) {
        error = output.errorString();
        return false;
    }
    for (const Note &note : notes)
        report(note.text);
    const qint64 keywordEdits = std::count_if(edits.cbegin(), edits.cend(), [](const Edit &e) { return e.keyword; });
    const qint64 countEdits = qint64(edits.size()) - keywordEdits;
    report(QStringLiteral("Wrote %1: %2 keyword line%3 and %4 element count%5 changed")
               .arg(outputName)
               .arg(keywordEdits)
               .arg(QLatin1String(keywordEdits == 1 ? "" : "s"))
               .arg(countEdits)
               .arg(QLatin1String(countEdits == 1 ? "" : "s")));
    return true;
}
