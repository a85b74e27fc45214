#ifndef MARCIMPORTTEST_H
#define MARCIMPORTTEST_H

// What the tests of marc-import's files share: the tool's run (toolrun.h), the
// sample decks and a few decks of their own.
#include <namedcase.h>
#include <toolrun.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

using toolrun::entriesOf;
using toolrun::filled;
using toolrun::lastLine;
using toolrun::readFile;
using toolrun::Result;
using toolrun::runTool;
using toolrun::Tool;
using toolrun::writeFile;

inline const QString Examples = QStringLiteral(EXAMPLES_DIR);

// One tetrahedron (type 134) and one brick (type 7), which the importer passes over.
inline const QByteArray GoodDeck = R"(title
COORDINATES
3 4
1 0 0 0
2 1 0 0
3 0 1 0
4 0 0 1
CONNECTIVITY
2
1 134 1 2 3 4
2 7 1 2 3 4 1 2 3 4
)";

// A deck of enough nodes that every output is larger than 64 KiB.
inline QByteArray nodesDeck(int nodes)
{
    QByteArray deck = "COORDINATES\n3 " + QByteArray::number(nodes) + "\n";
    for (int id = 1; id <= nodes; ++id)
        deck += QByteArray::number(id) + " " + QByteArray::number(id) + ".5 2.25 3.125\n";
    return deck + "CONNECTIVITY\n1\n1 134 1 2 3 4\n";
}

#endif
