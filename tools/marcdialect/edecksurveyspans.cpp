#include "edecksurvey_p.h"

#include <ethreadfanout.h>

#include <atomic>
#include <limits>
#include <memory>
#include <vector>

// The survey's spans: the deck cut into spans that threads survey at once, then
// joined in deck order into the answer of one pass from the start.

namespace {

// A deck is cut into spans of at least this size, a few for each thread.
constexpr qint64 MinSpanBytes = qint64(4) << 20;
constexpr int SpansPerThread = 4;

} // namespace

bool EDeckSurvey::surveyLines(const DeckBytes &deck)
{
    const int threads = EThreadFanOut::threadsFor(deck.size, MinSpanBytes, EThreadFanOut::MemoryBoundThreads);
    const qint64 bySize = std::max<qint64>(1, deck.size / MinSpanBytes);
    int spans = int(std::min<qint64>(bySize, qint64(threads) * SpansPerThread));
    if (m_maxSpans > 0)
        spans = std::min(m_maxSpans, int(std::max<qint64>(1, deck.size)));
    if (spans > 1)
        return surveySpans(deck, spans);
    m_spansSurveyed = 1;
    if (!surveyRange(deck, 0, deck.size))
        return false;
    fileEnded();
    return true;
}

// Each span but the first is surveyed on its own, from the state Records: inside
// an element block is where a large deck's spans mostly start, and where they
// start between blocks (in a block of nodes, whose lines are no element records),
// their first line ends that block at once. The spans are then joined in deck
// order; one whose start the survey so far does not stand in as assumed is
// surveyed again from the state it starts in.
bool EDeckSurvey::surveySpans(const DeckBytes &deck, int spans)
{
    std::vector<qint64> starts(static_cast<size_t>(spans) + 1);
    std::vector<std::unique_ptr<EDeckSurvey>> surveys(static_cast<size_t>(spans));
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    // Spans asked for (tests) get threads of their own however small the deck.
    const int threads = std::min(
        spans, m_maxSpans > 0 ? EThreadFanOut::MemoryBoundThreads
                              : EThreadFanOut::threadsFor(deck.size, MinSpanBytes, EThreadFanOut::MemoryBoundThreads));
    for (int i = 0; i <= spans; ++i)
        starts[size_t(i)] = i == 0 ? 0 : i == spans ? deck.size : -1;
    // Where a span's first line ends the element block it was surveyed in, it
    // may start inside a node block: surveyed once more from there.
    std::vector<std::unique_ptr<EDeckSurvey>> inNodes(static_cast<size_t>(spans));
    EThreadFanOut::run(threads, [&](int) {
        for (int span; (span = next++) < spans && !failed;) {
            // A span's ends: the first line starts at or after its share of the deck.
            const qint64 from = span == 0 ? 0 : deck.lineStartFrom(deck.size * span / spans);
            const qint64 to = span + 1 == spans ? deck.size : deck.lineStartFrom(deck.size * (span + 1) / spans);
            starts[size_t(span)] = from;
            const auto surveyed = [&](State state) {
                auto survey = std::make_unique<EDeckSurvey>(m_cancelFlag, m_blockSize);
                survey->reset();
                survey->m_recordsUnsure = m_recordsUnsure;
                if (span > 0) {
                    survey->m_atDeckStart = false;
                    survey->m_state = state;
                    survey->m_openBlock = ElementBlock{0, 0, -1, true, 0, 0, {}};
                    survey->m_inSpanNodeBlock = state == State::NodeRecords;
                    survey->m_nodesLeft = std::numeric_limits<qint64>::max();
                }
                if (from < to && !survey->surveyRange(deck, from, to)) {
                    failed = true;
                    if (survey->m_error.isEmpty())
                        survey->m_error = QStringLiteral("cancelled");
                }
                return survey;
            };
            surveys[size_t(span)] = surveyed(State::Records);
            const EDeckSurvey &first = *surveys[size_t(span)];
            if (span > 0 && first.m_spanBlockClosed && first.m_spanBlock.records == 0)
                inNodes[size_t(span)] = surveyed(State::NodeRecords);
        }
    });
    if (failed) {
        // The first failure in deck order, as one pass would meet it; none after a cancel.
        if (!isCancelled()) {
            for (int span = 0; span < spans; ++span) {
                for (const EDeckSurvey *survey : {surveys[size_t(span)].get(), inNodes[size_t(span)].get()}) {
                    if (survey && !survey->m_error.isEmpty() && m_error.isEmpty())
                        m_error = survey->m_error;
                }
            }
        }
        return false;
    }
    m_spansSurveyed = spans;
    for (int span = 0; span < spans; ++span) {
        const qint64 from = starts[size_t(span)];
        const qint64 to = span + 1 == spans ? deck.size : starts[size_t(span) + 1];
        if (from >= to)
            continue;
        if (span == 0) {
            join(*surveys[0]);
            continue;
        }
        const EDeckSurvey &assumed = *surveys[size_t(span)];
        const bool fits =
            m_state == State::Records
            || (m_state == State::Outside && assumed.m_spanBlockClosed && assumed.m_spanBlock.records == 0);
        if (fits) {
            join(*surveys[size_t(span)]);
        } else if (m_state == State::NodeRecords && inNodes[size_t(span)]) {
            join(*inNodes[size_t(span)]);
        } else {
            ++m_spansAgain;
            if (!surveyRange(deck, from, to))
                return false;
        }
        inNodes[size_t(span)].reset();
        surveys[size_t(span)].reset();
    }
    fileEnded();
    return true;
}

