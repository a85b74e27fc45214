#ifndef NAMEDCASE_H
#define NAMEDCASE_H

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>

// The rows of a case table carry a name: gtest prints a row by it in a failure
// (not the row's bytes, padding included) and names each test after it.
namespace cases {

// A row's base: `struct Row : cases::Named<Row> { ... }`, written `Row{"Name", ...}`.
template <typename Case>
struct Named {
    Named(const char *caseName) : name(caseName) {}
    const char *name;

    friend void PrintTo(const Case &row, std::ostream *out) { *out << row.name; }
};

// The test name of a row, of a plain text, or of a combination of rows (their
// names run together): every character that gtest does not take becomes '_'.
struct ByName {
    template <typename Param>
    std::string operator()(const testing::TestParamInfo<Param> &info) const
    {
        std::string name = nameOf(info.param);
        for (char &c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        return name;
    }

private:
    static std::string nameOf(const char *text) { return text; }
    template <typename... Rows>
    static std::string nameOf(const std::tuple<Rows...> &rows)
    {
        return std::apply([](const Rows &...row) { return (nameOf(row) + ...); }, rows);
    }
    template <typename Case, typename = std::enable_if_t<std::is_base_of_v<Named<Case>, Case>>>
    static std::string nameOf(const Case &row)
    {
        return row.name;
    }
};

} // namespace cases

#endif // NAMEDCASE_H
