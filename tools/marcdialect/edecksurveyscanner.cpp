#include "edecksurvey_p.h"

#include <ecancelpoll.h>
#include <edeckfile.h>
#include <eskain.h>

#include <vector>

// The survey's records counted by the importer's own scanner, where a record
// line is one that only the scanner can be sure of, and the passed lines it
// found placed in the deck.

using MarcDialect::LineBufferSize;

bool EDeckSurvey::countBlockRecords(const QByteArray &fileName)
{
    if (std::none_of(m_keywords.cbegin(), m_keywords.cend(),
                     [](const KeywordLine &k) { return k.form == Form::Exact || k.form == Form::OtherCase; }))
        return true;
    // Not opened for sequential reading: the read-ahead workers would convert the
    // reals of node lines, which this pass never asks for.
    ESkain scanner;
    if (!scanner.open(fileName.constData(), false, 256)) {
        m_error = QStringLiteral("cannot be opened again");
        return false;
    }
    char line[LineBufferSize];
    // The line that the scanner stands on; after a block, the line that ended it,
    // which the next readLine finishes, or, when it was read whole to see that it
    // is no comment, the row after it (`readRow` is then its row).
    qint64 row = 1;
    qint64 readRow = 0;
    qint64 stride = 0;
    // The comment and blank lines since the block's last record.
    std::vector<PassedLine> pending;
    const auto keep = [&](qint64 announced) {
        for (const PassedLine &passed : pending) {
            if (passed.block == Keyword::Nodes || announced <= 0 || passed.recordsBefore < announced)
                m_passed.push_back(passed);
        }
        pending.clear();
    };
    // The rest of the line the scanner stands on, whole: blank, a comment, or
    // neither (the block then ends there); -1 at the end of the file.
    const auto restOfLine = [&](LineKind *kind) {
        const int size = scanner.readLine(line, LineBufferSize);
        if (size >= 0)
            *kind = MarcDialect::lineKind(line, size);
        return size;
    };
    for (const KeywordLine &keyword : m_keywords) {
        if (keyword.form != Form::Exact && keyword.form != Form::OtherCase)
            continue;
        // A keyword line that a record took as its continuation starts no block.
        if (keyword.row < row && keyword.row != readRow)
            continue;
        while (row <= keyword.row) {
            if (scanner.readLine(line, 1) < 0)
                return true;
            ++row;
            if (++stride % ECancelPoll::Stride == 0 && isCancelled())
                return false;
        }
        int count = 0;
        if (keyword.keyword == Keyword::Nodes) {
            int dimension = 0;
            const bool hasCount = scanner.getLong(&dimension) && scanner.getLong(&count);
            m_nodes.push_back(NodeBlock{keyword.row, row, hasCount, count});
            if (scanner.readLine(line, 1) < 0)
                return true;
            ++row;
            // Of a count above 0, that many records, among comment and blank lines; the
            // lines after them are passed over by the readLine calls that look for the next block.
            qint64 records = 0;
            while (hasCount && records < count) {
                if (++stride % ECancelPoll::Stride == 0 && isCancelled())
                    return false;
                int id = 0;
                if (scanner.getLong(&id)) {
                    keep(0);
                    ++records;
                    scanner.readLine(line, 1);
                    ++row;
                    continue;
                }
                LineKind kind = LineKind::None;
                const qint64 lineRow = row;
                const int size = restOfLine(&kind);
                if (size < 0)
                    return true;
                ++row;
                if (kind == LineKind::None) {
                    readRow = lineRow;
                    break;
                }
                pending.push_back(PassedLine{lineRow, -1, 0, Keyword::Nodes, kind, records});
            }
            pending.clear();
            continue;
        }
        ElementBlock block{keyword.row, row, keyword.offset + keyword.size, false, 0, 0, {}};
        block.headerHasCount = scanner.getLong(&count);
        block.headerCount = count;
        if (scanner.readLine(line, 1) < 0) {
            block.headerHasCount = false;
            m_blocks.push_back(block);
            return true;
        }
        ++row;
        // The records end at the first line that is none of record (two
        // integers first), comment or blank.
        int id = 0;
        int type = 0;
        // The rows of a record that goes on over further lines: from the scanner.
        int scannerRow = scanner.row();
        while (block.headerHasCount) {
            if (scanner.getLong(&id)) {
                if (!scanner.getLong(&type))
                    break;
                keep(block.headerCount);
                MarcDialect::passRecordRest(scanner, type);
                const int next = scanner.row();
                row += next > scannerRow ? next - scannerRow : 1;
                scannerRow = next;
                ++block.records;
                ++block.recordsByType[type];
                if (block.records % ECancelPoll::Stride == 0 && isCancelled())
                    return false;
                continue;
            }
            LineKind kind = LineKind::None;
            const qint64 lineRow = row;
            const int size = restOfLine(&kind);
            if (size < 0)
                break;
            ++row;
            scannerRow = scanner.row();
            if (kind == LineKind::None) {
                readRow = lineRow;
                break;
            }
            pending.push_back(PassedLine{lineRow, -1, 0, Keyword::Elements, kind, block.records});
        }
        pending.clear();
        m_blocks.push_back(block);
    }
    if (scanner.readFailed()) {
        m_error = QStringLiteral("a read failed");
        return false;
    }
    return true;
}

// The scanner gives rows, not offsets: the passed lines it found are placed in
// the deck by one more pass over its line ends.
bool EDeckSurvey::placePassedLines(const DeckBytes &deck)
{
    if (m_passed.empty())
        return true;
    std::vector<char> buffer(static_cast<size_t>(std::max<qint64>(1, std::min<qint64>(m_blockSize, deck.size))));
    qint64 row = 1;
    qint64 lineStart = 0;
    size_t next = 0;
    for (qint64 at = 0; at < deck.size && next < m_passed.size();) {
        if (isCancelled())
            return false;
        const qint64 got = deck.read(buffer.data(), std::min<qint64>(qint64(buffer.size()), deck.size - at), at);
        if (got <= 0) {
            m_error = got < 0 ? EDeckFile::reason(errno) : QStringLiteral("it ended before its surveyed size");
            return false;
        }
        const char *p = buffer.data();
        const char *end = p + got;
        while (next < m_passed.size()) {
            const auto *newline = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            if (!newline)
                break;
            const qint64 lineEnd = at + (newline - buffer.data()) + 1;
            if (m_passed[next].row == row) {
                m_passed[next].offset = lineStart;
                m_passed[next].size = lineEnd - lineStart;
                ++next;
            }
            ++row;
            lineStart = lineEnd;
            p = newline + 1;
        }
        at += got;
    }
    // A passed line is followed by a record: it always has its line end.
    return true;
}
