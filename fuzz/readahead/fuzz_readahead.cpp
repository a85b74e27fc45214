// Holds ESkain's read-ahead (the workers' tape of converted fields) to its
// serial path: the same random file is read by the same random call sequence
// through a scanner with read-ahead workers and through one without, and every
// answer, row(), column(), lineOffset() and readFailed() included, must be the same, or the
// target aborts. Input: byte 0 picks the window (segment) size, byte 1 the
// number of workers, whether reads fail at an offset and whether the file is
// built of fields, byte 2 the number N of call bytes that follow, then N call
// bytes, then the file: its bytes as they are, or bytes that each pick a piece
// of a deck from the kinds of fields, separators and line ends that the field
// rules tell apart. With bit 0x20 of byte 1 the scanner with workers reads the
// file through edits (EDeckEdits: lines left out, lines replaced, chosen by the
// call bytes) and the serial one reads the edited bytes as a file of their own:
// the same answers, and the rows of the first are those of the second plus the
// lines left out before. A call byte may also stand for a shortage of memory on
// the reader's thread (EHugePages::relieve), after which the rest is read serially.
#include <edeckedits.h>
#include <ehugepages.h>
#include <eskain.h>
#include <fuzzharness.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A difference between the two scanners ends the run.
const fuzzing::Differ differ{"read ahead", "serial"};

const int windowSizes[] = {1, 2, 3, 4, 5, 7, 8, 16, 31, 64, 100, 509, 1024, 4096};
const int threadCounts[] = {1, 2, 3, 4, 8, 0, 1, 5};

// Pieces of decks: integers, reals and neither, as the field rules tell them
// apart (int's edges, a negative zero, Fortran's exponent without a letter,
// out of range, free decks' shortest round-trip reals and the edges of
// their rounding, fields that start as a number and go on), separators and line
// ends (a lone '\r' among them), NUL, and the fixed-column writing where a
// sign starts the next field (a node line's ID and reals too).
const char *const pieces[] = {"1",
                              "7",
                              "-3",
                              "+12",
                              "0",
                              "-0",
                              "+0",
                              "-00",
                              "134",
                              "2147483647",
                              "-2147483648",
                              "2147483648",
                              "-2147483649",
                              "99999999999999999999",
                              "000000000012",
                              "1.5",
                              ".5",
                              "5.",
                              "-.25",
                              "1e5",
                              "1.5d-3",
                              "2.5E+2",
                              "5.0-1",
                              "1-2",
                              "12+3",
                              "-4.000000000000000+1",
                              "4.166666666666666-1",
                              "1e999",
                              "1e-400",
                              "0.000000000000000+0",
                              "12345678901234567890.5",
                              "-0.4526295730313817",
                              "0.43807145069033354",
                              "3.9e-05",
                              "9007199254740993.0",
                              "2.4703282292062328e-324",
                              "1.7976931348623159e308",
                              "0.1234567890123456789",
                              "x",
                              "nan",
                              "0x10",
                              "1.5-x",
                              "5.0-",
                              "a-1",
                              "12\r3",
                              "1.5e",
                              "-",
                              "+",
                              ".",
                              "e5",
                              " ",
                              " ",
                              "  ",
                              "         ",
                              "\t",
                              ",",
                              ", ",
                              "\n",
                              "\n",
                              "\n",
                              "\r\n",
                              "\r",
                              "COORDINATES\n",
                              "CONNECTIVITY\n",
                              "         1       134         1         9        21        13\n",
                              "         1",
                              " 9.007199254740993-9",
                              "         2-4.380714506903335-1-6.965324592308945-1-5.706949869986951-1\n",
                              "2 -0.43807145069033354 -0.6965324592308945 -0.5706949869986951\n",
                              "" /* NUL */};

// The file of field-built input: each byte a piece, or (its top bits set) a
// piece repeated, to make long lines and lines of 16 fields. Cut at 8 KiB: an
// input's run stays short with windows of one byte.
std::string builtFile(const uint8_t *bytes, size_t size)
{
    static const size_t count = sizeof pieces / sizeof pieces[0];
    constexpr size_t MaxBytes = 8192;
    std::string out;
    for (size_t i = 0; i < size && out.size() < MaxBytes; ++i) {
        const unsigned b = bytes[i];
        if (b == 0 && i + 1 < size) {
            out += static_cast<char>(bytes[++i]); // a raw byte
            continue;
        }
        const char *piece = pieces[b % count];
        const int times = b >= 240 ? 16 : (b >= 224 ? 3 : 1);
        for (int t = 0; t < times; ++t) {
            out += b % count == count - 1 ? std::string(1, '\0') : std::string(piece);
            if (times > 1)
                out += ' ';
        }
    }
    return out;
}
const int lineSizes[] = {512, 0, 1, 2, 3, 7, 16, -1};

