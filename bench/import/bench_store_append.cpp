// Times the project's stores alone: records filled and appended as the importer
// fills and appends them (one local record, its fields written just before each
// append), without reading a deck, so that what the stores' memory costs is seen
// apart from the scanner. Each run uses a new project, so its memory is fresh.

#include <ebrick8element.h>
#include <eproject.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The fields the importer writes for each record, in its order; the slots of a
// tetrahedron's corners as it places them.
bool fill(EProject &project, std::int64_t nodes, std::int64_t bricks)
{
    EProjectNode node;
    for (std::int64_t i = 0; i < nodes; ++i) {
        node.marker = 0;
        node.id = quint32(i + 1) & 0x7FFFFFFFu;
        node.x = double(i) * 0.0137;
        node.y = double(i) * -0.0211;
        node.z = double(i) * 0.0173;
        if (project.nodeStore.append(&node) <= 0)
            return false;
    }
    EBrick8Element brick;
    for (std::int64_t i = 0; i < bricks; ++i) {
        brick.id = quint32(i + 1) & 0x7FFFFFFFu;
        brick.typeCode = 80600;
        const int corner = int(i % 999983);
        brick.setNode(0, corner + 1);
        brick.setNode(1, corner + 2);
        brick.setNode(2, corner + 3);
        brick.setNode(3, corner + 3);
        for (int slot = 4; slot < 8; ++slot)
            brick.setNode(slot, corner + 4);
        EProjectElementStore *store = project.elementManager.manager(EBrick8Element::Kind);
        if (!store || store->append(&brick) <= 0)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // The benchmark deck's records: 100^3 nodes and their 5,821,794 tetrahedra.
    std::int64_t nodes = 1000000;
    std::int64_t bricks = 5821794;
    int runs = 5;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--nodes") == 0 && a + 1 < argc)
            nodes = std::atoll(argv[++a]);
        else if (std::strcmp(argv[a], "--bricks") == 0 && a + 1 < argc)
            bricks = std::atoll(argv[++a]);
        else if (std::strcmp(argv[a], "--runs") == 0 && a + 1 < argc)
            runs = std::max(1, std::atoi(argv[++a]));
        else {
            std::fprintf(stderr, "usage: bench_store_append [--nodes N] [--bricks N] [--runs N]\n"
                                 "  Appends N nodes and N bricks to a new project, as the importer does, and\n"
                                 "  prints the median time per record and the peak resident memory.\n");
            return 2;
        }
    }

    std::vector<double> all, perRecord;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        {
            EProject project;
            if (!fill(project, nodes, bricks)) {
                std::fprintf(stderr, "bench_store_append: a store refused a record\n");
                return 1;
            }
            all.push_back(secondsSince(start));
        }
        perRecord.push_back(all.back() / double(nodes + bricks) * 1e9);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double recordsMiB =
        double(nodes * qint64(sizeof(EProjectNode)) + bricks * qint64(sizeof(EBrick8Element))) / double(1 << 20);
    const double peakMiB = double(usage.ru_maxrss) / 1024;
    std::printf("%" PRId64 " nodes, %" PRId64 " bricks (%.1f MiB of records): median %.4f s, %.2f ns a record; "
                "peak RSS %.1f MiB (%.2f x the records)\n",
                nodes, bricks, recordsMiB, median(all), median(perRecord), peakMiB, peakMiB / recordsMiB);
    return 0;
}
