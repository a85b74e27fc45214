#include "edecksurvey_p.h"

#include <numberbytes.h>

// The survey's reading of each line as the importer would take it: keyword
// lines, headers and records, the comment and blank lines inside blocks, and the
// blocks' ends.

namespace {

using NumberBytes::isDigit;
using NumberBytes::isSeparator;

// One field as the scanner's getLong reads it, from p: an integer (p then past
// it), no integer (the scanner's getLong would fail), or Unsure for what only the
// scanner decides (a sign, more than nine digits).
EDeckSurvey::Field integerField(const char *&p, const char *end, int *value)
{
    while (p < end && isSeparator(*p))
        ++p;
    if (p == end || !isDigit(*p))
        return p < end && (*p == '+' || *p == '-') ? EDeckSurvey::Field::Unsure : EDeckSurvey::Field::NotInteger;
    const char *digits = p;
    int number = 0;
    while (p < end && isDigit(*p)) {
        if (p - digits == 9)
            return EDeckSurvey::Field::Unsure;
        number = number * 10 + (*p - '0');
        ++p;
    }
    if (p < end && !isSeparator(*p))
        return *p == '+' || *p == '-' ? EDeckSurvey::Field::Unsure : EDeckSurvey::Field::NotInteger;
    *value = number;
    return EDeckSurvey::Field::Integer;
}

// The fields of a line as skipRecord counts them, for a line of digits and
// separators only; -1 for any other line.
int plainFieldCount(const char *p, const char *end)
{
    int fields = 0;
    bool inField = false;
    for (; p < end; ++p) {
        if (isSeparator(*p)) {
            inField = false;
        } else if (isDigit(*p)) {
            fields += !inField;
            inField = true;
        } else {
            return -1;
        }
    }
    return fields;
}

} // namespace

void EDeckSurvey::passedLine(const Line &line, LineKind kind)
{
    const Keyword block = m_state == State::NodeRecords ? Keyword::Nodes : Keyword::Elements;
    m_pending.push_back(PassedLine{m_lines, line.offset, line.rawSize, block, kind,
                                   block == Keyword::Elements ? m_openBlock.records : m_nodeRecords});
}

void EDeckSurvey::keepPending()
{
    // Of a header count above 0, the importer reads that many records and no more.
    for (const PassedLine &line : m_pending) {
        if (line.block == Keyword::Nodes || m_openBlock.headerCount <= 0
            || line.recordsBefore < m_openBlock.headerCount)
            m_passed.push_back(line);
    }
    m_pending.clear();
}

