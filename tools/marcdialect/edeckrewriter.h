#ifndef EDECKREWRITER_H
#define EDECKREWRITER_H

#include <QString>
#include <QStringList>

#include <atomic>

class EOutputFile;

// Writes a deck as a pre-processor writes it (keyword lines in any letter case,
// element block headers that give 0 as the count) in the dialect the importer
// reads: each keyword line alone on its line apart from blanks and tabs becomes
// the upper-case keyword with the line's own line end, and each element block
// header gets in its first field the number of records that follow it. Every
// other byte is copied as it is (by the kernel, where it can), so a deck that
// the importer reads as it stands comes out identical, and the rows of the
// copy are the rows of the deck.
class EDeckRewriter
{
public:
    // Stops within a fraction of a second once the flag is set.
    EDeckRewriter(const QString &deckName, const std::atomic<bool> *cancelled);

    // Writes the deck into `output`, which the caller has opened, and commits it.
    // False when the deck could not be read (deckError()), the output not
    // written, or on cancel; the output is then not committed.
    bool rewrite(EOutputFile &output);

    // What the rewrite changed and what the element blocks hold, in deck order,
    // repeats grouped: one line each.
    QStringList log() const { return m_log; }
    // "2 keyword lines and 1 element count changed"
    QString changes() const;
    qint64 keywordLinesChanged() const { return m_keywordEdits; }
    qint64 elementCountsChanged() const { return m_countEdits; }

    QString errorString() const { return m_error; }

    // After how many records of a deck's first large element block the bytes
    // after its header are copied while the survey goes on (0: never). For
    // tests: the copy is the same either way.
    void setSpeculateAfter(qint64 records) { m_speculateAfter = records; }
    // Whether the last rewrite kept bytes copied while the survey went on.
    bool copiedDuringSurvey() const { return m_copiedDuringSurvey; }
    // errno or EDeckFile::NotRegular when the deck cannot be opened as a deck; else 0.
    int deckError() const { return m_deckError; }

private:
    bool rewriteInto(EOutputFile &output);
    bool fail(const QString &error);

    QString m_deckName;
    const std::atomic<bool> *m_cancelFlag;
    QStringList m_log;
    qint64 m_keywordEdits = 0;
    qint64 m_countEdits = 0;
    QString m_error;
    int m_deckError = 0;
    qint64 m_speculateAfter = 1 << 14;
    bool m_copiedDuringSurvey = false;
};

#endif // EDECKREWRITER_H
