// Microbenchmarks of ESkain: each reads a whole file of one kind of deck line,
// the way the importer calls the scanner, through a 256 KiB buffer.
#include <eskain.h>

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <unistd.h>

namespace {

// Generators test the size before each line or record, so a file ends with a whole record just
// past 16,777,216 bytes.
constexpr int TargetBytes = 16 << 20;
// The longest line that readLine meets here is four 20-column reals and a newline, 81 bytes, well
// inside this size.
constexpr int LineBufferSize = 512;

// Files live in one temporary folder for the run and are made once per kind.
class DeckFiles
{
public:
    // The files go first because rmdir removes only an empty folder. As decks is a static object,
    // this runs on a normal exit and not after std::abort().
    ~DeckFiles()
    {
        for (const auto &file : files)
            ::unlink(file.second.c_str());
        if (!folder.empty())
            ::rmdir(folder.c_str());
    }

    // The kind is both cache key and file name, so two generators must not share one. The library
    // may call a benchmark function several times with different iteration counts, and the cache
    // lets later calls reuse the first file. The returned reference stays valid while other kinds
    // are added, because std::map does not move its elements.
    const std::string &file(const std::string &kind, const std::string &(*make)(std::string &))
    {
        auto found = files.find(kind);
        if (found != files.end())
            return found->second;
        if (folder.empty()) {
            // mkdtemp writes the chosen name over the X characters, so the pattern must be a
            // writable array and not a string literal.
            char pattern[] = "/tmp/bench_eskain.XXXXXX";
            if (!::mkdtemp(pattern))
                std::abort();
            folder = pattern;
        }
        std::string content;
        make(content);
        const std::string path = folder + "/" + kind + ".dat";
        FILE *out = std::fopen(path.c_str(), "wb");
        if (!out || std::fwrite(content.data(), 1, content.size(), out) != content.size())
            std::abort();
        std::fclose(out);
        return files.emplace(kind, path).first->second;
    }

private:
    std::string folder;
    std::map<std::string, std::string> files;
};

DeckFiles decks;

// The position after a seek to the end is the size in bytes. The path must name a file that can be
// opened, such as one DeckFiles has made.
long long fileBytes(const std::string &path)
{
    FILE *in = std::fopen(path.c_str(), "rb");
    std::fseek(in, 0, SEEK_END);
    const long long size = std::ftell(in);
    std::fclose(in);
    return size;
}

// A deterministic stream of numbers shaped like a mesh's IDs and coordinates.
struct Numbers {
    // Each generator builds its own Numbers and so starts from this same seed, which makes the
    // values repeat from run to run.
    unsigned state = 12345u;
    unsigned next()
    {
        // Unsigned arithmetic wraps modulo 2^32 by definition. The low bits of such a generator
        // repeat quickly, hence the shift. The first step gives 3554416254, next() returns
        // 13884438 and id() would make 884439 of it.
        state = state * 1103515245u + 12345u;
        return state >> 8;
    }
    // The range is 1 to 1000000, at most seven digits, so a ten-column field keeps at least three
    // leading blanks.
    int id() { return static_cast<int>(next() % 1000000u) + 1; }
    // The range is -1.37 to 1.37 in steps of 1.37e-6, so a nonzero value has an exponent from -6
    // to 0.
    double coordinate() { return (static_cast<double>(next() % 2000001u) - 1000000.0) * 1.37e-6; }
};

// The attribute lets the compiler check the values, from parameter 3 on, against the format in
// parameter 2.
void appendf(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
// One call must produce fewer than 256 characters: vsnprintf returns the full length even when it
// cuts the text, and that length is appended.
void appendf(std::string &out, const char *format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    out.append(text, static_cast<size_t>(n));
}

// A real as a fixed-column deck writes it: 16 mantissa digits and a letterless exponent.
void appendFortran(std::string &out, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.15e", value); // -1.600000000000000e+01
    char *e = std::strchr(text, 'e');
    // atoi drops the leading zero and keeps the sign: "+01" becomes 1, which "%+d" prints as "+1".
    // The sign is needed, as it alone marks where the exponent starts. -16 thus becomes
    // -1.600000000000000+1, exactly 20 characters.
    const int exponent = std::atoi(e + 1);
    *e = '\0';
    char field[40];
    std::snprintf(field, sizeof field, "%s%+d", text, exponent);
    // The width pads but never cuts. Values from coordinate() fit because their exponent has one
    // digit; a negative one with two digits would take 21 columns and shift the rest of the line.
    appendf(out, "%20s", field);
}

const std::string &fixedElements(std::string &out)
{
    Numbers n;
    for (int id = 1; out.size() < TargetBytes; ++id)
        appendf(out, "%10d%10d%10d%10d%10d%10d\n", id, 134, n.id(), n.id(), n.id(), n.id());
    return out;
}

// The number stream is the same as in fixedElements, so the lines carry the same values in another
// layout. Being shorter, more of them fit into the target size.
const std::string &freeElements(std::string &out)
{
    Numbers n;
    for (int id = 1; out.size() < TargetBytes; ++id)
        appendf(out, "%d %d %d %d %d %d\n", id, 134, n.id(), n.id(), n.id(), n.id());
    return out;
}

// A line is 10 + 3 * 20 columns and a newline, 71 bytes. A negative coordinate fills its 20
// columns, so it touches the field before it and only the column widths separate the two.
const std::string &fixedNodes(std::string &out)
{
    Numbers n;
    for (int id = 1; out.size() < TargetBytes; ++id) {
        appendf(out, "%10d", id);
        for (int i = 0; i < 3; ++i)
            appendFortran(out, n.coordinate());
        out += '\n';
    }
    return out;
}

// The order must match names[] in BM_GetReal, which is indexed by these values.
enum RealForm { Plain, LetterE, LetterD, Fortran, Signed, Integer };

// With the form as a template argument, each instance is a plain function that fits the make
// parameter of DeckFiles::file.
template <RealForm form>
const std::string &realLines(std::string &out)
{
    Numbers n;
    while (out.size() < TargetBytes) {
        for (int i = 0; i < 4; ++i) {
            const double value = n.coordinate();
            switch (form) {
            case Plain: appendf(out, " %.6f", value); break;
            case LetterE: appendf(out, " %.6e", value); break;
            case LetterD: {
                // The search for 'E' starts at the new field. From the start of the text, each
                // search would run over everything written so far.
                const size_t at = out.size();
                appendf(out, " %.6E", value);
                out[out.find('E', at)] = 'D';
                break;
            }
            case Fortran: appendFortran(out, value); break;
            case Signed: appendf(out, " %+.4f", value); break;
            case Integer: appendf(out, " %d", n.id()); break;
            }
        }
        out += '\n';
    }
    return out;
}

// Three blanks stand before each newline, so readLine meets trailing blanks on every line.
const std::string &textLines(std::string &out)
{
    for (int i = 0; out.size() < TargetBytes; ++i)
        appendf(out, "$ job %d: boundary conditions, loadcase %d, table   \n", i, i % 7);
    return out;
}

// 20-node bricks: 16 fields on the first line, 6 on the next.
const std::string &brickRecords(std::string &out)
{
    Numbers n;
    for (int id = 1; out.size() < TargetBytes; ++id) {
        appendf(out, "%10d%10d", id, 21);
        for (int i = 0; i < 14; ++i)
            appendf(out, "%10d", n.id());
        out += '\n';
        for (int i = 0; i < 6; ++i)
            appendf(out, "%10d", n.id());
        out += '\n';
    }
    return out;
}

// Every iteration opens a new scanner, so the time includes open and close as well as the reading.
// Callers fetch the file before calling this, which keeps its creation outside the timed loop.
template <typename Body>
void readAll(benchmark::State &state, const std::string &path, Body body)
{
    for (auto _ : state) {
        ESkain scanner;
        if (!scanner.open(path.c_str(), true, 256))
            std::abort();
        body(scanner);
        scanner.close();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * fileBytes(path));
}

// Element lines as the importer reads them: six getLong and a readLine to the next line.
template <const std::string &(*make)(std::string &)>
void elementLines(benchmark::State &state, const char *kind)
{
    const std::string &path = decks.file(kind, make);
    long long fields = 0;
    // fields is captured by reference and reset on each pass, so it ends as the count for one pass
    // and can be multiplied by the iterations below.
    readAll(state, path, [&fields](ESkain &scanner) {
        char line[LineBufferSize];
        int values[6] = {};
        long long sum = 0;
        fields = 0;
        while (scanner.getLong(&values[0])) {
            // A line that has a first field must have all six. Stopping here keeps a misread file
            // from giving a plausible but wrong rate.
            for (int i = 1; i < 6; ++i)
                if (!scanner.getLong(&values[i]))
                    std::abort();
            scanner.readLine(line, LineBufferSize);
            sum += values[0] + values[5];
            fields += 6;
        }
        // The sum depends on the values read, and handing it over here keeps the compiler from
        // dropping it as unused.
        benchmark::DoNotOptimize(sum);
    });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * fields);
}

void BM_GetLongFixedElements(benchmark::State &state)
{
    elementLines<fixedElements>(state, "fixed-elements");
}
BENCHMARK(BM_GetLongFixedElements)->Unit(benchmark::kMillisecond);

void BM_GetLongFreeElements(benchmark::State &state)
{
    elementLines<freeElements>(state, "free-elements");
}
BENCHMARK(BM_GetLongFreeElements)->Unit(benchmark::kMillisecond);

// Node lines: getLong, three getReal, readLine.
void BM_NodeLinesFixed(benchmark::State &state)
{
    const std::string &path = decks.file("fixed-nodes", fixedNodes);
    long long nodes = 0;
    readAll(state, path, [&nodes](ESkain &scanner) {
        char line[LineBufferSize];
        int id = 0;
        double x = 0, y = 0, z = 0, sum = 0;
        nodes = 0;
        // The chain stops at the first failed read, so a node counts only when its ID and all
        // three coordinates were read. That is why the item count is nodes * 4.
        while (scanner.getLong(&id) && scanner.getReal(&x) && scanner.getReal(&y) && scanner.getReal(&z)) {
            sum += x + y + z;
            ++nodes;
            scanner.readLine(line, LineBufferSize);
        }
        benchmark::DoNotOptimize(sum);
    });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * nodes * 4);
}
BENCHMARK(BM_NodeLinesFixed)->Unit(benchmark::kMillisecond);

