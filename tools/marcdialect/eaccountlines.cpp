/*
 * Words the lines that accounts show for counts, repeated IDs and overlong records, choosing
 * singular or plural by the count; with nothing to report, all but counted() return an empty
 * string.
 */
#include "eaccountlines.h"

QString EAccountLines::counted(qint64 count, const char *singular, const char *plural)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? singular : plural));
}

QString EAccountLines::andMore(qint64 more, const QString &singular, const QString &plural)
{
    // The text begins with a blank, so it is appended straight to the line it completes.
    return more > 0 ? QStringLiteral(" (and %1 %2)").arg(more).arg(more == 1 ? singular : plural) : QString();
}

QString EAccountLines::repeatedIds(const char *what, const Repeats &repeats)
{
    // For the node IDs 5, 9, 9, 5 repeats() finds two IDs, and the first is 9, because its second
    // place comes before that of 5.
    if (repeats.ids == 1)
        return QStringLiteral("1 %1 ID occurs more than once: %2").arg(QLatin1String(what)).arg(repeats.first);
    if (repeats.ids > 1)
        return QStringLiteral("%1 %2 IDs occur more than once; the first: %3")
            .arg(repeats.ids)
            .arg(QLatin1String(what))
            .arg(repeats.first);
    return QString();
}

QString EAccountLines::longRecords(qint64 count, qint64 firstId)
{
    if (count == 1)
        return QStringLiteral("1 element record holds more nodes than its type takes: element %1; the fields past "
                              "them were passed over")
            .arg(firstId);
    if (count > 1)
        return QStringLiteral("%1 element records hold more nodes than their type takes; the first: element %2; the "
                              "fields past them were passed over")
            .arg(count)
            .arg(firstId);
    return QString();
}
