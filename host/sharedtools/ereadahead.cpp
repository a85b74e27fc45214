#include "ereadahead.h"

#include "epreadfile.h"
#include "ethreadfanout.h"
#include "numbergrammar.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <type_traits>

#include <pthread.h>
#include <signal.h>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

namespace {

// Ring memory of one reader at most, and the segments in flight per worker.
constexpr qint64 MaxRingBytes = qint64(64) << 20;
constexpr int SlotsPerThread = 2;
// A worker first reads this far past its segment for the end of its last
// line, and reads on only for a line that goes on.
constexpr qint64 FirstReach = 4096;
// A line that goes on further past the segment than its size (but at least
// this) is left to the serial path.
constexpr qint64 MinReach = 64;

// The processors this process may run on, less the reader's own.
int defaultBudget()
{
    return EThreadFanOut::cores() - 1;
}

std::atomic<int> budget{defaultBudget()};
std::atomic<int> inUse{0};
std::atomic<qint64> failingTapesFrom{-1};

qint64 reachOf(qint64 segmentBytes)
{
    return std::max(segmentBytes, MinReach);
}

// The '\n' sentinel after the bytes read, and zeros after it for the wide reads.
void seal(char *data, qint64 size)
{
    data[size] = '\n';
    std::memset(data + size + 1, 0, 8);
}

// The entry of a field that the field rules split off: the kinds that the
// tape tells apart.
inline quint64 fieldEntry(NumberGrammar::SplitField &field, int next, int afterNext)
{
    using namespace NumberGrammar;
    if (field.kind == SplitField::Integer) {
        int value = 0;
        if (!intValue(field.negative, field.magnitude, &value))
            return ETape::make(ETape::Other);
        const bool readsOtherwise = (field.negative && field.magnitude == 0) || (isSign(next) && isDigit(afterNext));
        return ETape::make(readsOtherwise ? ETape::IntegerOnly : ETape::Integer, static_cast<quint32>(value));
    }
    double value = 0;
    if (field.kind == SplitField::Real && field.real.toDouble(&value)) {
        quint64 entry;
        std::memcpy(&entry, &value, sizeof entry);
        return entry;
    }
    return ETape::make(ETape::Other);
}

// Past the blanks from p on, 8 bytes at a time (the '\n' at the line's end
// stops it, and the buffer's padding makes the reads safe).
inline const char *pastBlanks(const char *p)
{
    for (;;) {
        quint64 word;
        std::memcpy(&word, p, sizeof word);
        const quint64 others = word ^ 0x2020202020202020ull; // a byte that is no blank is not 0
        if (others != 0)
            return p + (__builtin_ctzll(others) >> 3);
        p += 8;
    }
}

constexpr quint64 powersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The digits at p, up to 8: how many (*value their value).
inline int digitRun(const char *p, quint64 *value)
{
    quint64 word;
    std::memcpy(&word, p, sizeof word);
    // Each byte's high nibble, and that of the byte + 6, is 3 for a digit; a
    // carry out of a byte past 0xF9 only changes the bytes after it.
    const quint64 nibbles =
        (word & 0xF0F0F0F0F0F0F0F0ull) | (((word + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4);
    const quint64 others = nibbles ^ 0x3333333333333333ull;
    const int digits = others == 0 ? 8 : __builtin_ctzll(others) >> 3;
    if (digits == 0) {
        *value = 0;
        return 0;
    }
    // The digits' values in the top bytes, zeros before them.
    quint64 t = (word - 0x3030303030303030ull) << (64 - 8 * digits);
    t = (t * 10 + (t >> 8)) & 0x00FF00FF00FF00FFull;
    t = (t * 100 + (t >> 16)) & 0x0000FFFF0000FFFFull;
    *value = (t * 10000 + (t >> 32)) & 0xFFFFFFFFull;
    return digits;
}

#if defined(__SSE2__)
// Element lines are blanks and integers only: a line of up to 64 bytes that
// holds nothing else, and no integer of more than 9 digits, has its entries
// written from masks of its digits and blanks, 16 bytes at a time. Null when
// the line is another.
quint64 *integerLineEntries(const char *p, const char *lineEnd, quint64 *out)
{
    const qint64 length = lineEnd - p;
    if (length > 64)
        return nullptr;
    quint64 digits = 0;
    quint64 blanks = 0;
    const __m128i belowDigits = _mm_set1_epi8('0' - 1);
    const __m128i aboveDigits = _mm_set1_epi8('9' + 1);
    const __m128i blank = _mm_set1_epi8(' ');
    // The reads past the line's end stay inside the buffer's padding.
    for (qint64 at = 0; at < length; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at));
        const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(bytes, belowDigits), _mm_cmplt_epi8(bytes, aboveDigits));
        digits |= quint64(quint32(_mm_movemask_epi8(digit))) << at;
        blanks |= quint64(quint32(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, blank)))) << at;
    }
    const quint64 inLine = length == 64 ? ~quint64(0) : (quint64(1) << length) - 1;
    digits &= inLine;
    if ((digits | (blanks & inLine)) != inLine)
        return nullptr;
    quint64 starts = digits & ~(digits << 1);
    quint64 ends = digits & ~(digits >> 1);
    quint64 *const first = out;
    while (starts != 0) {
        const int start = __builtin_ctzll(starts);
        const int digitCount = __builtin_ctzll(ends) - start + 1;
        if (digitCount > 9)
            return nullptr;
        quint64 word;
        std::memcpy(&word, p + start, sizeof word);
        quint64 value = 0;
        if (digitCount == 9) {
            value = (word & 0xFF) - '0';
            std::memcpy(&word, p + start + 1, sizeof word);
            value *= 100000000u;
        }
        const int low = digitCount == 9 ? 8 : digitCount;
        quint64 t = (word - 0x3030303030303030ull) << (64 - 8 * low);
        t = (t * 10 + (t >> 8)) & 0x00FF00FF00FF00FFull;
        t = (t * 100 + (t >> 16)) & 0x0000FFFF0000FFFFull;
        value += (t * 10000 + (t >> 32)) & 0xFFFFFFFFull;
        *out++ = ETape::make(ETape::Integer, value);
        starts &= starts - 1;
        ends &= ends - 1;
    }
    *out = ETape::make(ETape::LineEnd, quint64(1) << 32 | quint64(out - first));
    return out + 1;
}
#endif