void EDeckSurvey::join(EDeckSurvey &span)
{
    const qint64 rows = m_lines;
    m_recordsUnsure |= span.m_recordsUnsure;
    // The passed lines the span kept while in the block it started in.
    size_t spanBlockPassed = 0;
    if (span.m_atDeckStart) {
        m_firstLineCarriageReturn = span.m_firstLineCarriageReturn;
    } else if (m_state == State::NodeRecords) {
        // Surveyed from inside a node block without an end: this one ends after m_nodesLeft records.
        const qint64 records = span.m_spanBlockClosed ? span.m_spanNodeRecords : span.m_nodeRecords;
        m_recordsUnsure |= span.m_spanBlockUnsure && records < m_nodesLeft;
        spanBlockPassed = span.m_spanBlockClosed ? span.m_spanBlockPassed : span.m_passed.size();
        if (records > 0)
            keepPending();
        for (size_t i = 0; i < spanBlockPassed; ++i) {
            PassedLine line = span.m_passed[i];
            if (line.recordsBefore < m_nodesLeft) {
                line.row += rows;
                line.recordsBefore += m_nodeRecords;
                m_passed.push_back(line);
            }
        }
        if (!span.m_spanBlockClosed && records < m_nodesLeft) {
            // The whole span lies inside the node block.
            for (PassedLine line : span.m_pending) {
                line.row += rows;
                line.recordsBefore += m_nodeRecords;
                m_pending.push_back(line);
            }
            m_nodesLeft -= records;
            m_nodeRecords += records;
            m_lines += span.m_lines;
            m_bytes = span.m_bytes;
            return;
        }
        m_pending.clear();
        if (!span.m_spanBlockClosed) {
            // The block ends inside the span, which holds nothing but its records.
            m_state = State::Outside;
            m_lines += span.m_lines;
            m_bytes = span.m_bytes;
            return;
        }
    } else {
        const ElementBlock &spanBlock = span.m_spanBlockClosed ? span.m_spanBlock : span.m_openBlock;
        spanBlockPassed = span.m_spanBlockClosed ? span.m_spanBlockPassed : span.m_passed.size();
        // Between blocks (the join let only a span in whose first line ended that block), the span
        // adds nothing before its first line.
        if (m_state == State::Records) {
            m_recordsUnsure |= span.m_spanBlockUnsure;
            // The open block's comment lines before the span are inside it if the span goes on with a record.
            if (spanBlock.records > 0)
                keepPending();
            for (size_t i = 0; i < spanBlockPassed; ++i) {
                PassedLine line = span.m_passed[i];
                line.row += rows;
                line.recordsBefore += m_openBlock.records;
                if (m_openBlock.headerCount <= 0 || line.recordsBefore < m_openBlock.headerCount)
                    m_passed.push_back(line);
            }
            const qint64 recordsBefore = m_openBlock.records;
            m_openBlock.records += spanBlock.records;
            for (const auto &entry : spanBlock.recordsByType)
                m_openBlock.recordsByType[entry.first] += entry.second;
            if (!span.m_spanBlockClosed) {
                // The whole span lies inside the open block.
                m_storedRecords += span.m_storedRecords;
                for (PassedLine line : span.m_pending) {
                    line.row += rows;
                    line.recordsBefore += recordsBefore;
                    m_pending.push_back(line);
                }
                m_state = span.m_state;
                m_lines += span.m_lines;
                m_bytes = span.m_bytes;
                return;
            }
            m_pending.clear();
            closeBlock();
        }
    }
    auto shifted = [rows](qint64 row) { return row + rows; };
    for (KeywordLine line : span.m_keywords) {
        line.row = shifted(line.row);
        m_keywords.push_back(line);
    }
    for (NodeBlock block : span.m_nodes) {
        block.keywordRow = shifted(block.keywordRow);
        block.headerRow = shifted(block.headerRow);
        m_nodes.push_back(block);
    }
    for (ElementBlock block : span.m_blocks) {
        block.keywordRow = shifted(block.keywordRow);
        block.headerRow = shifted(block.headerRow);
        m_blocks.push_back(block);
    }
    for (size_t i = spanBlockPassed; i < span.m_passed.size(); ++i) {
        PassedLine line = span.m_passed[i];
        line.row = shifted(line.row);
        m_passed.push_back(line);
    }
    // Where the span stands at its end: in a block it opened, or between blocks.
    m_state = span.m_state;
    m_pendingKeyword = span.m_pendingKeyword;
    m_openBlock = span.m_openBlock;
    m_openBlock.keywordRow = shifted(m_openBlock.keywordRow);
    m_openBlock.headerRow = shifted(m_openBlock.headerRow);
    m_storedRecords = span.m_storedRecords;
    m_nodesLeft = span.m_nodesLeft;
    m_nodeRecords = span.m_nodeRecords;
    m_pending.clear();
    for (PassedLine line : span.m_pending) {
        line.row = shifted(line.row);
        m_pending.push_back(line);
    }
    m_lines += span.m_lines;
    m_bytes = span.m_bytes;
}
