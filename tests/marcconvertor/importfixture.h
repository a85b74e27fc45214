/*
 * Support for import tests: builds expected node, brick and log values, and reads the stored ones
 * back out of a project in the same plain form. A test writes a deck to a temporary directory, has
 * it imported, then compares the vectors from the project's stores with hand-built records.
 * Equality is exact and follows store order; the stream operators make a mismatch readable in the
 * test output.
 */
#ifndef IMPORTFIXTURE_H
#define IMPORTFIXTURE_H

#include <ebrick8element.h>
#include <ebrick8elementstore.h>
#include <eimportlog.h>
#include <eproject.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <cstring>
#include <ostream>
#include <vector>

// What the host sees of one node or brick: the record's fields, exactly.
struct NodeRecord {
    quint32 word; // id in bits 0-30, flag in bit 31
    double x, y, z;
    // Coordinates are compared by bit pattern, so 0.0 and -0.0 differ, while a NaN equals another
    // with identical bits.
    bool operator==(const NodeRecord &o) const
    {
        return word == o.word && std::memcmp(&x, &o.x, sizeof x) == 0 && std::memcmp(&y, &o.y, sizeof y) == 0
               && std::memcmp(&z, &o.z, sizeof z) == 0;
    }
};

struct BrickRecord {
    quint32 word;
    int typeCode;
    int nodeSlots[8];
    bool operator==(const BrickRecord &o) const
    {
        return word == o.word && typeCode == o.typeCode && std::memcmp(nodeSlots, o.nodeSlots, sizeof nodeSlots) == 0;
    }
};

inline std::ostream &operator<<(std::ostream &out, const NodeRecord &n)
{
    return out << "N{0x" << std::hex << n.word << std::dec << ", " << n.x << ", " << n.y << ", " << n.z << "}";
}

inline std::ostream &operator<<(std::ostream &out, const BrickRecord &b)
{
    // Switching back to decimal matters here: the type code and slots that follow are integers and
    // would otherwise print in hex.
    out << "E{0x" << std::hex << b.word << std::dec << ", " << b.typeCode;
    for (int s : b.nodeSlots)
        out << ", " << s;
    return out << "}";
}

inline std::ostream &operator<<(std::ostream &out, const EImportLog::Entry &e)
{
    return out << (e.kind == EImportLog::Entry::StatusText ? "status \"" : "item \"") << e.text.toStdString() << "\" "
               << e.count;
}

// Readable QString values in failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

// Bit 31 is set whatever the caller passes, so id 5 becomes 0x80000005.
inline NodeRecord node(quint32 id, double x, double y, double z)
{
    return NodeRecord{0x80000000u | (id & 0x7FFFFFFFu), x, y, z};
}

// Spreads four corners over eight slots by repetition: corners 1, 2, 3, 4 give 1, 2, 3, 3, 4, 4,
// 4, 4. Slot order counts in the comparison.
inline BrickRecord tet(quint32 id, int a, int b, int c, int d)
{
    return BrickRecord{0x80000000u | (id & 0x7FFFFFFFu), 80600, {a, b, c, c, d, d, d, d}};
}

// Reads the raw word lying one pointer width into the object, which is byte 8 on a 64-bit build.
// This depends on the record's memory layout; a member placed ahead of the word would shift it.
inline quint32 idWord(const void *record)
{
    quint32 word = 0;
    std::memcpy(&word, static_cast<const char *>(record) + sizeof(void *), sizeof word);
    return word;
}

inline std::vector<NodeRecord> storedNodes(const EProject &project)
{
    std::vector<NodeRecord> result;
    for (qint64 i = 0; i < project.nodeStore.count(); ++i) {
        const EProjectNode &n = project.nodeStore.at(i);
        result.push_back(NodeRecord{idWord(&n), n.x, n.y, n.z});
    }
    return result;
}

inline std::vector<BrickRecord> storedBricks(const EProject &project)
{
    std::vector<BrickRecord> result;
    const EProjectElementStore *store = project.elementManager.manager(EBrick8Element::Kind);
    // A null store, when the manager has none for this kind, yields an empty vector.
    for (qint64 i = 0; store && i < store->count(); ++i) {
        const EProjectElement &e = store->at(i);
        BrickRecord b{idWord(&e), e.typeCode, {}};
        for (int s = 0; s < 8; ++s)
            b.nodeSlots[s] = e.node(s);
        result.push_back(b);
    }
    return result;
}

inline EImportLog::Entry status(const char *text)
{
    return {EImportLog::Entry::StatusText, QString::fromLatin1(text), 0};
}

inline EImportLog::Entry item(const char *label, int count)
{
    return {EImportLog::Entry::DataItemInfo, QString::fromLatin1(label), count};
}

inline const EImportLog::Entry NodeStatus = status("Importing node data  ... ");
inline const EImportLog::Entry ElementStatus = status("Importing element data  ... ");

// Writes small decks into a temporary directory.
class DeckFiles
{
public:
    // Bytes go out untranslated, and reusing a name replaces the earlier deck. A failed write
    // marks the test failed but still returns the path.
    QString write(const QByteArray &text, const QString &name = QStringLiteral("deck.marc"))
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            ADD_FAILURE() << "cannot write " << path.toStdString();
        return path;
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    // Deletes the directory on destruction, so returned paths are usable only while this object
    // lives.
    QTemporaryDir m_dir;
};

#endif // IMPORTFIXTURE_H
