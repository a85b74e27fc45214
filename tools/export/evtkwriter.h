#ifndef EVTKWRITER_H
#define EVTKWRITER_H

#include <QString>

#include <atomic>

class EProject;

// Writes a project's nodes and bricks as a VTK legacy ASCII unstructured grid:
// the nodes as points in store order, each brick as a tetrahedron of its four
// distinct corners (slots 0, 1, 2 and 4), node and element IDs as point and
// cell data `node_id` and `element_id`. The file appears only when complete.
class EVtkWriter
{
public:
    // Stops between records once the flag is set.
    EVtkWriter(const QString &fileName, const std::atomic<bool> *cancelled);

    // False when the file could not be written, a brick names a node that the
    // project does not hold (errorString() says why), or on cancel; then the
    // file named is left as it was.
    bool write(const EProject &project, const QString &title);
    QString errorString() const { return error; }
    // The size of the file written.
    qint64 bytesWritten() const { return writtenBytes; }

private:
    QString outputName;
    const std::atomic<bool> *cancelFlag;
    QString error;
    qint64 writtenBytes = 0;
};

#endif // EVTKWRITER_H
