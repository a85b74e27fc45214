#ifndef EDIALECTHINT_H
#define EDIALECTHINT_H

#include <QString>
#include <QStringList>

// Says why an import stored no nodes or no elements, one line for each cause
// found in the deck: no keyword line at all, keyword lines in another letter
// case, with a NUL or a carriage return inside or other bytes before them, a
// block header that gives the count 0, lone "\r" line ends. Where the rewrite
// mends the deck, the last line names the command to run.
class EDialectHint
{
public:
    // `routeWords`: how the host tells the route to a pre-processor's deck,
    // after "to import the deck, " ("run: marc-import --pre-processor d.dat").
    EDialectHint(const QString &fileName, const QString &routeWords);

    // The lines for the user, or none when the deck shows no cause.
    QStringList lines(bool noNodes, bool noElements) const;

    // The hint on a deck of lone "\r" line ends, which every reader reads as one line.
    static QString carriageReturnHint();
    // The hint on a deck without a keyword line in any letter case.
    static QString noKeywordHint();

    // The command that imports the deck through a private rewrite into the
    // importer's dialect, as a line to paste into a POSIX shell.
    static QString preProcessorCommand(const QString &programName, const QString &deckName);
    // A word as a POSIX shell reads it back: as it is when it holds only
    // characters that the shell takes literally, else in single quotes.
    static QString shellQuoted(const QString &word);

    // What the first KiB of a file shows it to be.
    enum class Content { Text, Gzip, Binary, Empty, Unreadable };
    static Content content(const QString &fileName);
    // Why a file that opens is no deck to import ("deck.marc is compressed
    // with gzip: decompress it first", "deck.marc holds no line to read"), or
    // empty for text.
    static QString contentError(const QString &fileName);

private:
    QString m_deckName;
    QString m_routeWords;
};

#endif // EDIALECTHINT_H