// Replacements of a line, as the rewrite writes them.
const char *const replacements[] = {"COORDINATES\n", "CONNECTIVITY\r\n", "3 1\n", "         7       134         1\n"};

// Edits of the file's lines: each line left out, replaced or kept, as the call
// bytes pick in turn.
std::vector<EDeckEdits::Edit> lineEdits(const std::string &file, const std::vector<uint8_t> &calls)
{
    std::vector<EDeckEdits::Edit> edits;
    size_t line = 0;
    for (size_t start = 0; start < file.size(); ++line) {
        const size_t newline = file.find('\n', start);
        const size_t end = newline == std::string::npos ? file.size() : newline + 1;
        const unsigned pick = calls.empty() ? unsigned(line) : calls[line % calls.size()] + unsigned(line);
        if (pick % 5 == 0)
            edits.push_back(EDeckEdits::Edit{qint64(start), qint64(end - start), QByteArray(), 1});
        else if (pick % 5 == 1)
            edits.push_back(
                EDeckEdits::Edit{qint64(start), qint64(end - start), QByteArray(replacements[pick / 5 % 4]), 0});
        start = end;
    }
    return edits;
}

// Opens both: the serial one first, with no workers to take.
void openBoth(ESkain &ahead, ESkain &serial, const char *aheadName, const char *serialName, unsigned windowSelector,
              int threads)
{
    const int bytes = windowSizes[windowSelector % (sizeof windowSizes / sizeof windowSizes[0])];
    ESkain::setReadAheadThreads(0);
    if (!serial.openWithBufferBytes(serialName, true, bytes))
        std::abort();
    ESkain::setReadAheadThreads(threads);
    if (!ahead.openWithBufferBytes(aheadName, true, bytes))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const unsigned windowSelector = data[0];
    const int threads = threadCounts[(data[1] & 0x1F) % (sizeof threadCounts / sizeof threadCounts[0])];
    const bool built = (data[1] & 0x40) != 0;
    const bool edited = (data[1] & 0x20) != 0;
    const bool failing = (data[1] & 0x80) != 0;
    const size_t callCount = std::min<size_t>(data[2], size - 3);
    const std::vector<uint8_t> calls(data + 3, data + 3 + callCount);
    const uint8_t *fileBytes = data + 3 + callCount;
    const size_t fileSize = size - 3 - callCount;
    const std::string file =
        built ? builtFile(fileBytes, fileSize) : std::string(reinterpret_cast<const char *>(fileBytes), fileSize);

    // Edited: the file itself under the edits for the workers, the edited bytes for the serial path.
    std::shared_ptr<const EDeckEdits> edits;
    std::string read = file;
    std::unique_ptr<EEditedDeck> editedDeck;
    if (edited) {
        edits = std::make_shared<const EDeckEdits>(qint64(file.size()), lineEdits(file, calls));
        static const int original = memfd_create("readahead-original-deck", 0);
        if (original < 0 || ftruncate(original, 0) != 0
            || pwrite(original, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size()))
            std::abort();
        read.assign(static_cast<size_t>(edits->size()), '\0');
        if (edits->read(original, read.data(), edits->size(), 0) != edits->size())
            std::abort();
        editedDeck = std::make_unique<EEditedDeck>("/proc/self/fd/" + QByteArray::number(original), edits);
        if (!editedDeck->isOpen())
            std::abort();
    }
    const char *name = fuzzing::writeDeck(read.data(), read.size(), "readahead-deck");
    const std::string aheadName = editedDeck ? editedDeck->fileName().toStdString() : std::string(name);
    // Reads fail from an offset the call bytes pick, for both scanners alike.
    const qint64 failAt = failing && !calls.empty() ? qint64(calls[0]) * qint64(read.size() + 1) / 256 : -1;
    ESkain::failReadsFrom(failAt);

    ESkain ahead, serial;
    openBoth(ahead, serial, aheadName.c_str(), name, windowSelector, threads);
    static const uint8_t defaultCalls[] = {0, 2, 2, 4, 0, 5, 8, 6};
    const uint8_t *cycle = calls.empty() ? defaultCalls : calls.data();
    const size_t cycleLength = calls.empty() ? sizeof defaultCalls : calls.size();

    // Past its last line, the scanner's row is one more than its lines.
    const int lines =
        static_cast<int>(std::count(read.begin(), read.end(), '\n')) + (!read.empty() && read.back() != '\n');
    const long long maxSteps = 64 + 8 * static_cast<long long>(read.size());
    long long stepsAfterEnd = 0;
    fuzzing::StuckCycle stuck;
    int restartsLeft = 4;
    for (long long step = 0; step < maxSteps && stepsAfterEnd < static_cast<long long>(cycleLength); ++step) {
        const uint8_t call = cycle[static_cast<size_t>(step) % cycleLength];
        switch (call % 8) {
        case 0:
        case 1: {
            int a = 123456789, s = 123456789;
            differ.expectEqual("getLong result", step, ahead.getLong(&a), serial.getLong(&s));
            differ.expectEqual("getLong value", step, a, s);
            break;
        }
        case 2:
        case 3: {
            double a = 1234.5, s = 1234.5;
            differ.expectEqual("getReal result", step, ahead.getReal(&a), serial.getReal(&s));
            std::uint64_t aBits, sBits;
            std::memcpy(&aBits, &a, sizeof a);
            std::memcpy(&sBits, &s, sizeof s);
            differ.expectEqual("getReal bits", step, static_cast<long long>(aBits), static_cast<long long>(sBits));
            break;
        }
        case 4:
        case 6: {
            const int lineSize = lineSizes[(call >> 3) % 8];
            const bool hasBuffer = call % 8 == 4;
            const size_t room = static_cast<size_t>(std::max(lineSize, 0)) + 16;
            std::vector<char> a(room, 'Z'), s(room, 'Z');
            const int got = ahead.readLine(hasBuffer ? a.data() : nullptr, lineSize);
            differ.expectEqual("readLine result", step, got, serial.readLine(hasBuffer ? s.data() : nullptr, lineSize));
            // The delivered text and its NUL must agree; the bytes after the NUL
            // are the buffer's scratch room, which readLine may use within size.
            if (got >= 0 && hasBuffer && lineSize >= 1
                && std::memcmp(a.data(), s.data(), static_cast<size_t>(got) + 1) != 0)
                differ.mismatch("readLine text", step, 0, 1);
            for (size_t i = static_cast<size_t>(std::max(lineSize, 0)); i < room; ++i)
                if (a[i] != 'Z' || s[i] != 'Z')
                    differ.mismatch("readLine wrote past its size", step, a[i], s[i]);
            if ((!hasBuffer || lineSize < 1) && (a[0] != 'Z' || s[0] != 'Z'))
                differ.mismatch("readLine wrote without a buffer", step, a[0], s[0]);
            break;
        }
        case 5:
            ahead.skipRecord();
            serial.skipRecord();
            break;
        case 7:
            // Now and then both start again with another window size: the
            // workers of the first are stopped wherever they are. A few times
            // per input only: a cycle that starts again before the end would
            // run to the step limit, starting and joining workers each time.
            if ((call >> 3) % 4 == 0 && restartsLeft > 0) {
                --restartsLeft;
                openBoth(ahead, serial, aheadName.c_str(), name, call >> 5, threads);
            } else if ((call >> 3) % 4 == 1) {
                // A shortage of memory on the reader's thread, as the store meets one: the
                // workers stop and give their ring back, the rest is read serially.
                EHugePages::relieve();
            }
            break;
        }
        // Through the edits, the deck's own rows: the lines left out before are added.
        const qint64 leftOut = edits ? edits->linesLeftOutBefore(serial.lineOffset()) : 0;
        differ.expectEqual("row", step, ahead.row(), static_cast<int>(serial.row() + leftOut));
        differ.expectEqual("column", step, ahead.column(), serial.column());
        differ.expectEqual("lineOffset", step, ahead.lineOffset(), serial.lineOffset());
        differ.expectEqual("readFailed", step, ahead.readFailed(), serial.readFailed());
        if (serial.readFailed() || serial.row() > lines)
            ++stepsAfterEnd;
        if (stuck.still(serial.row(), serial.column(), cycleLength))
            break;
    }
    ESkain::failReadsFrom(-1);
    return 0;
}
