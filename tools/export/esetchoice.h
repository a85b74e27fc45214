#ifndef ESETCHOICE_H
#define ESETCHOICE_H

#include "emesh.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

// Which of a deck's element and node sets a VTK grid carries as arrays: by
// default the first 64 in the deck's order (a polycrystal of a thousand grain
// sets would make a file a thousand bytes a cell), or all, none, or those named.
class ESetChoice
{
public:
    static constexpr int DefaultSets = 64;

    // The first DefaultSets.
    ESetChoice() = default;
    static ESetChoice all();
    static ESetChoice none();
    // The sets of these names, of whichever kind.
    static ESetChoice named(const QList<QByteArray> &names);
    // The value of --sets: "all", "none", or names separated by commas; false
    // (with the choice unchanged) for an empty name.
    bool parse(const QString &text);

    bool isFirst() const { return m_mode == Mode::First; }
    bool isNone() const { return m_mode == Mode::None; }
    // For each set of `sets`, whether it is chosen. Face and edge sets are never
    // arrays of a VTK grid: they are never chosen.
    std::vector<bool> chosen(const std::vector<EMesh::Set> &sets) const;
    // The names chosen that no set of `sets` has, in the order given.
    QList<QByteArray> missing(const std::vector<EMesh::Set> &sets) const;

private:
    enum class Mode { First, All, None, Named };
    Mode m_mode = Mode::First;
    QList<QByteArray> m_names;
};

#endif // ESETCHOICE_H
