#ifndef EIMPORTACCOUNT_H
#define EIMPORTACCOUNT_H

#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>

class EAccountFollower;
class EProject;
class EProjectNodeStore;

// What an import left out or found amiss, as both hosts account for it after
// the import: the element records passed over, by type; the elements that name
// nodes not in the project; the node and the element IDs that occur more than
// once; the tetrahedra whose records hold more nodes than the importer took;
// the records after a header's count, which the importer leaves out.
// After a failure, a note on the block whose records ran out before its
// header's count. The whole mesh's account says the same in the same words
// (EAccountLines).
class EImportAccount
{
public:
    // Stops between records once the flag is set (null: never).
    explicit EImportAccount(const std::atomic<bool> *cancelFlag = nullptr);
    ~EImportAccount();
    EImportAccount(EImportAccount &&) = default;
    EImportAccount &operator=(EImportAccount &&) = default;

    // Whether following an import pays (follow) for a deck of this size here.
    static bool followingPays(qint64 deckBytes);
    // Looks through the project's records as an import fills its stores, on a
    // thread of its own (EAccountFollower), until checkProject (or the end of
    // the account, where the import fails); called on the importing thread
    // before the import.
    void follow(EProject &project);
    // Looks through the project's records for elements that name missing nodes
    // and for repeated node IDs, on a few threads for millions of records; after
    // follow() only through what the follower did not.
    void checkProject(const EProject &project);
    // Walks the deck again as the importer read it (EDeckWalk, Importer), to count
    // the element records it passed over by type, the tetrahedra of more nodes
    // than it took and the records after a header's count, when records were
    // passed over, or with `everyRecord` always;
    // false when the deck cannot be read or the flag stopped it. `announced` and
    // `stored`: the counts of the import.
    bool countPassedOver(const QString &deckName, qint64 announced, qint64 stored, bool everyRecord = false);

    qint64 passedOver() const { return m_passedOver; }
    qint64 elementRecords() const { return m_elementRecords; }
    // Type, records; empty when the types were not counted.
    const std::map<int, qint64> &passedOverByType() const { return m_passedOverByType; }
    qint64 elementsNamingMissingNodes() const { return m_missingElements; }
    quint32 firstElementNamingAMissingNode() const { return m_firstMissingElement; }
    int firstMissingNode() const { return m_firstMissingNode; }
    qint64 repeatedNodeIds() const { return m_repeatedIds; }
    quint32 firstRepeatedNodeId() const { return m_firstRepeatedId; }
    qint64 repeatedElementIds() const { return m_repeatedElementIds; }
    quint32 firstRepeatedElementId() const { return m_firstRepeatedElementId; }
    // Stored tetrahedra whose records hold more nodes than the four taken (found
    // by countPassedOver's walk).
    qint64 longRecords() const { return m_longRecords; }

    // The account's lines for the user, one per finding; none for a clean import.
    QStringList lines() const;

    // After a format error at row:column where the deck plainly holds no more
    // records of the block being read (a line that is no record, a keyword line,
    // the end of the file): what the hosts say of it. Empty otherwise.
    struct BlockEnd {
        // The note on the block's header, in the words of every path
        // (EDeckWalk::countText): "deck.marc:90: note: the COORDINATES block
        // announces 34 nodes; 33 follow" (", then the file ends").
        QString note;
        // Where the file ended inside the block, the error that stands for the
        // importer's, whose row the file does not have, at lastRow: "the file ends
        // inside the COORDINATES block of line 153"; else empty.
        QString fileEnd;
        qint64 lastRow = 0; // the file's last row, when it ended inside the block
        // A `$` comment or blank line ended the block for the importer: the
        // pre-processor route leaves such lines out, and the note says so.
        bool passedLineEnds = false;
    };
    BlockEnd blockEnd(const QString &deckName, qint64 row, qint64 column) const;
    QString blockNote(const QString &deckName, qint64 row, qint64 column) const
    {
        return blockEnd(deckName, row, column).note;
    }

private:
    void countRepeatedElementIds(const EProject &project);

    const std::atomic<bool> *m_cancelFlag;
    std::unique_ptr<EAccountFollower> m_follower;
    qint64 m_passedOver = 0;
    qint64 m_elementRecords = 0;
    std::map<int, qint64> m_passedOverByType;
    qint64 m_missingElements = 0;
    quint32 m_firstMissingElement = 0;
    int m_firstMissingNode = 0;
    qint64 m_repeatedIds = 0;
    quint32 m_firstRepeatedId = 0;
    qint64 m_repeatedElementIds = 0;
    quint32 m_firstRepeatedElementId = 0;
    qint64 m_longRecords = 0;
    int m_firstLongRecord = 0;
    QStringList m_countNotes; // records past a header's count, in the mesh's words (EDeckWalk::countNote)
};

#endif // EIMPORTACCOUNT_H
