#ifndef EVTKWRITER_H
#define EVTKWRITER_H

#include <QString>

#include <atomic>

class EScanWatch;
struct EVtkGrid;

// Writes a grid as a VTK legacy ASCII unstructured grid: its points, its cells
// block after block, node and element IDs as point and cell data `node_id` and
// `element_id`, and Marc types as `marc_type` where the grid carries them. The
// file appears only when complete.
class EVtkWriter
{
public:
    // Stops between records once the flag is set.
    EVtkWriter(const QString &fileName, const std::atomic<bool> *cancelled);

    // False when the file could not be written (errorString() says why) or on
    // cancel; then the file named is left as it was.
    bool write(const EVtkGrid &grid, const QString &title);
    QString errorString() const { return m_error; }
    // Counts the bytes written into `watch` as they go, for a progress line.
    void setProgress(EScanWatch *watch) { m_progress = watch; }
    // The size of the file written.
    qint64 bytesWritten() const { return m_writtenBytes; }

private:
    QString m_outputName;
    const std::atomic<bool> *m_cancelFlag;
    QString m_error;
    qint64 m_writtenBytes = 0;
    EScanWatch *m_progress = nullptr;
};

#endif // EVTKWRITER_H
