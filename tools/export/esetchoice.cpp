/*
 * Decides which sets of a deck become grid arrays, as one mode plus a list of names that only the
 * named mode fills. parse() sets the choice from text, chosen() applies it to a deck's sets by
 * position, and missing() reports names that matched nothing.
 */
#include "esetchoice.h"

#include <QSet>

ESetChoice ESetChoice::all()
{
    ESetChoice choice;
    choice.m_mode = Mode::All;
    return choice;
}

ESetChoice ESetChoice::none()
{
    ESetChoice choice;
    choice.m_mode = Mode::None;
    return choice;
}

ESetChoice ESetChoice::named(const QList<QByteArray> &names)
{
    ESetChoice choice;
    choice.m_mode = Mode::Named;
    choice.m_names = names;
    return choice;
}

bool ESetChoice::parse(const QString &text)
{
    // The keywords count only as the whole text: "all,grain1" asks for two sets by name.
    if (text == QLatin1String("all")) {
        *this = all();
        return true;
    }
    if (text == QLatin1String("none")) {
        *this = none();
        return true;
    }
    QList<QByteArray> names;
    for (const QString &name : text.split(QLatin1Char(','))) {
        // Both "a,,b" and an empty text give an empty part and are refused before *this is
        // touched.
        if (name.isEmpty())
            return false;
        names << name.toUtf8();
    }
    *this = named(names);
    return true;
}

std::vector<bool> ESetChoice::chosen(const std::vector<EMesh::Set> &sets) const
{
    std::vector<bool> chosen(sets.size(), false);
    const QSet<QByteArray> names(m_names.begin(), m_names.end());
    int taken = 0;
    for (size_t s = 0; s < sets.size(); ++s) {
        if (sets[s].hasSides())
            continue;
        switch (m_mode) {
        // The counter moves only for sets without sides, so a face set among the first 64 does not
        // use up a place.
        case Mode::First: chosen[s] = taken++ < DefaultSets; break;
        case Mode::All: chosen[s] = true; break;
        case Mode::None: break;
        case Mode::Named: chosen[s] = names.contains(sets[s].name); break;
        }
    }
    return chosen;
}

QList<QByteArray> ESetChoice::missing(const std::vector<EMesh::Set> &sets) const
{
    QSet<QByteArray> present;
    // Sets with sides count as present, so naming a face set is not reported as missing although
    // chosen() leaves it out.
    for (const EMesh::Set &set : sets)
        present.insert(set.name);
    QList<QByteArray> missing;
    for (const QByteArray &name : m_names) {
        if (!present.contains(name) && !missing.contains(name))
            missing << name;
    }
    return missing;
}
