// The tape builder alone, on one thread: a whole deck read into memory once,
// then its lines turned into tape entries as a read-ahead worker turns them
// (runs of element lines their own way, other lines field by field), again and
// again; prints the median time and MB/s. `--sse2` turns the AVX2 ways off.
//
//   taskset -c 3 bench_tapebuilder [--sse2] DECK
#include <etapebuilder.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    const char *deckName = nullptr;
    bool sse2 = false;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--sse2") == 0)
            sse2 = true;
        else
            deckName = argv[a];
    }
    std::ifstream in(deckName ? deckName : "", std::ios::binary);
    if (!deckName || !in) {
        std::fprintf(stderr, "usage: bench_tapebuilder [--sse2] DECK\n");
        return 2;
    }
    if (sse2)
        ETapeBuilder::setAvx2(false);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // The deck as a segment's buffer holds it: its bytes, the '\n' sentinel, padding.
    std::string deck = bytes.str();
    const size_t size = deck.size();
    deck += '\n';
    deck += std::string(80, '\0');
    const char *const end = deck.data() + size;

    // A tape of a few MB, written over again: the entries stay in the caches as a worker's do.
    std::vector<quint64> tape(size_t(1) << 20);
    quint64 *const tapeEnd = tape.data() + tape.size() - 16384;
    std::vector<ETape::Line> records(256);
    std::vector<double> seconds;
    quint64 entries = 0;
    for (int run = 0; run < 7; ++run) {
        const auto start = std::chrono::steady_clock::now();
        quint64 *out = tape.data();
        entries = 0;
        for (const char *line = deck.data(); line < end;) {
            // A run of element lines, as a worker takes them (records written over again too).
            ETapeBuilder::Tape lines{
                line, tape.data(), out, tape.data() + tape.size(), records.data(), records.data() + records.size()};
            const char *taken = ETapeBuilder::integerLines(line, std::min(end, line + 8192), end, lines);
            if (taken != line) {
                entries += quint64(lines.out - out);
                out = lines.out < tapeEnd ? lines.out : tape.data();
                line = taken;
                continue;
            }
            const char *lineEnd = static_cast<const char *>(std::memchr(line, '\n', size_t(end - line)));
            quint64 *written = lineEnd ? ETapeBuilder::fieldLineEntries(line, lineEnd, end, out)
                                       : ETapeBuilder::lastLineEntries(line, end, out);
            entries += quint64(written - out);
            out = written < tapeEnd ? written : tape.data();
            line = lineEnd ? lineEnd + 1 : end;
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("%s%s: %llu entries, median %.4f s (min %.4f), %.0f MB/s\n", deckName, sse2 ? " (SSE2)" : "",
                static_cast<unsigned long long>(entries), median, seconds.front(), double(size) / median / 1e6);
    return 0;
}
