#ifndef EDECKREWRITER_H
#define EDECKREWRITER_H

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class EDeckEdits;
class EOutputFile;

// Reads a deck as a pre-processor writes it (keyword lines in any letter case,
// element block headers that give 0 as the count, `$` comment and blank lines
// inside blocks) in the dialect the importer reads, as a few edits of the
// deck's own bytes (EDeckEdits): each keyword line alone on its line apart from
// blanks and tabs becomes the upper-case keyword with the line's own line end,
// each element block header whose count is not above 0 gets in its first field
// the number of records that follow it, and the comment and blank lines among
// the records the importer reads of a block are left out. Every other byte is
// the deck's own, so a deck that the importer reads as it stands needs no edit;
// the rows the scanner reports through the edits are the deck's.
class EDeckRewriter
{
public:
    // Stops within a few milliseconds once the flag is set.
    EDeckRewriter(const QString &deckName, const std::atomic<bool> *cancelled);
    ~EDeckRewriter();

    // Surveys the deck and works out its edits. False when the deck could not
    // be read (deckError()) or on cancel.
    bool survey();
    // After survey(): the edits, for an EEditedDeck or for write().
    std::shared_ptr<const EDeckEdits> edits() const { return m_edits; }
    // After survey(): writes the deck through its edits into `output`, which
    // the caller has opened, and commits it (the deck's unchanged spans copied
    // by the kernel where it can). False when the deck could not be read, the
    // output not written, or on cancel; the output is then not committed.
    bool write(EOutputFile &output);
    // survey(), then write().
    bool rewrite(EOutputFile &output) { return survey() && write(output); }

    // What the rewrite changed and what the element blocks hold, in deck order,
    // repeats grouped: one line each.
    QStringList log() const { return m_log; }
    // The lines of log() on what the rewrite leaves as it is although the
    // importer will not read it as the survey does: a header without a count, a
    // count above 0 that the records do not match.
    QStringList notes() const { return m_notes; }
    // "2 keyword lines and 1 element count changed", "..., 3 comment lines inside blocks left out";
    // "no line changed, the deck is in the importer's dialect".
    QString changes() const;
    qint64 keywordLinesChanged() const { return m_keywordEdits; }
    qint64 elementCountsChanged() const { return m_countEdits; }
    qint64 linesLeftOut() const { return m_linesLeftOut; }

    QString errorString() const { return m_error; }
    // errno or EDeckFile::NotRegular when the deck cannot be opened as a deck; else 0.
    int deckError() const { return m_deckError; }

    // For tests: the survey's spans at most (see EDeckSurvey::setSpans).
    void setSurveySpans(int spans) { m_surveySpans = spans; }

private:
    bool surveyDeck();
    bool fail(const QString &error);
    bool isCancelled() const;

    QString m_deckName;
    const std::atomic<bool> *m_cancelFlag;
    QStringList m_log;
    QStringList m_notes;
    qint64 m_keywordEdits = 0;
    qint64 m_countEdits = 0;
    qint64 m_linesLeftOut = 0;
    QString m_error;
    int m_deckError = 0;
    int m_surveySpans = 0;
    std::shared_ptr<const EDeckEdits> m_edits;
};

#endif // EDECKREWRITER_H