// The quick way of the usual fields, for the whole line from `p` to its end
// at `lineEnd` ('\n', or the file's end at `lineEnd` where `atFileEnd`): blanks,
// integers of up to 9 digits and reals of up to 19 significant digits, ended
// by a separator, a sign or the line end. It answers as the field rules do;
// whatever it does not take, the rules read (`Source`: the bytes up to the
// end of those read).
template <typename Source>
quint64 *lineEntries(const char *p, const char *lineEnd, const char *bytesEnd, quint64 *out)
{
    using namespace NumberGrammar;
    constexpr bool atFileEnd = std::is_same_v<Source, FileTailBytes>;
    // Whether the byte at e ends a number: a separator, a sign, the line end.
    const auto endsAt = [lineEnd](const char *e) {
        return endsNumber(static_cast<unsigned char>(*e)) ? e <= lineEnd : *e == '\r' && e + 1 == lineEnd && !atFileEnd;
    };
#if defined(__SSE2__)
    if (quint64 *const written = integerLineEntries(p, lineEnd, out))
        return written;
#endif
    quint64 count = 0;
    bool comma = false; // among the separators after the last field
    for (;;) {
        p = pastBlanks(p);
        while (isSeparator(*p))
            comma |= *p++ == ',';
        if (p == lineEnd || (*p == '\r' && p + 1 == lineEnd && !atFileEnd))
            break;
        const char *const start = p;
        const bool negative = *p == '-';
        const char *digits = p + (negative || *p == '+');
        const char *e = digits;
        quint64 mantissa = 0;
        e += digitRun(e, &mantissa);
        if (e - digits == 8) {
            // Eight digits or more.
            while (isDigit(*e) && e - digits < 20) {
                mantissa = mantissa * 10 + static_cast<unsigned>(*e - '0');
                ++e;
            }
        }
        quint64 entry = 0;
        bool quick = false;
        if (e != digits && e - digits <= 9 && endsAt(e)) {
            // An integer.
            const bool readsOtherwise = (negative && mantissa == 0) || (isSign(*e) && e < lineEnd && isDigit(e[1]));
            const auto value = static_cast<quint32>(negative ? 0 - mantissa : mantissa);
            entry = ETape::make(readsOtherwise ? ETape::IntegerOnly : ETape::Integer, value);
            quick = true;
        } else if (e - digits < 20 && (*e == '.' || isExponentLetter(*e))) {
            // A real (digits ended by anything that ends a number are an
            // integer of any size): its digits gathered as the field rules
            // gather them.
            EDecimalReal real;
            real.negative = negative;
            const char *d = digits;
            bool fits = true;
            for (; d != e; ++d)
                if (real.count != 0 || *d != '0')
                    real.addDigit(*d);
            bool anyDigit = e != digits;
            if (*e == '.') {
                ++e;
                while (real.count == 0 && *e == '0') {
                    --real.exponent;
                    ++e;
                    anyDigit = true;
                }
                // Fixed-column decks write 15 fraction digits: up to 8 at a time.
                for (;;) {
                    quint64 value = 0;
                    const int run = digitRun(e, &value);
                    if (run == 0)
                        break;
                    anyDigit = true;
                    if (real.count + run > EDecimalReal::MantissaDigits) {
                        fits = false;
                        break;
                    }
                    real.mantissa = real.mantissa * powersOfTen[run] + value;
                    real.count += run;
                    real.exponent -= run;
                    e += run;
                    if (run < 8)
                        break;
                }
            }
            const bool letter = isExponentLetter(*e);
            if (fits && anyDigit && (letter || (isSign(*e) && e < lineEnd && isDigit(e[1])))) {
                const char *x = e + letter;
                const bool exponentNegative = *x == '-';
                x += isSign(*x);
                const char *firstDigit = x;
                int written = 0;
                while (isDigit(*x) && x - firstDigit < 6)
                    written = written * 10 + (*x++ - '0');
                if (x != firstDigit && !isDigit(*x))
                    real.exponent += exponentNegative ? -written : written;
                else
                    fits = false;
                e = x;
            }
            double value = 0;
            if (fits && anyDigit && e <= lineEnd && endsAt(e) && real.toDouble(&value)) {
                std::memcpy(&entry, &value, sizeof entry);
                quick = true;
            }
        }
        if (quick) {
            p = e;
        } else {
            Source s{start, bytesEnd};
            SplitField field;
            splitField(s, field);
            entry = fieldEntry(field, s.peek(), s.p < lineEnd ? s.peekAfter() : EndOfFile);
            p = s.p;
        }
        *out++ = entry;
        ++count;
        comma = false;
    }
    *out++ = ETape::make(ETape::LineEnd, quint64(!comma) << 32 | count);
    return out;
}

} // namespace

