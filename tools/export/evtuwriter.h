#ifndef EVTUWRITER_H
#define EVTUWRITER_H

#include <QString>

#include <atomic>

class EScanWatch;
struct EVtkGrid;

// Writes a grid as a VTK XML unstructured grid (.vtu) with binary appended data,
// raw or zlib-compressed: the same points, cells, `node_id`, `element_id` and
// `marc_type` as the legacy file of EVtkWriter, in a form that viewers load
// without parsing text. The file appears only when complete.
class EVtuWriter
{
public:
    enum Compression { Raw, Zlib };

    // Stops between blocks of records once the flag is set.
    EVtuWriter(const QString &fileName, Compression compression, const std::atomic<bool> *cancelled);

    // False when the file could not be written (errorString() says why) or on
    // cancel; then the file named is left as it was.
    bool write(const EVtkGrid &grid);
    QString errorString() const { return m_error; }
    // Counts the bytes written into `watch` as they go, for a progress line.
    void setProgress(EScanWatch *watch) { m_progress = watch; }
    // The size of the file written.
    qint64 bytesWritten() const { return m_writtenBytes; }

private:
    QString m_outputName;
    Compression m_compression;
    const std::atomic<bool> *m_cancelFlag;
    QString m_error;
    qint64 m_writtenBytes = 0;
    EScanWatch *m_progress = nullptr;
};

#endif // EVTUWRITER_H
