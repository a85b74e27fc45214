/*
 * Copies a deck to a new file, replacing keyword lines written in another letter case and
 * correcting element counts in block headers to the number of records found. The deck is read
 * twice: the survey yields edits and notes keyed by row, then the copy loop walks lines and sorted
 * edits side by side and writes unedited lines byte for byte. The target changes only at the
 * commit, and the notes are reported after it. A cancel returns false and sets no error text.
 */
#include "edeckrewriter.h"
#include "edecksurvey.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <climits>
#include <tuple>
#include <vector>

namespace {

constexpr qint64 CancelStride = qint64(1) << 14;
// Longest piece of a line handled at once, 65536 bytes; the copy loop takes a longer line in
// several pieces.
constexpr qint64 ChunkSize = qint64(1) << 16;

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
    // Only spaces count as room: a tab or comma before the number stops the search and is kept.
    const char *room = begin;
    while (room > line && room[-1] == ' ')
        --room;
    const QByteArray number = QByteArray::number(count);
    // For "   12", a count of 5 keeps the width of 2 and gives "    5"; 1000 takes two of the
    // blanks and gives " 1000"; 123456 needs six columns where five exist, so it starts at room
    // and widens the line by one.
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

// One change to one line, either its keyword or its count. No two edits may share a row: the copy
// loop applies one per line, so the second would stay pending and hold back all later ones.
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
        // A survey that the flag stopped says nothing about whether the deck can be read.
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
        notes.push_back(Note{line.row, 0, QStringLiteral("line %1: \"%2\" -> \"%3\"")
                                              .arg(line.row)
                                              .arg(EDeckSurvey::quoted(line.text), QLatin1String(keyword))});
    }
    for (const EDeckSurvey::ElementBlock &block : survey.elementBlocks()) {
        if (!block.headerHasCount) {
            notes.push_back(Note{block.headerRow, 0,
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
            notes.push_back(Note{block.headerRow, 0, QStringLiteral("line %1: element count %2 -> %3")
                                                         .arg(block.headerRow)
                                                         .arg(block.headerCount)
                                                         .arg(block.records)});
        }
        // True when a type other than 134 occurs: types {134} give 1 > 1, false; {134, 7} give 2 >
        // 1 and {7} gives 1 > 0, both true; an empty block gives 0 > 0, false.
        const bool otherTypes = block.recordsByType.size() > size_t(block.recordsByType.count(134));
        QString text = QStringLiteral("line %1: CONNECTIVITY block: %2 record%3")
                           .arg(block.keywordRow)
                           .arg(block.records)
                           .arg(QLatin1String(block.records == 1 ? "" : "s"));
        if (block.records > 0)
            text += QStringLiteral(" (%1)").arg(recordsByType(block));
        if (otherTypes)
            text += QStringLiteral("; the plugin imports type 134 only");
        // Filed under the header's row although the text names the keyword's, so that it follows
        // the count change of the same block.
        notes.push_back(Note{block.headerRow, 1, text});
    }
    // Edits were gathered keywords first, then headers, but the copy loop only moves forward
    // through them and would pass by any out of row order.
    std::sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) { return a.row < b.row; });
    std::stable_sort(notes.begin(), notes.end(), [](const Note &a, const Note &b) {
        return std::tie(a.row, a.order) < std::tie(b.row, b.order);
    });

    QFile deck(deckName);
    if (!deck.open(QIODevice::ReadOnly)) {
        unreadable = true;
        return false;
    }
    // Written beside the target and renamed over it on commit: a failure leaves no partial file.
    QSaveFile output(outputName);
    if (!output.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot write %1: %2").arg(outputName, output.errorString());
        return false;
    }
    auto written = [&output](const char *data, qint64 size) { return output.write(data, size) == size; };

    // readLine keeps one byte of its buffer for a terminating null, hence the extra one.
    std::vector<char> chunk(size_t(ChunkSize) + 1);
    auto edit = edits.cbegin();
    qint64 row = 1;
    bool lineStart = true;
    char beforeLineEnd = '\0'; // the last byte of the line so far
    bool ok = true;
    for (;;) {
        const qint64 size = deck.readLine(chunk.data(), ChunkSize + 1);
        if (size <= 0) {
            // Past the end QIODevice::readLine also gives -1.
            if (size == 0 || deck.atEnd())
                break;
            error = QStringLiteral("cannot read %1: %2").arg(deckName, deck.errorString());
            return false;
        }
        const char *data = chunk.data();
        const bool lineEnds = data[size - 1] == '\n';
        const bool edited = edit != edits.cend() && edit->row == row;
        // Earlier pieces of a long keyword line are dropped and the keyword is written once, with
        // the line end. A last line without a line end gets the keyword alone.
        if (edited && edit->keyword) {
            // The keyword replaces the whole line but its line end.
            if (lineEnds) {
                // When "\r" ends one piece and "\n" comes alone in the next, size is 1 and the
                // "\r" is known only from beforeLineEnd.
                const char last = size >= 2 ? data[size - 2] : beforeLineEnd;
                ok = written(edit->keyword, qint64(qstrlen(edit->keyword)))
                    && written(last == '\r' ? "\r\n" : "\n", last == '\r' ? 2 : 1);
            } else {
                beforeLineEnd = data[size - 1];
                const bool lastLine = deck.atEnd();
                if (lastLine)
                    ok = written(edit->keyword, qint64(qstrlen(edit->keyword)));
            }
        } else if (edited && lineStart) {
            // The count stands in the line's first piece; later pieces have lineStart false and
            // are copied as they are.
            const QByteArray line = withCount(data, size, edit->count);
            ok = written(line.constData(), line.size());
        } else {
            ok = written(data, size);
        }
        if (!ok)
            break;
        lineStart = lineEnds;
        // Row and edit advance only at a line end, so that each piece of a long line meets the
        // same edit.
        if (lineEnds) {
            if (edited)
                ++edit;
            ++row;
            if (row % CancelStride == 0 && isCancelled())
                return false;
        }
    }
    // Last look at the flag before the commit: returning here discards the temporary file and
    // leaves the target as it was.
    if (isCancelled())
        return false;
    if (!ok || !output.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(outputName, output.errorString());
        return false;
    }
    // Reported only now, so that the caller hears of no change that was not committed.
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
