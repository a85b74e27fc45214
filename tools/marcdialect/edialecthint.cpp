/*
 * Explains an import that stored no nodes or no elements by reading the deck again and naming the
 * lines at fault. EDialectHint::lines() drives an EDeckWalk whose handler gathers keyword lines
 * and blocks; once the walk is over, both collections are turned into causes, sorted by row and
 * worded as hint lines. Two whole-deck cases return early with a single hint. The static helpers
 * stand apart from that walk: one group judges a file by its first bytes, the other builds a shell
 * command line.
 */
#include "edialecthint.h"
#include "eaccountlines.h"
#include "edecksurvey.h"
#include "edeckwalk.h"

#include <decodestring.h>

#include <QFileInfo>

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Form = MarcDialect::KeywordForm;
using Keyword = MarcDialect::Keyword;

// The text is a deep copy of the line's bytes, because lines() quotes it after the walk has ended.
struct KeywordLine {
    qint64 row;
    Keyword keyword;
    Form form;
    QByteArray text;
};

// headerCount counts for something only when headerHasCount is true; lines() skips the block
// otherwise.
struct Block {
    Keyword keyword;
    qint64 headerRow;
    bool headerHasCount;
    qint64 headerCount;
    qint64 records;
};

// The hint as a handler of the deck walk (the tools' reading): the lines that
// are, or nearly are, keyword lines, and the blocks with their records.
class HintHandler : public EDeckWalk::Handler
{
public:
    // Exact lines are recorded too, although they are no cause: lines() takes an empty
    // keywordLines to mean that the deck has no keyword line at all.
    bool header(const EDeckWalk::Header &header)
    {
        keywordLines.push_back(KeywordLine{header.keywordRow, header.keyword,
                                           header.exact ? Form::Exact : Form::OtherCase,
                                           QByteArray(header.line, header.lineSize)});
        return true;
    }
    bool blockEnd(const EDeckWalk::Block &block)
    {
        blocks.push_back(
            Block{block.header.keyword, block.header.row, block.header.hasCount, block.header.count, block.records});
        return true;
    }
    bool otherLine(const char *text, int size, qint64 row)
    {
        // The first keyword that matches wins, so a line is recorded at most once.
        for (const Keyword keyword : {Keyword::Nodes, Keyword::Elements}) {
            Form form;
            if (MarcDialect::keywordForm(text, size, keyword, &form)) {
                keywordLines.push_back(KeywordLine{row, keyword, form, QByteArray(text, size)});
                break;
            }
        }
        return true;
    }

    std::vector<KeywordLine> keywordLines;
    std::vector<Block> blocks;
};

// ControlInside covers two wordings: a line that holds a NUL is described by it even if it also
// holds a carriage return. Exact gives an empty string, but lines() drops such lines before it
// asks.
QString formText(const KeywordLine &line)
{
    switch (line.form) {
    case Form::OtherCase: return QStringLiteral("the importer reads only the upper-case keyword alone on its line");
    case Form::ControlInside:
        return line.text.contains('\0') ? QStringLiteral("a NUL byte inside the keyword line")
                                        : QStringLiteral("a carriage return inside the keyword line");
    case Form::BytesBefore:
        return line.text.startsWith("\xEF\xBB\xBF") ? QStringLiteral("a byte-order mark before the keyword")
                                                    : QStringLiteral("other bytes before the keyword");
    case Form::Exact: break;
    }
    return QString();
}

// The row serves only to sort the causes; the text already names it.
struct Cause {
    qint64 row;
    QString text;
};

} // namespace

EDialectHint::EDialectHint(const QString &fileName, const QString &routeWords)
    : m_deckName(fileName), m_routeWords(routeWords)
{
}