template <RealForm form>
void BM_GetReal(benchmark::State &state)
{
    static const char *const names[] = {"plain", "letter-e", "letter-d", "fortran", "signed", "integer"};
    const std::string &path = decks.file(std::string("reals-") + names[form], realLines<form>);
    long long fields = 0;
    readAll(state, path, [&fields](ESkain &scanner) {
        char line[LineBufferSize];
        double value = 0, sum = 0;
        fields = 0;
        // When getReal finds no further value, readLine decides what follows: a result of 0 or
        // more continues with the next reals, a negative one ends the pass.
        do {
            while (scanner.getReal(&value)) {
                sum += value;
                ++fields;
            }
        } while (scanner.readLine(line, LineBufferSize) >= 0);
        benchmark::DoNotOptimize(sum);
    });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * fields);
}
BENCHMARK_TEMPLATE(BM_GetReal, Plain)->Unit(benchmark::kMillisecond);   //  -0.512345
BENCHMARK_TEMPLATE(BM_GetReal, LetterE)->Unit(benchmark::kMillisecond); //  -5.123450e-01
BENCHMARK_TEMPLATE(BM_GetReal, LetterD)->Unit(benchmark::kMillisecond); //  -5.123450D-01
BENCHMARK_TEMPLATE(BM_GetReal, Fortran)->Unit(benchmark::kMillisecond); // -5.123450000000000-1
BENCHMARK_TEMPLATE(BM_GetReal, Signed)->Unit(benchmark::kMillisecond);  //  +0.5123
BENCHMARK_TEMPLATE(BM_GetReal, Integer)->Unit(benchmark::kMillisecond); //  734521

