/*
 * Brings a deck into the dialect the importer reads, as a list of byte edits over a deck that
 * itself stays untouched. survey() reads the deck through EDeckSurvey, turns what it finds into
 * edits and words the log; write() then streams the deck's bytes and the edits' bytes into an
 * output file and commits it. The two share m_edits, so write() needs a survey that succeeded, and
 * the deck must not change in between, as the edits hold offsets into it. A false result with an
 * empty m_error means that the work was cancelled.
 */
#include "edeckrewriter.h"
#include "eaccountlines.h"
#include "edecksurvey.h"

#include <decodestring.h>
#include <ecancelpoll.h>
#include <edeckedits.h>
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
#include <vector>

#include <sys/stat.h>

#include <unistd.h>

namespace {

using NumberBytes::isSeparator;

// A header's first field lies at the start of its line: a line longer than this
// is rewritten in its first part and copied on as it is.
constexpr qint64 HeaderRoom = 1 << 16;
// The unchanged spans are copied in pieces of this size, a cancel looked at between them.
constexpr qint64 CopyPiece = qint64(4) << 20;

// The header line's first field replaced by `count`. Fixed-column decks right-align
// their fields: the number ends where the old one ended and takes the blanks before
// it as it needs them; only a number longer than that room widens the line.
QByteArray withCount(const QByteArray &line, qint64 count)
{
    // The old field is an optional sign and digits after the leading separators. With nine blanks,
    // a 0 and the count 128, the field ends after 10 characters and the width is 3, so from lies 7
    // characters in: 128 replaces two blanks and the 0, and the line keeps its length.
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
    // The room consists of blanks alone. A comma or tab before the field stops the walk, so a
    // separator that divides two fields is not overwritten.
    const char *room = begin;
    while (room > start && room[-1] == ' ')
        --room;
    const QByteArray number = QByteArray::number(count);
    const qint64 width = std::max<qint64>(tokenEnd - begin, number.size());
    // In a line that starts with 0, and a comma there are no blanks to take: from falls on the
    // start of the field, and the count 128 makes the line two bytes longer.
    const char *from = tokenEnd - width >= room ? tokenEnd - width : room;
    QByteArray field = number;
    // A number shorter than the old field is padded on the left: -10 replaced by 5 becomes two
    // blanks and 5, so the columns after it stay where they were.
    if (tokenEnd - from > number.size())
        field.prepend(QByteArray(int(tokenEnd - from - number.size()), ' '));
    return QByteArray(start, int(from - start)) + field + QByteArray(tokenEnd, int(end - tokenEnd));
}

QString recordsByType(const std::map<int, qint64> &byType)
{
    QStringList parts;
    // The map is ordered, so the types come out ascending, as in "type 7: 120, type 10: 4".
    for (const auto &entry : byType)
        parts << QStringLiteral("type %1: %2").arg(entry.first).arg(entry.second);
    return parts.join(QStringLiteral(", "));
}

// A header line from `offset`, its line end included, as much of it as the
// count is written into; empty when it cannot be read (errno says why).
QByteArray headerLine(int deck, qint64 offset)
{
    std::vector<char> room(static_cast<size_t>(HeaderRoom));
    ssize_t got;
    // A read broken off by a signal is made again; other failures leave the loop with got below 0.
    while ((got = ::pread(deck, room.data(), room.size(), offset)) < 0 && errno == EINTR) {
    }
    if (got <= 0)
        return QByteArray();
    QByteArray header(room.data(), int(got));
    // Without a line end within HeaderRoom the whole buffer is returned. The edit made from it
    // spans just those bytes, and the rest of the line is copied unchanged.
    const auto newline = header.indexOf('\n');
    if (newline >= 0)
        header.truncate(newline + 1);
    return header;
}

// The deck opened as a deck (EDeckFile::open), closed on every way out.
struct DeckDescriptor {
    // error must be declared before fd. Members are initialised in this order, and the initialiser
    // of fd writes into error; the other way round, the = 0 would wipe out the reason.
    int error = 0;
    int fd;
    explicit DeckDescriptor(const QByteArray &fileName) : fd(EDeckFile::open(fileName.constData(), &error)) {}
    ~DeckDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor a second time.
    DeckDescriptor(const DeckDescriptor &) = delete;
    DeckDescriptor &operator=(const DeckDescriptor &) = delete;
};

// Lines of the log that differ only in their row: the first stands for all,
// with how many more there are, as the hint groups its causes.
struct Group {
    qint64 row;
    int kind;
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

EDeckRewriter::~EDeckRewriter() = default;

QString EDeckRewriter::changes() const
{
    // With edits the text reads, for example, "2 keyword lines and 1 element count changed, 3
    // comment or blank lines inside blocks left out".
    if (m_keywordEdits == 0 && m_countEdits == 0 && m_linesLeftOut == 0)
        return QStringLiteral("no line changed, the deck is in the importer's dialect");
    QString text = QStringLiteral("%1 and %2 changed")
                       .arg(EAccountLines::counted(m_keywordEdits, "keyword line", "keyword lines"),
                            EAccountLines::counted(m_countEdits, "element count", "element counts"));
    if (m_linesLeftOut > 0)
        text += QStringLiteral(", %1 inside blocks left out")
                    .arg(EAccountLines::counted(m_linesLeftOut, "comment or blank line", "comment or blank lines"));
    return text;
}

// Returns false in each case, so that a failing step can store its message and leave in one
// statement.
bool EDeckRewriter::fail(const QString &error)
{
    m_error = error;
    return false;
}

bool EDeckRewriter::isCancelled() const
{
    return ECancelPoll(m_cancelFlag).cancelled();
}

bool EDeckRewriter::survey()
{
    // The results of an earlier survey are dropped first. m_edits is set again as the last step of
    // surveyDeck(), so after a failure or a cancel it is null and write() refuses.
    m_log.clear();
    m_notes.clear();
    m_keywordEdits = m_countEdits = m_linesLeftOut = 0;
    m_error.clear();
    m_deckError = 0;
    m_edits.reset();
    try {
        return surveyDeck();
    } catch (const std::bad_alloc &) {
        return fail(QStringLiteral("cannot rewrite %1: %2").arg(m_deckName, EDeckFile::reason(ENOMEM)));
    }
}

bool EDeckRewriter::surveyDeck()
{
    EDeckSurvey survey(m_cancelFlag);
    survey.setSpans(m_surveySpans);
    if (!survey.read(m_deckName)) {
        // openError() other than 0 marks a deck that could not be opened; its message is passed on
        // as it is, while a later read error gets the deck's name in front. A cancel is looked at
        // first and leaves no message.
        m_deckError = survey.openError();
        if (isCancelled())
            return false;
        return fail(m_deckError != 0 ? survey.errorString()
                                     : QStringLiteral("cannot read %1: %2").arg(m_deckName, survey.errorString()));
    }
    // The deck is opened again here for headerLine(), which reads single header lines at the
    // offsets the survey found.
    const DeckDescriptor deckFile(decodeString(m_deckName));
    const int deck = deckFile.fd;
    if (deck < 0) {
        m_deckError = deckFile.error;
        return fail(EDeckFile::reason(deckFile.error));
    }

    // The edits are gathered by kind, keyword lines, then lines left out, then headers, so this
    // list need not run in the order of their offsets.
    std::vector<EDeckEdits::Edit> edits;
    // Keyed by what the grouped lines share; the first row stands for them.
    enum GroupKind { KeywordGroup, NoCountGroup, CountGroup, AnnouncedGroup, LeftOutGroup, BlocksGroup };
    std::map<std::pair<int, QString>, Group> groups;
    // The first call for a kind and key stores the text; later ones just raise its count. The
    // groups with empty one and many use keys that are not expected to come twice, so no such
    // wording is needed.
    auto note = [&groups](GroupKind kind, const QString &key, qint64 row, const QString &text, const QString &one,
                          const QString &many) {
        auto found = groups.find({int(kind), key});
        if (found == groups.end())
            groups.emplace(std::make_pair(int(kind), key), Group{row, int(kind), text, one, many});
        else
            ++found->second.more;
    };
    for (const EDeckSurvey::KeywordLine &line : survey.keywordLines()) {
        if (line.form != EDeckSurvey::Form::OtherCase)
            continue;
        const char *keyword = EDeckSurvey::keywordText(line.keyword);
        // The replacement carries the line's own line end, so a deck with CRLF keeps it.
        edits.push_back(EDeckEdits::Edit{line.offset, line.size, QByteArray(keyword) + line.lineEnd, 0});
        ++m_keywordEdits;
        const QString quoted = EDeckSurvey::quoted(line.text);
        note(KeywordGroup, quoted, line.row,
             QStringLiteral("line %1: \"%2\" -> \"%3\"").arg(line.row).arg(quoted, QLatin1String(keyword)),
             QStringLiteral("more line like it"), QStringLiteral("more lines like it"));
    }
    for (const EDeckSurvey::PassedLine &line : survey.passedLines()) {
        // An edit with empty bytes takes the line out of the result.
        edits.push_back(EDeckEdits::Edit{line.offset, line.size, QByteArray(), 1});
        ++m_linesLeftOut;
        const QString what =
            line.kind == EDeckSurvey::LineKind::Blank ? QStringLiteral("blank line") : QStringLiteral("comment line");
        // The block's keyword is part of the key, so comment lines in different kinds of block get
        // separate log lines.
        note(LeftOutGroup, what + QLatin1String(EDeckSurvey::keywordText(line.block)), line.row,
             QStringLiteral("line %1: a %2 among the records of a %3 block: left out")
                 .arg(line.row)
                 .arg(what, QLatin1String(EDeckSurvey::keywordText(line.block))),
             QStringLiteral("more line like it"), QStringLiteral("more lines like it"));
    }
    qint64 blockCount = 0;
    qint64 records = 0;
    std::map<int, qint64> byType;
    qint64 firstBlockRow = 0;
    qint64 firstHeaderRow = 0;
    for (const EDeckSurvey::ElementBlock &block : survey.elementBlocks()) {
        // Such a block gets no edit, and the continue also keeps it out of the totals that the
        // CONNECTIVITY summary gives.
        if (!block.headerHasCount) {
            note(NoCountGroup, QString(), block.headerRow,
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
        // For a block of 128 records, a header count of 100 is noted and kept, while 0 is replaced
        // by 128. A count that already equals the records, 0 for an empty block included, needs
        // neither.
        if (block.headerCount > 0 && block.headerCount != block.records) {
            // A count above 0 is the importer's to take, as every other path takes it.
            note(AnnouncedGroup, QString::number(block.headerRow), block.headerRow,
                 QStringLiteral("line %1: the CONNECTIVITY block announces %2; %3: left as it is")
                     .arg(block.headerRow)
                     .arg(EAccountLines::counted(block.headerCount, "element", "elements"))
                     .arg(block.records == 1 ? QStringLiteral("1 follows")
                                             : QStringLiteral("%1 follow").arg(block.records)),
                 QString(), QString());
        } else if (block.headerCount <= 0 && block.headerCount != block.records) {
            const QByteArray header = headerLine(deck, block.headerOffset);
            if (header.isEmpty())
                return fail(
                    QStringLiteral("cannot read %1: %2").arg(m_deckName, EDeckFile::reason(errno ? errno : EIO)));
            edits.push_back(EDeckEdits::Edit{block.headerOffset, header.size(), withCount(header, block.records), 0});
            ++m_countEdits;
            // Grouped by the old count: three headers of 0, the first with 128 records, give one
            // line, "element count 0 -> 128 (and 2 more headers that gave 0)".
            note(CountGroup, QString::number(block.headerCount), block.headerRow,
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
        QString text =
            blockCount == 1
                ? QStringLiteral("line %1: CONNECTIVITY block: ").arg(firstBlockRow)
                : QStringLiteral("%1 CONNECTIVITY blocks, the first at line %2: ").arg(blockCount).arg(firstBlockRow);
        text += EAccountLines::counted(records, "record", "records");
        if (records > 0)
            text += QStringLiteral(" (%1)").arg(recordsByType(byType));
        // True when a type other than StoredType occurs. count() is 1 or 0: with StoredType alone
        // 1 > 1 fails, with one more type 2 > 1 holds, with just another type 1 > 0 holds, and an
        // empty map gives 0 > 0.
        if (byType.size() > size_t(byType.count(MarcDialect::StoredType)))
            text += QStringLiteral("; the plugin imports type %1 only").arg(MarcDialect::StoredType);
        // One block: after its header's count, as the block follows it; several: after all.
        note(BlocksGroup, QString(), blockCount == 1 ? firstHeaderRow : std::numeric_limits<qint64>::max(), text,
             QString(), QString());
    }
    std::vector<Group> lines;
    for (auto &entry : groups)
        lines.push_back(entry.second);
    // The sort must be stable. A single block's summary has the same row as its header's count
    // line, and the map yields BlocksGroup last, so the summary stays behind that line. Several
    // blocks use the largest row and end up last.
    std::stable_sort(lines.begin(), lines.end(), [](const Group &a, const Group &b) { return a.row < b.row; });
    for (const Group &line : lines) {
        m_log << line.text + EAccountLines::andMore(line.more, line.one, line.many);
        // The notes repeat the log lines about headers that were left as they are although their
        // count is missing or differs from the records.
        if (line.kind == NoCountGroup || line.kind == AnnouncedGroup)
            m_notes << m_log.last();
    }
    m_edits = std::make_shared<const EDeckEdits>(survey.byteCount(), std::move(edits));
    return true;
}

bool EDeckRewriter::write(EOutputFile &output)
{
    m_error.clear();
    // Without a successful survey there are no edits to go by, not even an empty list for an
    // unchanged deck.
    if (!m_edits)
        return fail(QStringLiteral("cannot rewrite %1: it was not surveyed").arg(m_deckName));
    const DeckDescriptor deckFile(decodeString(m_deckName));
    const int deck = deckFile.fd;
    if (deck < 0) {
        m_deckError = deckFile.error;
        return fail(EDeckFile::reason(deckFile.error));
    }
    EScanWatch *watch = EScanWatch::current();
    // Error 0 stands for a deck that ended before the bytes the edits expect from it.
    const auto readError = [this](int error) {
        return fail(QStringLiteral("cannot read %1: %2")
                        .arg(m_deckName,
                             error ? EDeckFile::reason(error) : QStringLiteral("it ended before its surveyed size")));
    };
    // The pieces of the edited deck in turn: the deck's own bytes copied in
    // pieces, so that a cancel is seen within milliseconds, and the edits' bytes.
    for (qint64 at = 0; at < m_edits->size();) {
        if (isCancelled())
            return false;
        // at counts bytes of the edited deck; piece.deckOffset is the matching place in the deck
        // itself. The next turn asks again from at, so a piece longer than CopyPiece is carried on
        // where it stopped.
        const EDeckEdits::Piece piece = m_edits->pieceAt(at);
        const qint64 size = std::min(piece.size, CopyPiece);
        if (piece.bytes) {
            if (!output.write(piece.bytes, size))
                return fail(output.errorString());
        } else {
            bool ended = false;
            if (!output.copyFrom(deck, piece.deckOffset, size, &ended)) {
                // copyFrom() can fail on either side. A message in output means the writing
                // failed; otherwise it was the reading, with ended telling a short deck from an
                // error in errno.
                if (!output.errorString().isEmpty())
                    return fail(output.errorString());
                return readError(ended ? 0 : errno);
            }
        }
        if (watch)
            watch->addBytesRead(size);
        at += size;
    }
    // The last look at the cancel flag before commit(), which is reached once the whole edited
    // deck has been written.
    if (isCancelled())
        return false;
    if (!output.commit())
        return fail(output.errorString());
    return true;
}
