#ifndef EACCOUNTLINES_H
#define EACCOUNTLINES_H

#include <enodeindex.h>

#include <QString>

#include <algorithm>
#include <vector>

// What every path accounts for alike, the import's account and the whole mesh's:
// the IDs that occur more than once and the records of more nodes than their
// type takes, found and said once.
class EAccountLines
{
public:
    struct Repeats {
        qint64 ids = 0;    // IDs that occur more than once
        qint64 first = -1; // the one whose second place comes first, or -1
    };
    // The repeated IDs among `count`, idOf(i) the ID at place i (as the deck
    // gives them). One pass where they increase, a second over a table of bits
    // where they are dense and none repeats; else the places sorted.
    template <typename IdOf>
    static Repeats repeats(qint64 count, const IdOf &idOf);

    // "1 node ID occurs more than once: 3", "3 element IDs occur more than once;
    // the first: 5"; empty for none. `what`: "node" or "element".
    static QString repeatedIds(const char *what, const Repeats &repeats);
    // "1 element record holds more nodes than its type takes: element 7; the
    // fields past them were passed over"; empty for none.
    static QString longRecords(qint64 count, qint64 firstId);
    // A count and its noun: "1 node", "2 nodes".
    static QString counted(qint64 count, const char *singular, const char *plural);
    // The "first one and N more" of grouped lines: " (and 2 more lines like it)",
    // empty for none more.
    static QString andMore(qint64 more, const QString &singular, const QString &plural);
};

template <typename IdOf>
EAccountLines::Repeats EAccountLines::repeats(qint64 count, const IdOf &idOf)
{
    // Strictly increasing IDs, as decks mostly number them, repeat none.
    qint64 maxId = -1;
    bool increasing = true;
    for (qint64 i = 0; i < count; ++i) {
        const qint64 id = idOf(i);
        increasing = increasing && id > maxId;
        maxId = std::max(maxId, id);
    }
    if (increasing)
        return Repeats();
    if (ENodeIndex::isDense(maxId, count)) {
        std::vector<quint64> bits(size_t(maxId / 64 + 1), 0);
        bool repeated = false;
        for (qint64 i = 0; i < count; ++i) {
            const qint64 id = idOf(i);
            if (id < 0)
                continue;
            quint64 &word = bits[size_t(id / 64)];
            const quint64 bit = quint64(1) << (id % 64);
            repeated |= (word & bit) != 0;
            word |= bit;
        }
        if (!repeated)
            return Repeats();
    }
    // Rare: the IDs with their places, sorted. An ID's second place is where
    // the deck repeats it; the first of those is the first repeat.
    struct Place {
        qint64 id;
        qint64 index;
    };
    std::vector<Place> places;
    places.reserve(size_t(count));
    for (qint64 i = 0; i < count; ++i)
        places.push_back(Place{qint64(idOf(i)), i});
    std::sort(places.begin(), places.end(),
              [](const Place &a, const Place &b) { return a.id != b.id ? a.id < b.id : a.index < b.index; });
    Repeats found;
    qint64 firstRepeat = -1;
    for (size_t i = 1; i < places.size(); ++i) {
        if (places[i].id != places[i - 1].id || (i >= 2 && places[i - 2].id == places[i].id))
            continue;
        ++found.ids;
        if (firstRepeat < 0 || places[i].index < firstRepeat) {
            firstRepeat = places[i].index;
            found.first = places[i].id;
        }
    }
    return found;
}

#endif // EACCOUNTLINES_H