void BM_ReadLine(benchmark::State &state)
{
    const std::string &path = decks.file("text", textLines);
    long long lines = 0;
    readAll(state, path, [&lines](ESkain &scanner) {
        char line[LineBufferSize];
        long long sum = 0;
        int n = 0;
        lines = 0;
        // A result of 0 still counts as a line; only a negative one ends the loop.
        while ((n = scanner.readLine(line, LineBufferSize)) >= 0) {
            sum += n;
            ++lines;
        }
        benchmark::DoNotOptimize(sum);
    });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * lines);
}
BENCHMARK(BM_ReadLine)->Unit(benchmark::kMillisecond);

// Element records of another type: ID and type, then skipRecord over 16 + 6 fields.
void BM_SkipRecordBricks(benchmark::State &state)
{
    const std::string &path = decks.file("bricks", brickRecords);
    long long records = 0;
    readAll(state, path, [&records](ESkain &scanner) {
        int id = 0, type = 0;
        records = 0;
        // The loop relies on skipRecord passing both lines of a brick. If it stopped after the
        // first, node numbers would be read as the next ID and type.
        while (scanner.getLong(&id) && scanner.getLong(&type)) {
            scanner.skipRecord();
            ++records;
        }
        benchmark::DoNotOptimize(records);
    });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records);
}
BENCHMARK(BM_SkipRecordBricks)->Unit(benchmark::kMillisecond);

} // namespace

// --threads=N: the scanner's read-ahead workers (default: its own default).
int main(int argc, char **argv)
{
    // This option must be taken out before the library sees the arguments, because
    // ReportUnrecognizedArguments would reject it and end the program with 1.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--threads=", 10) == 0) {
            ESkain::setReadAheadThreads(std::atoi(argv[i] + 10));
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            // The next argument has moved into slot i, so the index steps back to have it examined
            // too.
            --i;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
