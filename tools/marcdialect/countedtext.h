#ifndef COUNTEDTEXT_H
#define COUNTEDTEXT_H

#include <QString>

// A count and the noun in the form it takes ("1 node", "0 nodes", "2 nodes"),
// for every message of the tools that counts something.
inline QString counted(qint64 count, const char *singular, const char *plural)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? singular : plural));
}

#endif // COUNTEDTEXT_H
