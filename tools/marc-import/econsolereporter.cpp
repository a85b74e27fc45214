#include "econsolereporter.h"

#include <decodestring.h>
#include <escanwatch.h>
#include <ethreadfanout.h>

#include <QByteArray>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// One writer to stderr at a time: the importing thread and the progress line's.
std::mutex outputMutex;
// The reporter that holds back lines on the terminal, if any.
EConsoleReporter *terminalReporter = nullptr;

constexpr auto ProgressInterval = std::chrono::milliseconds(100);

void writeBytes(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void writeLine(const QString &text)
{
    // File names in the text come out as the bytes the user gave.
    writeBytes(localBytes(text) + '\n');
}

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Columns a live line may take: one less than the terminal's, so that it never wraps.
int terminalColumns()
{
    struct winsize size = {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
        return size.ws_col - 1;
    return 79;
}

} // namespace

EConsoleReporter::EConsoleReporter(bool quiet) : m_quiet(quiet), m_terminal(!quiet && ::isatty(STDERR_FILENO) == 1)
{
    if (m_terminal) {
        const std::lock_guard<std::mutex> lock(outputMutex);
        terminalReporter = this;
    }
}

EConsoleReporter::~EConsoleReporter()
{
    stopProgress();
    const std::lock_guard<std::mutex> lock(outputMutex);
    if (terminalReporter == this) {
        clearLiveLine();
        flushGroup();
        terminalReporter = nullptr;
    }
}

void EConsoleReporter::statusText(EDataConvertor *convertor, const QString &text)
{
    Q_UNUSED(convertor);
    if (m_quiet)
        return;
    if (!m_terminal) {
        printLine(text);
        return;
    }
    const std::lock_guard<std::mutex> lock(outputMutex);
    // The next block of a run: one more in the group's line.
    if (m_groupBlocks > 0 && m_groupCounted && text == m_groupText) {
        ++m_groupBlocks;
        m_groupCounted = false;
    } else {
        clearLiveLine();
        flushGroup();
        m_groupText = text;
        m_groupBlocks = 1;
        m_groupRecords = 0;
        m_groupCounted = false;
    }
    // Drawn by the progress line's thread, at most ten times a second.
}

void EConsoleReporter::dataItemInfo(EDataConvertor *convertor, const QString &label, int count)
{
    Q_UNUSED(convertor);
    if (m_quiet)
        return;
    const QString line = QStringLiteral("%1: %2").arg(label).arg(count);
    if (!m_terminal) {
        printLine(line);
        return;
    }
    const std::lock_guard<std::mutex> lock(outputMutex);
    if (m_groupBlocks > 0 && !m_groupCounted && (m_groupBlocks == 1 || label == m_groupLabel)) {
        m_groupLabel = label;
        m_groupRecords += count;
        m_groupCounted = true;
        return;
    }
    // A count of no status text of its own.
    clearLiveLine();
    flushGroup();
    writeLine(line);
}

void EConsoleReporter::flushGroup()
{
    if (m_groupBlocks == 0)
        return;
    if (m_groupBlocks == 1) {
        // One block shows as it does in a log.
        writeLine(m_groupText);
        if (m_groupCounted)
            writeLine(QStringLiteral("%1: %2").arg(m_groupLabel).arg(m_groupRecords));
    } else {
        writeLine(QStringLiteral("%1(%2 blocks, %3 records)").arg(m_groupText).arg(m_groupBlocks).arg(m_groupRecords));
    }
    m_groupBlocks = 0;
    m_groupText.clear();
}

void EConsoleReporter::clearLiveLine()
{
    if (!m_liveShown)
        return;
    writeBytes(QByteArrayLiteral("\r\033[K"));
    m_liveShown = false;
}

void EConsoleReporter::drawLiveLine()
{
    QString text = m_groupText.isEmpty() ? m_label : m_groupText;
    if (m_groupBlocks > 1)
        text += QStringLiteral("(%1 blocks, %2 records)").arg(m_groupBlocks).arg(m_groupRecords);
    const double seconds = double(nowNs() - m_startNs) / 1e9;
    if (!m_watch && !m_label.isEmpty())
        text += QStringLiteral("  %1 s").arg(seconds, 0, 'f', 1);
    if (m_watch) {
        const qint64 bytes = m_watch->bytesRead();
        const double megabytes = double(bytes) / 1e6;
        QString progress;
        if (m_fileSize > 0)
            progress = QStringLiteral("%1% of %2 MB")
                           .arg(qMin<qint64>(100, bytes * 100 / m_fileSize))
                           .arg(double(m_fileSize) / 1e6, 0, 'f', 1);
        else
            progress = QStringLiteral("%1 MB").arg(megabytes, 0, 'f', 1);
        progress += QStringLiteral(", %1 MB/s, %2 s")
                        .arg(seconds > 0 ? megabytes / seconds : 0.0, 0, 'f', 1)
                        .arg(seconds, 0, 'f', 1);
        text += text.isEmpty() ? progress : QStringLiteral("  ") + progress;
    }
    if (text.isEmpty())
        return;
    writeBytes("\r" + localBytes(text.left(terminalColumns())) + "\033[K");
    m_liveShown = true;
}

void EConsoleReporter::startProgress(const EScanWatch *watch, qint64 fileSize, const QString &label)
{
    stopProgress();
    if (!m_terminal || (!watch && label.isEmpty()))
        return;
    std::unique_lock<std::mutex> lock(outputMutex);
    m_watch = watch;
    m_fileSize = fileSize;
    m_label = label;
    m_startNs = nowNs();
    m_stopping = false;
    lock.unlock();
    // Signals go to the importing thread, whose handler sets the cancel flag.
    try {
        m_progress = EThreadFanOut::startThread([this] { showProgress(); });
    } catch (const std::system_error &) {
        // No thread to spare: the import goes on without the line.
    }
}

void EConsoleReporter::showProgress()
{
    std::unique_lock<std::mutex> lock(outputMutex);
    while (!m_wake.wait_for(lock, ProgressInterval, [this] { return m_stopping; }))
        drawLiveLine();
}

void EConsoleReporter::stopProgress()
{
    {
        const std::lock_guard<std::mutex> lock(outputMutex);
        m_stopping = true;
        m_watch = nullptr;
        m_label.clear();
        clearLiveLine();
    }
    m_wake.notify_all();
    if (m_progress.joinable())
        m_progress.join();
}

QString EConsoleReporter::writingText(const QString &fileName)
{
    return fileName == QLatin1String("-") ? QStringLiteral("Writing to stdout  ... ")
                                          : QStringLiteral("Writing %1  ... ").arg(fileName);
}

void EConsoleReporter::printLine(const QString &text)
{
    const std::lock_guard<std::mutex> lock(outputMutex);
    if (terminalReporter) {
        terminalReporter->clearLiveLine();
        terminalReporter->flushGroup();
    }
    writeLine(text);
}
