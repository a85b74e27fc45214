#include "edialecthint.h"
#include "edecksurvey.h"

#include <QFileInfo>

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

namespace {

using Form = EDeckSurvey::Form;
using Keyword = EDeckSurvey::Keyword;

QString formText(const EDeckSurvey::KeywordLine &line)
{
    switch (line.form) {
    case Form::OtherCase: return QStringLiteral("the importer reads only the upper-case keyword alone on its line");
    case Form::ControlInside:
        return line.text.contains('\0') ? QStringLiteral("a NUL byte inside the keyword line")
                                        : QStringLiteral("a carriage return inside the keyword line");
    case Form::BytesBefore:
        return line.text.startsWith("\xEF\xBB\xBF") ? QStringLiteral("a byte-order mark before the keyword")
                                                    : QStringLiteral("other bytes before the keyword");
    case Form::Exact: break;
    }
    return QString();
}

struct Cause {
    qint64 row;
    QString text;
};

} // namespace

EDialectHint::EDialectHint(const QString &fileName) : deckName(fileName)
{
}

QString EDialectHint::rewriteCommand(const QString &deck)
{
    const QString name = QFileInfo(deck).fileName();
    const auto dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = deck.left(deck.size() - name.size() + (dot > 0 ? dot : name.size()));
    QString output = base + QStringLiteral(".marc");
    if (output == deck)
        output = base + QStringLiteral("-rewritten.marc");
    return QStringLiteral("marc-import --rewrite %1 %2").arg(output, deck);
}

QStringList EDialectHint::lines(bool noNodes, bool noElements) const
{
    if (!noNodes && !noElements)
        return QStringList();
    EDeckSurvey survey;
    if (!survey.read(deckName))
        return QStringList();

    const QString what = noNodes && noElements ? QStringLiteral("nothing was stored")
                         : noNodes             ? QStringLiteral("no nodes were stored")
                                               : QStringLiteral("no elements were stored");
    // Old Mac files end their lines with a lone "\r", which ends no line here.
    if (noNodes && noElements && survey.lineCount() == 1 && survey.firstLineHoldsCarriageReturn())
        return {QStringLiteral("hint: nothing was stored, and the deck's lines end with a lone \"\\r\": the importer "
                               "ends lines only at \"\\n\" or \"\\r\\n\", so it reads the whole deck as one line.")};
    if (noNodes && noElements && survey.keywordLines().empty())
        return {QStringLiteral("hint: nothing was stored: the deck has no COORDINATES or CONNECTIVITY line, in any "
                               "letter case.")};

    std::vector<Cause> causes;
    bool rewriteMends = false;
    // The first line of each kind of cause, with how many more there are.
    std::map<std::tuple<Keyword, Form, bool>, std::pair<const EDeckSurvey::KeywordLine *, int>> keywordCauses;
    for (const EDeckSurvey::KeywordLine &line : survey.keywordLines()) {
        if (line.form == Form::Exact || (line.keyword == Keyword::Nodes ? !noNodes : !noElements))
            continue;
        auto &entry = keywordCauses[std::make_tuple(line.keyword, line.form, line.text.contains('\0'))];
        if (!entry.first)
            entry.first = &line;
        else
            ++entry.second;
        rewriteMends |= line.form == Form::OtherCase;
    }
    for (const auto &entry : keywordCauses) {
        const EDeckSurvey::KeywordLine &line = *entry.second.first;
        QString text = QStringLiteral("line %1 reads \"%2\": %3")
                           .arg(line.row)
                           .arg(EDeckSurvey::quoted(line.text), formText(line));
        if (entry.second.second > 0)
            text += QStringLiteral(" (and %1 more line%2 like it)")
                        .arg(entry.second.second)
                        .arg(QLatin1String(entry.second.second == 1 ? "" : "s"));
        causes.push_back(Cause{line.row, text});
    }
    if (noNodes) {
        for (const EDeckSurvey::NodeBlock &block : survey.nodeBlocks()) {
            if (block.headerHasCount && block.headerCount <= 0)
                causes.push_back(Cause{block.headerRow, QStringLiteral("line %1: the node block header gives %2 as "
                                                                       "the node count")
                                                            .arg(block.headerRow)
                                                            .arg(block.headerCount)});
        }
    }
    if (noElements) {
        for (const EDeckSurvey::ElementBlock &block : survey.elementBlocks()) {
            if (!block.headerHasCount || block.headerCount > 0)
                continue;
            QString text = QStringLiteral("line %1: the element block header gives %2 as the element count")
                               .arg(block.headerRow)
                               .arg(block.headerCount);
            if (block.records > 0) {
                text += QStringLiteral(", with element lines after it: the importer takes the count from there");
                rewriteMends = true;
            }
            causes.push_back(Cause{block.headerRow, text});
        }
    }
    if (causes.empty())
        return QStringList();
    std::stable_sort(causes.begin(), causes.end(), [](const Cause &a, const Cause &b) { return a.row < b.row; });

    QStringList result{QStringLiteral("hint: %1:").arg(what)};
    for (const Cause &cause : causes)
        result << QStringLiteral("hint:   ") + cause.text;
    if (rewriteMends)
        result << QStringLiteral("hint: to import the deck, run: ") + rewriteCommand(deckName);
    return result;
}
