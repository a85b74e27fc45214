#ifndef EDECKREWRITER_H
#define EDECKREWRITER_H

#include <QString>

#include <atomic>
#include <functional>

// Writes a deck as a pre-processor writes it (keyword lines in lower case,
// element block headers that give 0 as the count) in the dialect the importer
// reads: each keyword line alone on its line apart from blanks and tabs becomes
// the upper-case keyword with the line's own line end, and each element block
// header gets in its first field the number of records that follow it. Every
// other byte is copied as it is, so a deck that the importer reads as it
// stands comes out identical.
class EDeckRewriter
{
public:
    // Stops between lines once the flag is set.
    EDeckRewriter(const QString &deckName, const QString &outputName, const std::atomic<bool> *cancelled);

    // Hands each change and each element block's records to `report`, one line
    // each, in deck order. False when the deck could not be read, the output not
    // written, or on cancel; the output file is then left as it was.
    bool rewrite(const std::function<void(const QString &)> &report);
    QString errorString() const { return error; }
    bool deckUnreadable() const { return unreadable; }

private:
    QString deckName;
    QString outputName;
    const std::atomic<bool> *cancelFlag;
    QString error;
    bool unreadable = false;
};

#endif // EDECKREWRITER_H
