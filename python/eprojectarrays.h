#ifndef EPROJECTARRAYS_H
#define EPROJECTARRAYS_H

#include <QString>
#include <QtGlobal>

#include <memory>

class EProject;

// A project's records as columns, one array per field, for NumPy: the stores
// keep records in chunks, so each field is gathered once into an array of its
// own, which the caller then owns. Gathering runs on several threads.
class EProjectArrays
{
public:
    explicit EProjectArrays(const EProject &project);

    qint64 nodeCount() const { return nodes; }
    qint64 brickCount() const { return bricks; }

    // The raw records, field by field; each call hands over a new array.
    std::unique_ptr<quint32[]> nodeIds() const;
    std::unique_ptr<quint8[]> nodeFlags() const;
    std::unique_ptr<double[]> points() const; // x y z per node, bit for bit
    std::unique_ptr<quint32[]> elementIds() const;
    std::unique_ptr<quint8[]> elementFlags() const;
    std::unique_ptr<qint32[]> typeCodes() const;
    std::unique_ptr<qint32[]> nodeSlots() const; // 8 node IDs per brick

    // Each brick's corners (slots 0, 1, 2 and 4) as point indices, 4 per brick;
    // null when a corner names a node ID not in the project, with the message
    // naming the first such brick and node.
    std::unique_ptr<qint64[]> tetraCells(QString *error) const;

private:
    const EProject &source;
    qint64 nodes;
    qint64 bricks;
};

#endif // EPROJECTARRAYS_H