void EReadAhead::setThreadBudget(int threads)
{
    budget.store(threads < 0 ? defaultBudget() : threads);
}

int EReadAhead::threadBudget()
{
    return budget.load();
}

int EReadAhead::takeThreads(int wanted)
{
    int used = inUse.load();
    for (;;) {
        const int taken = std::clamp(std::min(wanted, budget.load() - used), 0, wanted);
        if (taken == 0)
            return 0;
        if (inUse.compare_exchange_weak(used, used + taken))
            return taken;
    }
}

void EReadAhead::giveBackThreads(int threads)
{
    inUse.fetch_sub(threads);
}

EReadAhead::EReadAhead(const EPreadFile &file, qint64 segmentBytes, int threads)
    : m_file(file), m_segmentBytes(segmentBytes)
{
    // The reader holds one segment; each worker builds one and has one built.
    const qint64 capacity = 1 + segmentBytes + reachOf(segmentBytes);
    const qint64 slotBytes = capacity + EPreadFile::Padding;
    const qint64 wantedSlots = qint64(threads) * SlotsPerThread + 1;
    const qint64 slotCount = std::max<qint64>(2, std::min(wantedSlots, MaxRingBytes / slotBytes));
    m_slots.resize(static_cast<size_t>(slotCount));
    for (Slot &slot : m_slots) {
        slot.bytes.reset(new (std::nothrow) char[static_cast<size_t>(slotBytes)]);
        if (!slot.bytes)
            return; // no workers: the reader reads alone
        slot.capacity = capacity;
    }

    // Workers block every signal: the process's handlers run on its own threads.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const int count = static_cast<int>(std::min<qint64>(threads, slotCount - 1));
    for (int i = 0; i < count; ++i) {
        try {
            m_workers.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            break; // fewer workers, or none: then the reader reads alone
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

EReadAhead::~EReadAhead()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_freed.notify_all();
    for (std::thread &worker : m_workers)
        worker.join();
}

void EReadAhead::work()
{
    // A name of its own in top, perf and debuggers.
    pthread_setname_np(pthread_self(), "eskain-ahead");
    const qint64 slotCount = qint64(m_slots.size());
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // A slot is free once the reader has passed its segment and no worker
        // still builds it (the reader may jump ahead of the workers).
        m_freed.wait(lock, [&] {
            return m_stopping
                   || (m_nextToBuild < m_released + slotCount && (m_lastSegment < 0 || m_nextToBuild <= m_lastSegment)
                       && !m_slots[static_cast<size_t>(m_nextToBuild % slotCount)].building);
        });
        if (m_stopping)
            return;
        const qint64 index = m_nextToBuild++;
        Slot &slot = m_slots[static_cast<size_t>(index % slotCount)];
        slot.index = index;
        slot.ready = false;
        slot.building = true;
        lock.unlock();

        build(slot, index);

        lock.lock();
        slot.ready = true;
        slot.building = false;
        if (slot.last && (m_lastSegment < 0 || index < m_lastSegment))
            m_lastSegment = index;
        // The reader waits for this segment, or for its slot, or for the end.
        if (m_waitedFor >= 0)
            m_readied.notify_one();
        if (index < m_released)
            m_freed.notify_all(); // the reader jumped past it: a worker may wait for its slot
    }
}

// A tape that cannot get its memory is no failure of the scan: the serial path
// needs none, so the reader reads from that segment on by itself (a worker's
// exception would end the process).
void EReadAhead::build(Slot &slot, qint64 index) const
{
    slot.serialOnly = false;
    try {
        const qint64 failFrom = failingTapesFrom.load(std::memory_order_relaxed);
        if (failFrom >= 0 && index >= failFrom)
            throw std::bad_alloc();
        buildTape(slot, index);
    } catch (const std::bad_alloc &) {
        slot.serialOnly = true;
        slot.last = true;
    }
}

void EReadAhead::failTapesFrom(qint64 index)
{
    failingTapesFrom.store(index);
}

void EReadAhead::buildTape(Slot &slot, qint64 index) const
{
    using namespace NumberGrammar;
    const qint64 segmentStart = index * m_segmentBytes;
    const qint64 dataStart = index == 0 ? 0 : segmentStart - 1;
    const qint64 own = segmentStart + m_segmentBytes - dataStart; // bytes to the segment's end
    char *const data = slot.bytes.get();
    slot.entryCount = 0;
    slot.lines.clear();
    // Room for the entries of `bytes` bytes of lines: a field takes a byte at least.
    const auto room = [&slot](qint64 bytes) {
        const qint64 needed = slot.entryCount + bytes + 2;
        if (needed <= slot.entryCapacity)
            return;
        const qint64 capacity = std::max(needed, 2 * slot.entryCapacity);
        std::unique_ptr<quint64[]> grown(new quint64[static_cast<size_t>(capacity)]);
        std::copy(slot.entries.get(), slot.entries.get() + slot.entryCount, grown.get());
        slot.entries = std::move(grown);
        slot.entryCapacity = capacity;
    };
    const auto add = [&slot, &room](quint64 entry) {
        room(0);
        slot.entries[static_cast<size_t>(slot.entryCount++)] = entry;
    };

    const qint64 firstRead = std::min(slot.capacity, own + FirstReach);
    bool failed = false;
    qint64 size = m_file.read(data, firstRead, dataStart, &failed);
    bool ended = failed || size < firstRead;
    seal(data, size);

    // The first line that starts in the segment.
    const char *line = nullptr;
    if (index == 0) {
        line = data;
    } else if (size >= 1) {
        if (data[0] == '\n') {
            line = data + 1;
        } else {
            const auto *newline =
                static_cast<const char *>(std::memchr(data + 1, '\n', size_t(std::min(own, size) - 1)));
            line = newline ? newline + 1 : nullptr;
        }
    }
    const char *const segmentEnd = data + own;
    while (line && line < segmentEnd) {
        const ETape::Line record{static_cast<quint32>(line - data), static_cast<quint32>(slot.entryCount)};
        if (line >= data + size) {
            // Nothing read at the line's start: the end of the file, or a
            // failed read that the serial path meets there.
            if (failed) {
                slot.lines.push_back(record);
                add(ETape::make(ETape::Serial));
            }
            break;
        }
        const char *newline = static_cast<const char *>(std::memchr(line, '\n', size_t(data + size - line)));
        if (!newline && !ended) {
            // The last line goes on past the bytes read: read on, as far as the reach.
            const qint64 before = size;
            const qint64 more = m_file.read(data + size, slot.capacity - size, dataStart + size, &failed);
            size += more;
            ended = failed || size < slot.capacity;
            seal(data, size);
            newline = static_cast<const char *>(std::memchr(data + before, '\n', size_t(size - before)));
        }
        slot.lines.push_back(record);
        if (newline) {
            room(newline - line);
            slot.entryCount = lineEntries<WindowBytes>(line, newline, data + size, slot.entries.get() + slot.entryCount)
                              - slot.entries.get();
            line = newline + 1;
            continue;
        }
        if (ended && !failed) {
            // The file's last line, without a line end.
            room(data + size - line);
            slot.entryCount =
                lineEntries<FileTailBytes>(line, data + size, data + size, slot.entries.get() + slot.entryCount)
                - slot.entries.get();
            line = data + size;
            break;
        }
        // Cut by a failed read, or longer than the reach.
        add(ETape::make(ETape::Serial));
        break;
    }
    const qint64 after = line ? line - data : 0;
    slot.lines.push_back({static_cast<quint32>(after), static_cast<quint32>(slot.entryCount)});
    add(ETape::make(ETape::SegmentEnd));
    slot.size = size;
    slot.last = size < own;
    // The segment's own bytes are new to the scan; the one before and those
    // past its end are another segment's.
    m_file.count(std::min(size, own) - (dataStart < segmentStart ? 1 : 0));
}

ETape::Segment EReadAhead::segment(qint64 index)
{
    static const quint64 noEntries[] = {ETape::make(ETape::SegmentEnd)};
    static const ETape::Line noLines[] = {{0, 0}};
    const ETape::Segment none{index, index * m_segmentBytes, nullptr, 0, true, noEntries, noLines, 0};

    const qint64 slotCount = qint64(m_slots.size());
    std::unique_lock<std::mutex> lock(m_mutex);
    if (index > m_released)
        m_released = index;
    Slot &slot = m_slots[static_cast<size_t>(index % slotCount)];
    const auto built = [&] { return slot.index == index && slot.ready; };
    const auto pastTheEnd = [&] { return m_lastSegment >= 0 && index > m_lastSegment; };
    const auto claim = [&](qint64 claimed) {
        // Built by the reader itself, as a worker builds it.
        Slot &into = m_slots[static_cast<size_t>(claimed % slotCount)];
        m_nextToBuild = claimed + 1;
        into.index = claimed;
        into.ready = false;
        into.building = true;
        lock.unlock();
        build(into, claimed);
        lock.lock();
        into.ready = true;
        into.building = false;
        if (into.last && (m_lastSegment < 0 || claimed < m_lastSegment))
            m_lastSegment = claimed;
    };
    if (!built()) {
        // The workers are woken a quarter of the ring at a time, and whenever
        // the reader would wait.
        m_releaseTold = m_released;
        m_freed.notify_all();
    }
    while (!built()) {
        if (pastTheEnd())
            return none;
        // Rather than wait, the reader builds a segment no worker has taken
        // yet: the one it needs, or while a worker builds that, the next (so
        // that with fewer workers than cores the reader's core works too).
        const qint64 next = m_nextToBuild;
        if (next <= index) {
            if (!slot.building) {
                claim(index);
                continue;
            }
        } else if (next < m_released + slotCount && (m_lastSegment < 0 || next <= m_lastSegment)
                   && !m_slots[static_cast<size_t>(next % slotCount)].building) {
            claim(next);
            continue;
        }
        m_waitedFor = index;
        m_readied.wait(lock, [&] { return built() || pastTheEnd() || (m_nextToBuild <= index && !slot.building); });
        m_waitedFor = -1;
    }
    if (m_released - m_releaseTold >= std::max<qint64>(1, slotCount / 4)) {
        m_releaseTold = m_released;
        m_freed.notify_all();
    }
    if (slot.serialOnly)
        return none;
    return {index,
            index == 0 ? 0 : index * m_segmentBytes - 1,
            slot.bytes.get(),
            slot.size,
            slot.last,
            slot.entries.get(),
            slot.lines.data(),
            qint64(slot.lines.size()) - 1};
}
