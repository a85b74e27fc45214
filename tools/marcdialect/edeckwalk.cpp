/*
 * Supplies the parts of a deck walk that do not depend on the handler's type; the templates in the
 * header drive them. A walk starts with open(), which clears what the last walk left, reads
 * through the one scanner, and on reaching the deck's end passes through finish(), which tells a
 * real end from a cancel or a failed read. Failures are kept as a kind and a text in members, and
 * the functions that set them return false so that callers can pass the result straight on.
 * wholeLine() and lineCut() work from the place of the line last read into m_line.
 */
#include "edeckwalk.h"

#include <decodestring.h>
#include <edeckfile.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

EDeckWalk::EDeckWalk(Reading reading, const std::atomic<bool> *cancelFlag)
    : m_reading(reading), m_cancelFlag(cancelFlag)
{
}

bool EDeckWalk::open(const QString &deckName)
{
    m_failure = Failure::None;
    m_error.clear();
    m_openError = 0;
    m_row = 0;
    m_column = 0;
    m_lines = 0;
    m_firstLineCarriageReturn = false;
    m_deckBytes = 0;
    m_pendingRow = 0;
    m_poll = ECancelPoll(m_cancelFlag);
    m_deckName = deckName;
    const QByteArray fileName = decodeString(deckName);
    if (!m_scanner.open(fileName.constData(), true, 256)) {
        m_failure = Failure::Open;
        // The scanner only reports that it failed, so the reason is looked up separately, by name.
        m_openError = EDeckFile::check(fileName.constData());
        m_error = QStringLiteral("Can not open data file: %1").arg(deckName);
        return false;
    }
    struct stat status;
    // A failed stat does not fail the walk: the size stays 0, and the progress reported is then 0
    // of 0.
    m_deckBytes = ::stat(fileName.constData(), &status) == 0 ? qint64(status.st_size) : 0;
    if (m_progress)
        m_progress(0, m_deckBytes);
    return true;
}

bool EDeckWalk::finish(const QString &deckName)
{
    // At the end the scanner stands on the row after the last line: row 11 for a deck of 10 lines.
    m_lines = m_scanner.row() - 1;
    const bool failed = m_scanner.readFailed();
    // A cancel ends the scanner's reads as the end of the file would.
    if (m_poll.cancelled())
        return cancelled();
    if (failed) {
        m_failure = Failure::Read;
        m_error = QStringLiteral("Can not read data file: %1").arg(deckName);
        return false;
    }
    if (m_progress)
        m_progress(m_deckBytes, m_deckBytes);
    return true;
}

bool EDeckWalk::cancelled()
{
    m_failure = Failure::Cancelled;
    m_error = ECancelPoll::cancelledText();
    return false;
}

bool EDeckWalk::lookAround()
{
    if (m_poll.cancelled())
        return cancelled();
    if (m_progress)
        reportProgress();
    return true;
}

void EDeckWalk::reportProgress()
{
    // Capped at the size taken in open(), so a deck that grows during the walk never reports more
    // than its whole.
    m_progress(std::min(m_scanner.isOpen() ? m_scanner.lineOffset() : m_deckBytes, m_deckBytes), m_deckBytes);
}

bool EDeckWalk::failFormat(const char *what, const char *kind, int row, int column)
{
    m_failure = Failure::Format;
    m_row = row;
    m_column = column;
    m_error = QStringLiteral("Format Error: %1 must be %2(Row:%3, Col:%4)")
                  .arg(QLatin1String(what), QLatin1String(kind))
                  .arg(row)
                  .arg(column);
    return false;
}

bool EDeckWalk::isKeyword(const char *text, int size, Keyword *keyword, bool *exact) const
{
    // Exact spellings are tried for both keywords first, since the looser test below would report
    // `exact` as false.
    for (const Keyword candidate : {Keyword::Nodes, Keyword::Elements}) {
        if (MarcDialect::isKeywordLine(text, size, candidate)) {
            *keyword = candidate;
            *exact = true;
            return true;
        }
    }
    if (m_reading == Reading::Importer)
        return false;
    // As pre-processors write them: any letter case, blanks and tabs around.
    for (const Keyword candidate : {Keyword::Nodes, Keyword::Elements}) {
        if (MarcDialect::isKeywordLineInAnyCase(text, size, candidate)) {
            *keyword = candidate;
            *exact = false;
            return true;
        }
    }
    return false;
}

QString EDeckWalk::countText(const Block &block)
{
    const qint64 announced = block.header.announced();
    // A header without a count above 0 announces -1, so there is nothing to compare and no text.
    if (announced < 0 || block.records == announced)
        return QString();
    const bool nodes = block.header.keyword == Keyword::Nodes;
    QString text =
        QStringLiteral("the %1 block announces %2 %3; %4 %5")
            .arg(QLatin1String(MarcDialect::keywordText(block.header.keyword)))
            .arg(announced)
            .arg(QLatin1String(nodes ? (announced == 1 ? "node" : "nodes") : (announced == 1 ? "element" : "elements")))
            .arg(block.records)
            .arg(QLatin1String(block.records == 1 ? "follows" : "follow"));
    // With 3 elements announced and 5 read, the surplus is 2 and the text ends "the 2 past the
    // count were left out, as the importer leaves them".
    if (block.surplus() > 0)
        text += QStringLiteral(": the %1 past the count %2 left out, as the importer leaves %3")
                    .arg(block.surplus())
                    .arg(QLatin1String(block.surplus() == 1 ? "was" : "were"))
                    .arg(QLatin1String(block.surplus() == 1 ? "it" : "them"));
    else if (block.fileEnded)
        text += QStringLiteral(", then the file ends");
    return text;
}

QString EDeckWalk::countNote(const Block &block)
{
    const QString text = countText(block);
    return text.isEmpty() ? text : QStringLiteral("line %1: %2").arg(block.header.row).arg(text);
}

QByteArray EDeckWalk::wholeLine() const
{
    const QByteArray fileName = decodeString(m_deckName);
    QByteArray line(int(std::min<qint64>(m_lineEnd - m_lineStart, std::numeric_limits<int>::max())), '\0');
    const int fd = ::open(fileName.constData(), O_RDONLY | O_CLOEXEC);
    // If the deck cannot be opened again, the line as cut is returned; the size is -1 after the
    // file's end, hence the lower bound of 0.
    if (fd < 0)
        return QByteArray(m_line, std::max(m_lineSize, 0));
    qint64 got = 0;
    // pread may deliver less than asked, so it is repeated from where it stopped; an interrupted
    // call is retried, and an end or error keeps what was read.
    while (got < line.size()) {
        const ssize_t n = ::pread(fd, line.data() + got, size_t(line.size() - got), m_lineStart + got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    line.truncate(int(got));
    // As the scanner delivers a line: without its line end and trailing blanks and tabs.
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    while (line.endsWith(' ') || line.endsWith('\t'))
        line.chop(1);
    return line;
}

bool EDeckWalk::lineCut() const
{
    const int size = m_lineSize;
    // The cheap tests come first, so the deck is read again only for a line that filled the buffer
    // and spans more bytes than its text and one line end. The last test is still needed because
    // the extra bytes may be only trailing blanks, which are no cut text.
    return size >= LineSize - 1 && m_lineEnd - m_lineStart > size + 1 && wholeLine().size() > size;
}