QString EDialectHint::shellQuoted(const QString &word)
{
    // all_of is true for an empty word, so emptiness is tested apart: an empty word must come out
    // as '' or the shell would see no argument.
    const bool plain = !word.isEmpty() && std::all_of(word.cbegin(), word.cend(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
               || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || QStringLiteral("_@%+=:,./-").contains(c);
    });
    if (plain)
        return word;
    QString quoted = word;
    // A single quote can't stand inside single quotes, so each one closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString EDialectHint::preProcessorCommand(const QString &programName, const QString &deckName)
{
    // A name that starts with '-' would read as an option.
    const QString argument = deckName.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + deckName : deckName;
    // Both words go in with one arg() call, so a "%2" within the program name is not taken for a
    // place marker.
    return QStringLiteral("%1 --pre-processor %2").arg(shellQuoted(programName), shellQuoted(argument));
}

EDialectHint::Content EDialectHint::content(const QString &fileName)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. A directory may open
    // here, but its read fails and it ends as Unreadable.
    const int fd = ::open(decodeString(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Content::Unreadable;
    unsigned char head[1024];
    ssize_t size;
    // Only an interrupted read is repeated. A short read is accepted, and the verdict rests on the
    // bytes it returned.
    do
        size = ::read(fd, head, sizeof head);
    while (size < 0 && errno == EINTR);
    ::close(fd);
    if (size < 0)
        return Content::Unreadable;
    if (size == 0)
        return Content::Empty;
    if (size >= 2 && head[0] == 0x1f && head[1] == 0x8b)
        return Content::Gzip;
    // A NUL or two inside a keyword line is a deck's fault that the hint
    // explains; more, or mostly control bytes, is no text.
    int nuls = 0;
    // NULs count here as well, while tabs, line ends, form feeds and bytes from 0x80 up do not, so
    // accented text stays text.
    int control = 0;
    for (ssize_t i = 0; i < size; ++i) {
        const unsigned char c = head[i];
        nuls += c == 0;
        control += (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') || c == 0x7f;
    }
    // More than a quarter of control bytes makes the file binary: of 1024 bytes, 256 still pass
    // and 257 do not. In a tiny file one is enough, as 1 * 4 > 3.
    if (nuls > 2 || (size > 0 && control * 4 > size))
        return Content::Binary;
    return Content::Text;
}

QString EDialectHint::contentError(const QString &fileName)
{
    // An unreadable file gives the same empty string as a text deck, so an empty result does not
    // prove that the file could be opened.
    switch (content(fileName)) {
    case Content::Gzip: return QStringLiteral("%1 is compressed with gzip: decompress it first").arg(fileName);
    case Content::Binary: return QStringLiteral("%1 is not a text deck").arg(fileName);
    case Content::Empty: return QStringLiteral("%1 holds no line to read").arg(fileName);
    case Content::Text:
    case Content::Unreadable: break;
    }
    return QString();
}

QString EDialectHint::carriageReturnHint()
{
    return QStringLiteral("hint: nothing was stored, and the deck's lines end with a lone \"\\r\": the importer ends "
                          "lines only at \"\\n\" or \"\\r\\n\", so it reads the whole deck as one line.");
}

QString EDialectHint::noKeywordHint()
{
    return QStringLiteral("hint: nothing was stored: the deck has no COORDINATES or CONNECTIVITY line, in any letter "
                          "case.");
}

QStringList EDialectHint::lines(bool noNodes, bool noElements) const
{
    if (!noNodes && !noElements)
        return QStringList();
    EDeckWalk walk(EDeckWalk::Reading::Tools);
    HintHandler deck;
    if (!walk.run(m_deckName, deck))
        return QStringList();

    const QString what = noNodes && noElements ? QStringLiteral("nothing was stored")
                         : noNodes             ? QStringLiteral("no nodes were stored")
                                               : QStringLiteral("no elements were stored");
    // Tested before the missing keyword, since a deck read as one line may yield no keyword line
    // either, and the line ends are the more exact reason.
    if (noNodes && noElements && walk.lineCount() == 1 && walk.firstLineHoldsCarriageReturn())
        return {carriageReturnHint()};
    if (noNodes && noElements && deck.keywordLines.empty())
        return {noKeywordHint()};

    std::vector<Cause> causes;
    bool rewriteMends = false;
    // The first line of each kind of cause, with how many more there are.
    std::map<std::tuple<Keyword, Form, bool>, std::pair<const KeywordLine *, int>> keywordCauses;
    // The map keeps pointers into deck.keywordLines, which must not grow from here on. Three
    // lower-case lines of one keyword leave a pointer to the first and a count of 2. The NUL flag
    // is part of the key so that lines that formText() words differently are not merged.
    for (const KeywordLine &line : deck.keywordLines) {
        // A keyword whose data did get stored is no cause, whatever its form.
        if (line.form == Form::Exact || (line.keyword == Keyword::Nodes ? !noNodes : !noElements))
            continue;
        auto &entry = keywordCauses[std::make_tuple(line.keyword, line.form, line.text.contains('\0'))];
        if (!entry.first)
            entry.first = &line;
        else
            ++entry.second;
        rewriteMends |= line.form == Form::OtherCase;
    }
    for (const auto &entry : keywordCauses) {
        const KeywordLine &line = *entry.second.first;
        // The row is only digits and can go in first; the two texts go in together, so a "%3"
        // quoted from the deck stays as it is.
        const QString text =
            QStringLiteral("line %1 reads \"%2\": %3").arg(line.row).arg(EDeckSurvey::quoted(line.text), formText(line))
            + EAccountLines::andMore(entry.second.second, QStringLiteral("more line like it"),
                                     QStringLiteral("more lines like it"));
        causes.push_back(Cause{line.row, text});
    }
    for (const Block &block : deck.blocks) {
        // A header without a count is no cause; a count of zero or below is.
        if (!block.headerHasCount || block.headerCount > 0)
            continue;
        if (block.keyword == Keyword::Nodes) {
            if (noNodes)
                causes.push_back(Cause{block.headerRow, QStringLiteral("line %1: the node block header gives %2 as "
                                                                       "the node count")
                                                            .arg(block.headerRow)
                                                            .arg(block.headerCount)});
            continue;
        }
        if (!noElements)
            continue;
        QString text = QStringLiteral("line %1: the element block header gives %2 as the element count")
                           .arg(block.headerRow)
                           .arg(block.headerCount);
        // Of the block causes, only this one brings in the route line; a node count of zero does
        // not.
        if (block.records > 0) {
            text += QStringLiteral(", with element lines after it: the importer takes the count from there");
            rewriteMends = true;
        }
        causes.push_back(Cause{block.headerRow, text});
    }
    if (causes.empty())
        return QStringList();
    // The map yields causes by keyword and form, with the block causes after them; sorting puts
    // both into deck order.
    std::stable_sort(causes.begin(), causes.end(), [](const Cause &a, const Cause &b) { return a.row < b.row; });

    QStringList result{QStringLiteral("hint: %1:").arg(what)};
    for (const Cause &cause : causes)
        result << QStringLiteral("hint:   ") + cause.text;
    // Empty route words leave this line out, even where the rewrite would mend the deck.
    if (rewriteMends && !m_routeWords.isEmpty())
        result << QStringLiteral("hint: to import the deck, ") + m_routeWords;
    return result;
}
