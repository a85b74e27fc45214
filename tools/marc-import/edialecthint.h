#ifndef EDIALECTHINT_H
#define EDIALECTHINT_H

#include <QString>

// Looks through a deck whose import stored no nodes or no elements for the
// dialect that the importer does not read: keyword lines in another letter case
// (as most pre-processors write them), and element blocks whose header gives
// the count 0 in its first field with element lines after it.
class EDialectHint
{
public:
    explicit EDialectHint(const QString &fileName);

    // One line for the user, or empty when the deck shows neither.
    QString text(bool noNodes, bool noElements) const;

private:
    QString deckName;
};

#endif // EDIALECTHINT_H
