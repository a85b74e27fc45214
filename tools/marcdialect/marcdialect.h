#ifndef MARCDIALECT_H
#define MARCDIALECT_H

class ESkain;

// The deck dialect that the plugin's importer reads, stated once for every
// reader and writer of decks on the host tool's side (the survey, the rewrite,
// the hint, the whole-mesh reader). A change of what the importer reads is
// made here; tests/marcdialect holds these facts against the importer itself.
//
// - A block starts at a keyword line that holds the keyword alone, in upper
//   case, as the scanner delivers the line (its line end and trailing blanks
//   and tabs gone): "COORDINATES" or "CONNECTIVITY". Every other line between
//   blocks is passed over.
// - A node block: a header `dimension count` (two integers), then `count`
//   records `id x y z`.
// - An element block: a header whose first field is the element count, the
//   rest of the line passed over, then that many records `id type nodes...`.
//   A record of type 134 (the four-node tetrahedron) is stored: its ID, type
//   and four corners are the line's first six fields, the rest of the line is
//   passed over. A record of any other type is passed over with the rest of its
//   line, and while the line passed over held exactly 16 fields, the next line
//   too (records longer than 16 fields go on over further lines).
// - Every line is read through a buffer of 512 bytes: a longer line is cut.
//
// The tools read more than the importer: a `$` comment line or a blank line
// inside a block is passed over (a block's records end at a line that is none of
// record, comment or blank); the pre-processor route leaves such lines out of
// what the importer reads.
namespace MarcDialect {

enum class Keyword { Nodes, Elements };

inline constexpr char NodesKeyword[] = "COORDINATES";
inline constexpr char ElementsKeyword[] = "CONNECTIVITY";
// The only element type the importer stores, and the corners it reads of it.
inline constexpr int StoredType = 134;
inline constexpr int StoredTypeNodes = 4;
// A line of a record that holds exactly this many fields goes on over the next line.
inline constexpr int FieldsOfAContinuedLine = 16;
// The size of the importer's line buffer, NUL included.
inline constexpr int LineBufferSize = 512;

constexpr const char *keywordText(Keyword keyword)
{
    return keyword == Keyword::Nodes ? NodesKeyword : ElementsKeyword;
}

// Whether the importer starts a block at this line, as readLine delivered it
// (`length` counts a NUL inside the line too).
bool isKeywordLine(const char *line, int length, Keyword keyword);
// Whether `[begin, end)` is the keyword in any letter case, nothing else.
bool isKeywordInAnyCase(const char *begin, const char *end, Keyword keyword);
// Whether a line as the scanner delivers it is the keyword in any letter case
// with blanks and tabs around it, as pre-processors write it (the importer's
// own keyword line is one).
bool isKeywordLineInAnyCase(const char *line, int size, Keyword keyword);
// Whether `[begin, end)` is `word`, of ASCII letters, in any letter case: the
// tools' one rule for the words of a deck in its pre-processor's dialect.
bool equalsInAnyCase(const char *begin, const char *end, const char *word);

// How a line stands to a keyword, where it is one or nearly one.
enum class KeywordForm {
    Exact,         // the importer reads it: "COORDINATES" or "CONNECTIVITY" alone
    OtherCase,     // the keyword in another letter case or with blanks or tabs around it
    ControlInside, // the keyword, then a NUL or a carriage return in the line
    BytesBefore,   // a byte-order mark or other bytes that are no text before the keyword
};
// Whether a line as the scanner delivers it is, or nearly is, the keyword line,
// and how.
bool keywordForm(const char *line, int size, Keyword keyword, KeywordForm *form);

// A line inside a block that no reader of the tools takes for its end: a `$`
// comment line or a blank one (nothing but blanks and tabs). The importer reads
// neither inside a block; the tools pass both over.
enum class LineKind { None, Comment, Blank };
// What a line is, as the scanner delivers it (or its rest after a record's first
// field failed on it).
LineKind lineKind(const char *text, int size);

// Moves the scanner past the rest of an element record whose ID and type it has
// just read, as the importer does, to the first field of the next record.
void passRecordRest(ESkain &scanner, int type);
// As passRecordRest, after the nodes a reader took of the record: whether the
// record held more fields than those (a type-134 record of five nodes).
bool passRecordRestAfterNodes(ESkain &scanner, int type);

} // namespace MarcDialect

#endif // MARCDIALECT_H
