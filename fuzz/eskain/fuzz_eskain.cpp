// Checks ESkain against a slow model of its rules that works on the whole file
// in memory. Input: byte 0 picks the read buffer's size, byte 1 the number N of
// call bytes that follow, then N call bytes, then the file's bytes. The calls
// run in a cycle until the model has passed the end of the file (or a step
// limit); every answer, row() and column() included, must equal the model's,
// or the target aborts.
#include <eskain.h>
#include <fuzzharness.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A difference between the scanner and its model ends the run.
const fuzzing::Differ differ{"scanner", "model"};

bool isSeparator(char c)
{
    // A comma is an ordinary separator, so `1,,2` holds two fields and no empty one between them.
    return c == ' ' || c == '\t' || c == ',';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isSign(char c)
{
    return c == '+' || c == '-';
}

// The rules, written plainly over the whole text.
class Model
{
public:
    // Takes the whole file as one string, so no rule below has to deal with a number or a line
    // split between two reads.
    explicit Model(std::string bytes) : text(std::move(bytes)) {}

    // On failure *value is left as it was and no field is counted, but the separators in front
    // stay skipped: the next call, whatever it is, starts at the refused field.
    bool getLong(int *value)
    {
        skipSeparators();
        // Set before the field is examined, so column() points at the field even when it is
        // refused, or at the line's end when no field is left.
        mark = pos;
        if (atLineEnd(pos))
            return false;
        size_t i = pos;
        bool negative = false;
        if (isSign(text[i]))
            negative = text[i++] == '-';
        const size_t digits = i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        // The whole field must be an integer: `1.5` and `12a` are refused, while `1-2` gives 1 and
        // leaves `-2` for the next call.
        if (i == digits || !endsNumber(i))
            return false;
        // Value by decimal text, not by arithmetic that might wrap.
        size_t first = digits;
        // Leading zeros must not count towards the length limit below; the last digit is kept, so
        // `000` becomes `0` and not an empty string.
        while (first + 1 < i && text[first] == '0')
            ++first;
        // The largest magnitude allowed, 2147483648, has ten digits. Anything longer is out of
        // range, and ten digits always fit the long long that stoll returns, so it can not throw.
        if (i - first > 10)
            return false;
        long long magnitude = std::stoll(text.substr(first, i - first));
        const long long signedValue = negative ? -magnitude : magnitude;
        // The range is checked with the sign applied, because it is not symmetric: `-2147483648`
        // is accepted and `2147483648` refused.
        if (signedValue < -2147483648LL || signedValue > 2147483647LL)
            return false;
        *value = static_cast<int>(signedValue);
        pos = i;
        ++fieldsRead;
        return true;
    }

    bool getReal(double *value)
    {
        skipSeparators();
        mark = pos;
        if (atLineEnd(pos))
            return false;
        std::string eForm;
        // strtod does not know the exponent without a letter, so the field is rewritten first:
        // `-4.0+1` becomes `-4.0e+1`, which is -40.
        const size_t after = realEnd(pos, &eForm);
        if (after == npos)
            return false;
        errno = 0;
        const double result = std::strtod(eForm.c_str(), nullptr);
        // A real too large for a double, such as `1e999`, is refused with pos still at its start;
        // one too small is accepted as whatever strtod returns.
        if (std::isinf(result) || std::isnan(result))
            return false;
        *value = result;
        pos = after;
        ++fieldsRead;
        return true;
    }

    // Returns the delivered text's length, or -1; *delivered gets the text.
    int readLine(int size, bool hasBuffer, std::string *delivered)
    {
        // Delivers what is left of the current line, which after getLong or getReal is only the
        // part behind the fields already taken.
        if (noLineLeft())
            return -1;
        size_t lineEnd = pos;
        while (lineEnd < text.size() && text[lineEnd] != '\n')
            ++lineEnd;
        // A '\r' is part of the line end only in front of '\n'; at the end of a file without a
        // last '\n' it stays in the text.
        size_t contentEnd = lineEnd;
        if (lineEnd < text.size() && contentEnd > pos && text[contentEnd - 1] == '\r')
            --contentEnd;
        // Only blanks and tabs are trimmed; a trailing comma, though a separator elsewhere, is
        // delivered.
        while (contentEnd > pos && (text[contentEnd - 1] == ' ' || text[contentEnd - 1] == '\t'))
            --contentEnd;
        std::string content = text.substr(pos, contentEnd - pos);
        int result = 0;
        // Without a buffer, or with no room even for the NUL, the line is still consumed and the
        // result is 0, not -1.
        if (hasBuffer && size >= 1) {
            // One byte is kept for the NUL: with size 3 the line `abcd` gives `ab` and 2, and the
            // rest of the line is lost, since the position moves to the next line anyway.
            if (content.size() > static_cast<size_t>(size - 1))
                content.resize(static_cast<size_t>(size - 1));
            *delivered = content;
            result = static_cast<int>(content.size());
        }
        nextLine(lineEnd < text.size() ? lineEnd + 1 : lineEnd);
        return result;
    }

    void skipRecord()
    {
        // Fields already taken from this line count too: after two reads, a rest of 14 fields
        // makes 16.
        long long fields = fieldsRead;
        while (!noLineLeft()) {
            size_t lineEnd = pos;
            while (lineEnd < text.size() && text[lineEnd] != '\n')
                ++lineEnd;
            size_t contentEnd = lineEnd;
            if (lineEnd < text.size() && contentEnd > pos && text[contentEnd - 1] == '\r')
                --contentEnd;
            fields += countFields(text.substr(pos, contentEnd - pos));
            nextLine(lineEnd < text.size() ? lineEnd + 1 : lineEnd);
            // A line of exactly 16 fields is continued by the next one, so skipping goes on until
            // a line with any other number, an empty one included, or the end of the file.
            if (fields != 16)
                break;
            fields = 0;
        }
        mark = lineStart;
    }

    long long row() const { return line; }
    long long column() const { return static_cast<long long>(mark - lineStart) + 1; }
    bool finished() { return noLineLeft(); }

private:
    static constexpr size_t npos = std::string::npos;

    bool atLineEnd(size_t i) const
    {
        // A '\r' not followed by '\n' is an ordinary character, so it neither ends a line nor a
        // number.
        return i == text.size() || text[i] == '\n' || (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
    }

    bool endsNumber(size_t i) const { return atLineEnd(i) || isSeparator(text[i]) || isSign(text[i]); }

    void skipSeparators()
    {
        while (pos < text.size() && isSeparator(text[pos]))
            ++pos;
    }

    // Being at the end of the text is not enough: when the fields of a last line without '\n' have
    // been read, lineStart is still behind pos, and that line can be finished once more by
    // readLine or skipRecord.
    bool noLineLeft() const { return pos == text.size() && pos == lineStart; }

    void nextLine(size_t next)
    {
        pos = next;
        lineStart = next;
        mark = next;
        ++line;
        fieldsRead = 0;
    }

    // The end of the real at i in s (npos when there is none), and its e-form.
    static size_t realSyntax(const std::string &s, size_t i, std::string *eForm,
                             bool (*ends)(const std::string &, size_t))
    {
        std::string form;
        if (i < s.size() && isSign(s[i])) {
            // A plus sign is dropped from the e-form, as it does not change the value.
            if (s[i] == '-')
                form += '-';
            ++i;
        }
        // Digits may stand on either side of the point, so `5.` and `.5` are reals and a lone `.`
        // is not.
        bool anyDigit = false;
        while (i < s.size() && isDigit(s[i])) {
            form += s[i++];
            anyDigit = true;
        }
        if (i < s.size() && s[i] == '.') {
            form += s[i++];
            while (i < s.size() && isDigit(s[i])) {
                form += s[i++];
                anyDigit = true;
            }
        }
        if (!anyDigit)
            return npos;
        // strchr also finds the terminating NUL of its string, so a NUL byte in the file would
        // pass for an exponent letter without the test before it.
        if (i < s.size() && s[i] != '\0' && std::strchr("eEdD", s[i])) {
            ++i;
            form += 'e';
            if (i < s.size() && isSign(s[i]))
                form += s[i++];
            // An exponent letter without digits spoils the whole field: `1e+` is not read as 1
            // with a rest.
            if (i == s.size() || !isDigit(s[i]))
                return npos;
            while (i < s.size() && isDigit(s[i]))
                form += s[i++];
        } else if (i + 1 < s.size() && isSign(s[i]) && isDigit(s[i + 1])) {
            // The exponent without a letter: `1.5-3` becomes `1.5e-3`. A sign with no digit behind
            // it is not taken, so `1.5-` gives 1.5 and leaves the sign.
            form += 'e';
            form += s[i++];
            while (i < s.size() && isDigit(s[i]))
                form += s[i++];
        }
        if (!ends(s, i))
            return npos;
        if (eForm)
            *eForm = form;
        return i;
    }

    size_t realEnd(size_t i, std::string *eForm) const
    {
        // In the whole text a number ends at a line end, separator or sign.
        return realSyntax(text, i, eForm, [](const std::string &s, size_t at) {
            // Repeats the rule of endsNumber, because a plain function pointer can not carry the
            // model's text along.
            return at == s.size() || s[at] == '\n' || (s[at] == '\r' && at + 1 < s.size() && s[at + 1] == '\n')
                   || isSeparator(s[at]) || isSign(s[at]);
        });
    }

    // Fields of a line's content: at each field, an integer if one is there,
    // else a real, else everything up to the next separator.
    static long long countFields(const std::string &content)
    {
        // The content comes with its line end cut off, so the end of the string stands for it
        // here.
        auto ends = [](const std::string &s, size_t at) {
            return at == s.size() || isSeparator(s[at]) || isSign(s[at]);
        };
        long long count = 0;
        size_t i = 0;
        while (i < content.size()) {
            if (isSeparator(content[i])) {
                ++i;
                continue;
            }
            ++count;
            size_t j = i;
            if (isSign(content[j]))
                ++j;
            const size_t digits = j;
            while (j < content.size() && isDigit(content[j]))
                ++j;
            // The integer is tried first, so `12-3` counts as two fields, 12 and -3, though
            // getReal would take it as one real.
            if (j > digits && ends(content, j)) {
                i = j;
                continue;
            }
            const size_t real = realSyntax(content, i, nullptr, ends);
            if (real != npos) {
                i = real;
                continue;
            }
            // Text such as `abc-5` is one field, signs included. The field's first character is no
            // separator, so this always advances and the outer loop ends.
            while (i < content.size() && !isSeparator(content[i]))
                ++i;
        }
        return count;
    }

    std::string text;
    // The next byte to read. It is never before lineStart, and nextLine moves both together.
    size_t pos = 0;
    size_t lineStart = 0;
    // Where the last field tried began, or the line's start; column() is counted from it.
    size_t mark = 0;
    long long line = 1;
    long long fieldsRead = 0;
};

// The negative entry is not a size for openWithBufferBytes: it sends openScanner to open() with
// 256.
const int bufferSizes[] = {1,  2,  3,  4,  5,   6,   7,   8,    9,    11,    13,  16,
                           17, 31, 32, 64, 100, 255, 256, 1000, 4096, 65536, -256};
const int lineSizes[] = {512, 0, 1, 2, 3, 7, 16, -1};

bool openScanner(ESkain &scanner, const char *name, unsigned selector)
{
    const int size = bufferSizes[selector % (sizeof bufferSizes / sizeof bufferSizes[0])];
    return size < 0 ? scanner.open(name, true, -size) : scanner.openWithBufferBytes(name, selector & 1, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The model checks the serial path, the reference that fuzz_readahead holds
    // the read-ahead to.
    static const bool serial = (ESkain::setReadAheadThreads(0), true);
    (void)serial;
    if (size < 2)
        return 0;
    const unsigned selector = data[0];
    // Byte 1 may ask for more calls than there are bytes; then all the rest are calls and the file
    // is empty.
    const size_t callCount = std::min<size_t>(data[1], size - 2);
    const std::vector<uint8_t> calls(data + 2, data + 2 + callCount);
    const std::string file(reinterpret_cast<const char *>(data + 2 + callCount), size - 2 - callCount);

    const char *name = fuzzing::writeDeck(file.data(), file.size(), "eskain-deck");

    ESkain scanner;
    if (!openScanner(scanner, name, selector))
        std::abort();
    Model model(file);
    static const uint8_t defaultCalls[] = {0, 2, 2, 4, 0, 5, 8, 6};
    const uint8_t *cycle = calls.empty() ? defaultCalls : calls.data();
    const size_t cycleLength = calls.empty() ? sizeof defaultCalls : calls.size();

    // Calls that fail need not advance, so a cycle of getLong on a text field would never reach
    // the end; the limit grows with the file, 144 steps for 10 bytes.
    const long long maxSteps = 64 + 8 * static_cast<long long>(file.size());
    long long step = 0;
    long long stepsAfterEnd = 0;
    fuzzing::StuckCycle stuck;
    // After the model's end the calls go on for as many steps as the cycle is long, so that
    // answers at the end of the file are compared too.
    for (; step < maxSteps && stepsAfterEnd < static_cast<long long>(cycleLength); ++step) {
        const uint8_t call = cycle[static_cast<size_t>(step) % cycleLength];
        switch (call % 8) {
        case 0:
        case 1: {
            // Both start from the same odd value, so comparing them after a refusal also shows
            // that the scanner left its argument alone.
            int got = 123456789, expected = 123456789;
            const bool ok = scanner.getLong(&got);
            differ.expectEqual("getLong result", step, ok, model.getLong(&expected));
            differ.expectEqual("getLong value", step, got, expected);
            break;
        }
        case 2:
        case 3: {
            double got = 1234.5, expected = 1234.5;
            const bool ok = scanner.getReal(&got);
            differ.expectEqual("getReal result", step, ok, model.getReal(&expected));
            // Compared as bits, since == would take -0.0 and 0.0 for equal.
            std::uint64_t gotBits, expectedBits;
            std::memcpy(&gotBits, &got, sizeof got);
            std::memcpy(&expectedBits, &expected, sizeof expected);
            differ.expectEqual("getReal bits", step, static_cast<long long>(gotBits),
                               static_cast<long long>(expectedBits));
            break;
        }
        case 4:
        case 6: {
            const int lineSize = lineSizes[(call >> 3) % 8];
            const bool hasBuffer = call % 8 == 4;
            // The 16 bytes beyond the size given are filled with a known value and checked below,
            // which shows any write past the end.
            std::vector<char> buffer(static_cast<size_t>(std::max(lineSize, 0)) + 16, '\x5A');
            std::string expectedText;
            const int got = scanner.readLine(hasBuffer ? buffer.data() : nullptr, lineSize);
            const int expected = model.readLine(lineSize, hasBuffer, &expectedText);
            differ.expectEqual("readLine result", step, got, expected);
            if (got >= 0 && hasBuffer && lineSize >= 1) {
                if (std::memcmp(buffer.data(), expectedText.data(), expectedText.size()) != 0)
                    differ.mismatch("readLine text", step, 0, 1);
                differ.expectEqual("readLine NUL", step, buffer[static_cast<size_t>(got)], 0);
            }
            for (size_t i = static_cast<size_t>(std::max(lineSize, 0)); i < buffer.size(); ++i)
                differ.expectEqual("readLine wrote past its size", step, buffer[i], '\x5A');
            if (!hasBuffer || lineSize < 1)
                differ.expectEqual("readLine wrote without a buffer", step, buffer[0], '\x5A');
            break;
        }
        case 5:
            scanner.skipRecord();
            model.skipRecord();
            break;
        case 7:
            // Now and then the scanner is closed, checked closed, and reopened
            // with another buffer size: it starts again from the file's start.
            if ((call >> 3) % 4 == 0) {
                scanner.close();
                int value = 7;
                double real = 7.0;
                char text[4] = "ZZZ";
                differ.expectEqual("closed getLong", step, scanner.getLong(&value) || value != 7, 0);
                differ.expectEqual("closed getReal", step, scanner.getReal(&real) || real != 7.0, 0);
                differ.expectEqual("closed readLine", step, scanner.readLine(text, 4), -1);
                scanner.skipRecord();
                differ.expectEqual("closed text untouched", step, text[0], 'Z');
                differ.expectEqual("closed row", step, scanner.row(), 0);
                differ.expectEqual("closed column", step, scanner.column(), 0);
                // The shift leaves 0 to 7, so a reopened scanner has one of the smallest buffers,
                // 1 to 8.
                if (!openScanner(scanner, name, call >> 5))
                    std::abort();
                model = Model(file);
            } else {
                int got = 0, expected = 0;
                differ.expectEqual("getLong result", step, scanner.getLong(&got), model.getLong(&expected));
                differ.expectEqual("getLong value", step, got, expected);
            }
            break;
        }
        // Compared after each step, refused calls included, since those move the column as well.
        differ.expectEqual("row", step, scanner.row(), model.row());
        differ.expectEqual("column", step, scanner.column(), model.column());
        if (model.finished())
            ++stepsAfterEnd;
        if (stuck.still(scanner.row(), scanner.column(), cycleLength))
            break;
    }
    return 0;
}
