#ifndef ECONSOLEREPORTER_H
#define ECONSOLEREPORTER_H

#include <eimportreporter.h>
#include <ethreadfanout.h>

#include <QString>

#include <condition_variable>
#include <memory>
#include <thread>

class EScanWatch;

// Shows an importer's status texts and counts on stderr as they come, so that
// a long import can be watched; quiet, it shows nothing.
//
// Not on a terminal, each text and count is one line, as a log keeps them. On
// a terminal, a run of blocks of one kind is one line ("Importing element data
// ... (83 blocks, 990 records)"), and while a deck is read the last line shows
// the block being read and how far the reading got, updated in place at most
// ten times a second and cleared before the next line is written.
class EConsoleReporter : public EImportReporter
{
public:
    explicit EConsoleReporter(bool quiet);
    ~EConsoleReporter() override;
    EConsoleReporter(const EConsoleReporter &) = delete;
    EConsoleReporter &operator=(const EConsoleReporter &) = delete;

    void statusText(EDataConvertor *convertor, const QString &text) override;
    void dataItemInfo(EDataConvertor *convertor, const QString &label, int count) override;

    // The progress line of a pass over a file of `fileSize` bytes (0: not
    // known), from the bytes that `watch` counts; on a terminal only, and never
    // quiet. `label` names the pass on the line where no status text does
    // ("Writing x.vtk  ... "); a pass with a label and no watch shows its
    // seconds. Ended by stopProgress() or by the next startProgress().
    void startProgress(const EScanWatch *watch, qint64 fileSize, const QString &label = QString());
    void stopProgress();

    // The label of the progress line of a pass that writes `fileName` ("-": stdout).
    static QString writingText(const QString &fileName);

    // Writes one line to stderr, unbuffered, in the local 8-bit encoding, after
    // what a reporter on the terminal holds back.
    static void printLine(const QString &text);

private:
    // Everything below is guarded by the output's one mutex.
    void flushGroup();
    void clearLiveLine();
    void drawLiveLine();
    void showProgress();

    bool m_quiet;
    bool m_terminal;
    // The run of blocks of one status text not yet written as a line.
    QString m_groupText;
    QString m_groupLabel;
    int m_groupBlocks = 0;
    qint64 m_groupRecords = 0;
    bool m_groupCounted = false; // the last block of the run has reported its count
    bool m_liveShown = false;    // the live line stands on the terminal

    const EScanWatch *m_watch = nullptr;
    qint64 m_fileSize = 0;
    QString m_label;
    qint64 m_startNs = 0;
    bool m_stopping = false;
    std::condition_variable m_wake;
    EThreadFanOut::Thread m_progress;
};

#endif // ECONSOLEREPORTER_H
