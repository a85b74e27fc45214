// The importing thread's own cost: imports a deck through the plugin, as a host
// does, into a new project each run, and prints the CPU time of the thread that
// runs importData (the plugin's calls on the scanner's tape and the stores'
// appends, not the read-ahead workers nor the stores' page threads) per record,
// beside the import's wall time. `--runs 1` in a new process each time gives what
// one import meets, since fresh memory comes back faster within a process.
#include <ebrick8element.h>
#include <eidataimportor.h>
#include <eidataimportplugin.h>
#include <eiplugin.h>
#include <epluginmanager.h>
#include <eproject.h>

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

double clockSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The calling thread's CPU seconds in the system (where the kernel clears the
// pages it first writes) and its page faults.
void threadSystem(double *seconds, long *faults)
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    *seconds = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6;
    *faults = usage.ru_minflt + usage.ru_majflt;
}

// The calling thread's seconds on the CPU and waiting to run (runnable, the
// CPU taken by others) from the scheduler's own account; false where the
// system gives none.
bool threadSchedule(double *onCpu, double *runnable)
{
    FILE *file = std::fopen("/proc/thread-self/schedstat", "r");
    if (!file)
        return false;
    unsigned long long running = 0, waiting = 0;
    const bool read = std::fscanf(file, "%llu %llu", &running, &waiting) == 2;
    std::fclose(file);
    *onCpu = double(running) * 1e-9;
    *runnable = double(waiting) * 1e-9;
    return read;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QString pluginPath = QStringLiteral(MARC_PLUGIN_PATH);
    QString deck;
    int runs = 1;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--plugin") == 0 && a + 1 < argc)
            pluginPath = QFile::decodeName(argv[++a]);
        else if (std::strcmp(argv[a], "--runs") == 0 && a + 1 < argc)
            runs = std::max(1, std::atoi(argv[++a]));
        else if (deck.isEmpty() && argv[a][0] != '-')
            deck = QFile::decodeName(argv[a]);
        else
            deck.clear(), a = argc;
    }
    if (deck.isEmpty()) {
        std::fprintf(stderr, "usage: bench_import_thread [--plugin PATH] [--runs N] DECK\n"
                             "  Imports the deck N times and prints the importing thread's CPU time per record.\n");
        return 2;
    }

    EPluginManager manager;
    auto *plugin = dynamic_cast<EIDataImportPlugin *>(manager.loadPlugin(pluginPath));
    if (!plugin) {
        std::fprintf(stderr, "bench_import_thread: can not load %s: %s\n", qPrintable(pluginPath),
                     qPrintable(manager.errorString()));
        return 1;
    }

    std::vector<double> walls, threadCpu, perRecord, systemCpu, faultCounts, offCpu, runnableTimes;
    bool scheduled = true;
    std::int64_t records = 0;
    for (int run = 0; run < runs; ++run) {
        EProject project;
        std::unique_ptr<EIDataImportor> importor(plugin->createImportor());
        importor->project = &project;
        // As the hosts' EImportRun does: the stores start while the deck is opened.
        project.expectDeck(QFileInfo(deck).size());
        double onCpu0 = 0, onCpu1 = 0, runnable0 = 0, runnable1 = 0;
        const bool scheduled0 = threadSchedule(&onCpu0, &runnable0);
        const double wall0 = clockSeconds(CLOCK_MONOTONIC);
        double system0 = 0, system1 = 0;
        long faults0 = 0, faults1 = 0;
        threadSystem(&system0, &faults0);
        const double cpu0 = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
        const bool ok = importor->importData(deck);
        const double cpu = clockSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
        threadSystem(&system1, &faults1);
        project.deckImported();
        const double wall = clockSeconds(CLOCK_MONOTONIC) - wall0;
        scheduled = scheduled && scheduled0 && threadSchedule(&onCpu1, &runnable1);
        if (!ok) {
            std::fprintf(stderr, "bench_import_thread: %s: %s\n", qPrintable(deck),
                         qPrintable(importor->errorMessage()));
            return 1;
        }
        const EProjectElementStore *bricks = project.elementManager.manager(EBrick8Element::Kind);
        records = project.nodeStore.count() + (bricks ? bricks->count() : 0);
        walls.push_back(wall);
        threadCpu.push_back(cpu);
        systemCpu.push_back(system1 - system0);
        faultCounts.push_back(double(faults1 - faults0));
        perRecord.push_back(cpu / double(std::max<std::int64_t>(records, 1)) * 1e9);
        offCpu.push_back(wall - (onCpu1 - onCpu0));
        runnableTimes.push_back(runnable1 - runnable0);
    }
    std::printf("%" PRId64 " records: median import %.4f s, importing thread %.4f s of CPU, %.2f ns a record; "
                "of it %.4f s in the system, %.0f page faults",
                records, median(walls), median(threadCpu), median(perRecord), median(systemCpu), median(faultCounts));
    // What of the import's wall time the thread did not run: waiting (for a
    // segment, for the stores' memory, for a lock) and, of it, runnable.
    if (scheduled)
        std::printf("; the thread off the CPU %.4f s of the import's wall time (of it %.4f s runnable)", median(offCpu),
                    median(runnableTimes));
    std::printf("\n");
    return 0;
}
