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
    explicit EDialectHint(const QString &fileName);

    // The lines for the user, or none when the deck shows no cause.
    QStringList lines(bool noNodes, bool noElements) const;

    // The command that writes the deck in the importer's dialect.
    static QString rewriteCommand(const QString &deckName);

private:
    QString deckName;
};

#endif // EDIALECTHINT_H
