#ifndef EIMPORTACCOUNT_H
#define EIMPORTACCOUNT_H

#include <QString>
#include <QStringList>

#include <atomic>
#include <map>

class EProject;
class EProjectNodeStore;

// What an import left out or found amiss, as both hosts account for it after
// the import: the element records passed over, by type; the elements that name
// nodes not in the project; the node IDs that occur more than once. After a
// failure, a note on the block whose records ran out before its header's count.
class EImportAccount
{
public:
    // Stops between records once the flag is set (null: never).
    explicit EImportAccount(const std::atomic<bool> *cancelFlag = nullptr);

    // Looks through the project's records for elements that name missing nodes
    // and for repeated node IDs, on a few threads for millions of records.
    void checkProject(const EProject &project);
    // Reads the deck again as the importer read it, to count the element records
    // it passed over by type; false when the deck cannot be read or the flag
    // stopped it. `announced` and `stored`: the counts of the import.
    bool countPassedOver(const QString &deckName, qint64 announced, qint64 stored);

    qint64 passedOver() const { return m_passedOver; }
    qint64 elementRecords() const { return m_elementRecords; }
    // Type, records; empty when the types were not counted.
    const std::map<int, qint64> &passedOverByType() const { return m_passedOverByType; }
    qint64 elementsNamingMissingNodes() const { return m_missingElements; }
    quint32 firstElementNamingAMissingNode() const { return m_firstMissingElement; }
    int firstMissingNode() const { return m_firstMissingNode; }
    qint64 repeatedNodeIds() const { return m_repeatedIds; }
    quint32 firstRepeatedNodeId() const { return m_firstRepeatedId; }

    // The account's lines for the user, one per finding; none for a clean import.
    QStringList lines() const;

    // After a format error at row:column where the deck plainly holds no more
    // records of the block being read (a line that is no record, a keyword line,
    // the end of the file), the note on the block's header:
    // "deck.marc:90: note: this COORDINATES block announced 34 nodes; 33 were read".
    // Empty otherwise.
    QString blockNote(const QString &deckName, qint64 row, qint64 column) const;

private:
    void countRepeatedIds(const EProjectNodeStore &nodes);

    const std::atomic<bool> *m_cancelFlag;
    qint64 m_passedOver = 0;
    qint64 m_elementRecords = 0;
    std::map<int, qint64> m_passedOverByType;
    qint64 m_missingElements = 0;
    quint32 m_firstMissingElement = 0;
    int m_firstMissingNode = 0;
    qint64 m_repeatedIds = 0;
    quint32 m_firstRepeatedId = 0;
};

#endif // EIMPORTACCOUNT_H
