#include "emeshexport.h"
#include "econsolereporter.h"

#include <decodestring.h>
#include <edeckfile.h>
#include <escanwatch.h>
#include <emeshreader.h>
#include <eoutputfile.h>
#include <evtkgrid.h>
#include <evtkwriter.h>
#include <evtuwriter.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <system_error>

EMeshExport::EMeshExport(const QString &deckName, const QString &meshFileName, bool quiet, EConsoleReporter *reporter,
                         qint64 deckSize)
    : m_deckName(deckName), m_meshFileName(meshFileName), m_quiet(quiet), m_reporter(reporter), m_deckSize(deckSize)
{
}

EMeshExport::Result EMeshExport::write(
    const std::atomic<bool> &cancelFlag,
    const std::function<void(const QString &fileName, qint64 bytes, const QElapsedTimer &timer)> &written)
{
    if (!m_quiet)
        EConsoleReporter::printLine(QStringLiteral("Reading the whole mesh of %1  ... ").arg(m_deckName));
    QElapsedTimer timer;
    timer.start();
    EMeshReader reader(&cancelFlag);
    EMesh mesh;
    // The reader's scanner counts its bytes into the thread's watch.
    EScanWatch *const watch = EScanWatch::current();
    if (m_reporter && watch) {
        watch->resetBytesRead();
        m_reporter->startProgress(watch, m_deckSize);
    }
    const bool read = reader.read(m_deckName, &mesh);
    if (m_reporter)
        m_reporter->stopProgress();
    if (!read) {
        switch (reader.failure()) {
        case EMeshReader::Failure::Cancelled:
            EConsoleReporter::printLine(reader.errorString());
            return Result::Cancelled;
        case EMeshReader::Failure::Format:
            EConsoleReporter::printLine(QStringLiteral("%1:%2:%3: error: %4")
                                            .arg(m_deckName)
                                            .arg(reader.row())
                                            .arg(reader.column())
                                            .arg(reader.errorString()));
            break;
        case EMeshReader::Failure::Open: {
            const int error = EDeckFile::check(decodeString(m_deckName).constData());
            EConsoleReporter::printLine(
                error == 0 ? QStringLiteral("error: ") + reader.errorString()
                           : QStringLiteral("error: %1 (%2)").arg(reader.errorString(), EDeckFile::reason(error)));
            break;
        }
        default: EConsoleReporter::printLine(QStringLiteral("error: ") + reader.errorString());
        }
        return Result::Failed;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    std::map<int, qint64> cellsByType;
    for (const EMesh::CellBlock &block : mesh.blocks) {
        // Counted by runs: a block's cells mostly come in long runs of one type.
        for (auto cell = block.marcTypes.begin(); cell != block.marcTypes.end();) {
            auto runEnd = cell;
            while (runEnd != block.marcTypes.end() && *runEnd == *cell)
                ++runEnd;
            cellsByType[*cell] += runEnd - cell;
            cell = runEnd;
        }
    }
    if (!m_quiet) {
        QStringList types;
        for (const auto &[type, count] : cellsByType)
            types << QStringLiteral("type %1: %2").arg(type).arg(count);
        const qint64 cells = mesh.cellCount();
        QString summary = QStringLiteral("Mesh of %1: %2 %3 and %4 %5")
                              .arg(QFileInfo(m_deckName).fileName())
                              .arg(mesh.nodeCount())
                              .arg(QLatin1String(mesh.nodeCount() == 1 ? "node" : "nodes"))
                              .arg(cells)
                              .arg(QLatin1String(cells == 1 ? "cell" : "cells"));
        if (!types.isEmpty())
            summary += QStringLiteral(" (%1)").arg(types.join(QLatin1String(", ")));
        EConsoleReporter::printLine(summary + QStringLiteral(", read in %1 s").arg(seconds, 0, 'f', 3));
    }
    // Shown under --quiet too: the file lacks what the deck holds.
    const QStringList account = reader.account(mesh);
    for (const QString &line : account)
        EConsoleReporter::printLine(line);
    m_leftOut = !account.isEmpty();

    // Memory that runs short is a failure with the system's reason, never the
    // end of the process; the output is left as it was.
    QString error;
    try {
        return writeGrid(std::move(mesh), cancelFlag, written);
    } catch (const std::bad_alloc &) {
        error = EOutputFile::writeError(m_meshFileName, QString::fromLocal8Bit(std::strerror(ENOMEM)));
    } catch (const std::system_error &systemError) {
        error = EOutputFile::writeError(m_meshFileName, QString::fromLocal8Bit(systemError.code().message().c_str()));
    }
    EConsoleReporter::printLine(QStringLiteral("error: ") + error);
    return Result::Failed;
}

EMeshExport::Result
EMeshExport::writeGrid(EMesh &&mesh, const std::atomic<bool> &cancelFlag,
                       const std::function<void(const QString &, qint64, const QElapsedTimer &)> &written)
{
    QElapsedTimer timer;
    timer.start();
    if (m_reporter)
        m_reporter->startProgress(nullptr, 0, QStringLiteral("Building the cells of %1  ... ").arg(m_meshFileName));
    EVtkGrid grid = EVtkGrid::fromMesh(std::move(mesh), &cancelFlag);
    if (m_reporter)
        m_reporter->stopProgress();
    if (grid.cancelled) {
        EConsoleReporter::printLine(QStringLiteral("Cancelled by user!"));
        return Result::Cancelled;
    }
    grid.addVertexCellsIfNoCells();
    bool done = false;
    qint64 bytes = 0;
    QString error;
    EScanWatch progress;
    if (m_reporter)
        m_reporter->startProgress(&progress, 0, EConsoleReporter::writingText(m_meshFileName));
    if (m_meshFileName.endsWith(QLatin1String(".vtk"), Qt::CaseInsensitive)) {
        EVtkWriter writer(m_meshFileName, &cancelFlag);
        writer.setProgress(&progress);
        done = writer.write(grid, QStringLiteral("marc-import mesh of %1").arg(QFileInfo(m_deckName).fileName()));
        error = writer.errorString();
        bytes = writer.bytesWritten();
    } else {
        EVtuWriter writer(m_meshFileName, EVtuWriter::Raw, &cancelFlag);
        writer.setProgress(&progress);
        done = writer.write(grid);
        error = writer.errorString();
        bytes = writer.bytesWritten();
    }
    if (m_reporter)
        m_reporter->stopProgress();
    if (!done) {
        if (cancelFlag.load(std::memory_order_relaxed)) {
            EConsoleReporter::printLine(QStringLiteral("Cancelled by user!"));
            return Result::Cancelled;
        }
        EConsoleReporter::printLine(QStringLiteral("error: ") + error);
        return Result::Failed;
    }
    if (!m_quiet)
        written(m_meshFileName, bytes, timer);
    if (grid.leftOut > 0) {
        EConsoleReporter::printLine(grid.leftOutText(m_meshFileName));
        m_leftOut = true;
    }
    return Result::Written;
}