void EDeckSurvey::lineRead(const Line &line, bool candidate)
{
    ++m_lines;
    // A header line starts no block, whatever it holds.
    bool startsBlock = true;
    switch (m_state) {
    case State::Outside: break;
    case State::NodeHeader:
    case State::ElementHeader: {
        m_state = State::Outside;
        startsBlock = false;
        if (!line.bytes) {
            m_recordsUnsure = true;
            break;
        }
        const char *p = line.bytes;
        int first = 0;
        const Field field = integerField(p, line.contentEnd, &first);
        if (field == Field::Unsure) {
            m_recordsUnsure = true;
            break;
        }
        if (m_pendingKeyword == Keyword::Nodes) {
            int count = 0;
            const Field second = field == Field::Integer ? integerField(p, line.contentEnd, &count) : field;
            if (second == Field::Unsure) {
                m_recordsUnsure = true;
                break;
            }
            const bool hasCount = second == Field::Integer;
            m_nodes.push_back(NodeBlock{m_lines - 1, m_lines, hasCount, hasCount ? count : 0});
            if (hasCount && count > 0) {
                m_nodesLeft = count;
                m_nodeRecords = 0;
                m_pending.clear();
                m_state = State::NodeRecords;
                return;
            }
            break;
        }
        m_storedRecords = 0;
        m_pending.clear();
        m_openBlock = ElementBlock{
            m_lines - 1, m_lines, line.offset, field == Field::Integer, field == Field::Integer ? first : 0, 0, {}};
        if (!m_openBlock.headerHasCount) {
            m_blocks.push_back(m_openBlock);
            break;
        }
        m_state = State::Records;
        return;
    }
    case State::NodeRecords: {
        if (!line.bytes) {
            leaveBlockUnsure();
            break;
        }
        const char *p = line.bytes;
        int id = 0;
        const Field field = integerField(p, line.contentEnd, &id);
        if (field == Field::Unsure) {
            leaveBlockUnsure();
            break;
        }
        if (field == Field::Integer) {
            recordCounted();
            ++m_nodeRecords;
            if (--m_nodesLeft == 0) {
                m_pending.clear();
                nodeBlockEnded();
                m_state = State::Outside;
            }
            return;
        }
        const LineKind kind = MarcDialect::lineKind(line.text, line.textSize);
        if (kind != LineKind::None) {
            passedLine(line, kind);
            return;
        }
        // A line that is no record ends the block short, and is read as any other.
        m_pending.clear();
        nodeBlockEnded();
        m_state = State::Outside;
        break;
    }
    case State::Records:
    case State::Continuation: {
        if (!line.bytes) {
            leaveBlockUnsure();
            break;
        }
        if (m_state == State::Continuation) {
            // Passed over whatever it holds; it goes on while it holds 16 fields.
            const int fields = plainFieldCount(line.bytes, line.contentEnd);
            if (fields < 0) {
                leaveBlockUnsure();
                break;
            }
            m_state = fields == MarcDialect::FieldsOfAContinuedLine ? State::Continuation : State::Records;
            return;
        }
        const char *p = line.bytes;
        int id = 0;
        int type = 0;
        const Field idField = integerField(p, line.contentEnd, &id);
        Field field = idField;
        if (field == Field::Integer)
            field = integerField(p, line.contentEnd, &type);
        if (field == Field::Unsure) {
            leaveBlockUnsure();
            break;
        }
        if (field == Field::NotInteger) {
            const LineKind kind =
                idField == Field::NotInteger ? MarcDialect::lineKind(line.text, line.textSize) : LineKind::None;
            if (kind != LineKind::None) {
                passedLine(line, kind);
                return;
            }
            // The first line that is none of record, comment or blank ends the
            // block, and is read as any other.
            m_pending.clear();
            closeBlock();
            m_state = State::Outside;
            break;
        }
        if (type != MarcDialect::StoredType) {
            const int fields = plainFieldCount(line.bytes, line.contentEnd);
            if (fields < 0) {
                leaveBlockUnsure();
                break;
            }
            if (fields == MarcDialect::FieldsOfAContinuedLine)
                m_state = State::Continuation;
        }
        recordCounted();
        ++m_openBlock.records;
        if (type == MarcDialect::StoredType)
            ++m_storedRecords;
        else
            ++m_openBlock.recordsByType[type];
        return;
    }
    }
    if (m_lines == 1 && m_atDeckStart)
        m_firstLineCarriageReturn =
            line.textSize > 1 && std::memchr(line.text, '\r', size_t(line.textSize - 1)) != nullptr;
    if (!candidate)
        return;
    for (const Keyword keyword : {Keyword::Nodes, Keyword::Elements}) {
        Form form;
        if (MarcDialect::keywordForm(line.text, line.textSize, keyword, &form)) {
            const QByteArray lineEnd = !line.ended ? QByteArray()
                                       : line.crlf ? QByteArrayLiteral("\r\n")
                                                   : QByteArrayLiteral("\n");
            m_keywords.push_back(KeywordLine{m_lines, keyword, form, QByteArray(line.text, line.textSize), line.offset,
                                             line.rawSize, lineEnd});
            // A block starts here, as the importer would start it once the rewrite has mended the line.
            if ((form == Form::Exact || form == Form::OtherCase) && startsBlock && !m_recordsUnsure) {
                m_state = keyword == Keyword::Nodes ? State::NodeHeader : State::ElementHeader;
                m_pendingKeyword = keyword;
            }
            return;
        }
    }
}

// A record line that only the scanner can be sure of: the scanner counts them
// all, the survey goes on finding the keyword lines.
void EDeckSurvey::leaveBlockUnsure()
{
    m_pending.clear();
    // In the block a span's survey assumed at its start, only the join knows
    // whether the span started there.
    if (m_state == State::NodeRecords && m_inSpanNodeBlock) {
        m_spanBlockUnsure = true;
        nodeBlockEnded();
    } else if (m_state != State::NodeRecords && !m_atDeckStart && !m_spanBlockClosed && m_openBlock.headerOffset < 0) {
        m_spanBlockUnsure = true;
        m_spanBlockClosed = true;
        m_spanBlock = m_openBlock;
        m_spanBlockPassed = m_passed.size();
    } else {
        m_recordsUnsure = true;
    }
    m_state = State::Outside;
}

void EDeckSurvey::nodeBlockEnded()
{
    // A span's survey made from inside a node block keeps that block apart, as closeBlock() does.
    if (m_inSpanNodeBlock) {
        m_inSpanNodeBlock = false;
        m_spanBlockClosed = true;
        m_spanBlockPassed = m_passed.size();
        m_spanNodeRecords = m_nodeRecords;
    }
}

void EDeckSurvey::closeBlock()
{
    if (m_storedRecords > 0)
        m_openBlock.recordsByType[MarcDialect::StoredType] += m_storedRecords;
    m_storedRecords = 0;
    // A span's survey keeps the block it started in apart: the join adds it to the block before.
    if (!m_atDeckStart && !m_spanBlockClosed && m_openBlock.headerOffset < 0) {
        m_spanBlockClosed = true;
        m_spanBlock = m_openBlock;
        m_spanBlockPassed = m_passed.size();
        return;
    }
    m_blocks.push_back(m_openBlock);
}

void EDeckSurvey::fileEnded()
{
    // A keyword line or a header as the last line: the importer finds no count.
    if (m_state == State::NodeHeader)
        m_nodes.push_back(NodeBlock{m_lines, m_lines + 1, false, 0});
    else if (m_state == State::ElementHeader)
        m_blocks.push_back(ElementBlock{m_lines, m_lines + 1, m_bytes, false, 0, 0, {}});
    else if (m_state == State::Records || m_state == State::Continuation)
        closeBlock();
    m_pending.clear();
    m_state = State::Outside;
}
