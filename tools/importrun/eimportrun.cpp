#include "eimportrun.h"

#include <decodestring.h>
#include <edeckfile.h>
#include <escanwatch.h>
#include <eidataimportor.h>
#include <eidataimportplugin.h>
#include <eiplugin.h>
#include <eproject.h>

#include <QCoreApplication>
#include <QRegularExpression>

#include <optional>

#include <sys/stat.h>

// Passes the importer's reports on to the host's reporter and keeps the counts
// of whole blocks, telling the labels apart by the importer's translated texts.
class EImportRun::Tally : public EImportReporter
{
public:
    explicit Tally(EImportReporter *hostReporter) : m_hostReporter(hostReporter) {}

    void setLabels(const QString &nodeLabel, const QString &elementLabel)
    {
        m_nodeLabel = nodeLabel;
        m_elementLabel = elementLabel;
    }

    void statusText(EDataConvertor *convertor, const QString &text) override
    {
        if (m_hostReporter)
            m_hostReporter->statusText(convertor, text);
    }

    void dataItemInfo(EDataConvertor *convertor, const QString &label, int count) override
    {
        // A header count of 0 or less announces no record.
        if (count > 0) {
            // Should a catalogue give both labels the same text, all counts would go to the
            // elements. A label that matches neither is passed on but not added up.
            if (label == m_elementLabel)
                elementRecords += count;
            else if (label == m_nodeLabel)
                nodeRecords += count;
        }
        if (m_hostReporter)
            m_hostReporter->dataItemInfo(convertor, label, count);
    }

    qint64 nodeRecords = 0;
    qint64 elementRecords = 0;

private:
    EImportReporter *m_hostReporter;
    QString m_nodeLabel;
    QString m_elementLabel;
};

EImportRun::EImportRun() = default;

// The importer goes before the tally it reports to, and both before the manager.
EImportRun::~EImportRun()
{
    m_importor.reset();
    m_tally.reset();
}

void EImportRun::fail(Failure failure, const QString &text)
{
    m_failure = failure;
    m_errorText = text;
}

bool EImportRun::loadPlugin(const QString &pluginPath)
{
    EIPlugin *plugin = m_pluginManager.loadPlugin(pluginPath);
    if (!plugin) {
        fail(Failure::PluginNotLoaded,
             QStringLiteral("cannot load the plugin %1: %2").arg(pluginPath, m_pluginManager.errorString()));
        return false;
    }
    // The import side of the plugin is its second base class, not a QObject.
    m_plugin = dynamic_cast<EIDataImportPlugin *>(plugin);
    if (!m_plugin) {
        fail(Failure::PluginNotLoaded, QStringLiteral("%1 is not a data import plugin").arg(pluginPath));
        return false;
    }
    return true;
}

bool EImportRun::acceptsName(const QString &deckName)
{
    if (m_plugin->canImport(deckName))
        return true;
    fail(Failure::NameRefused,
         QStringLiteral("the plugin does not import %1: it reads %2").arg(deckName, m_plugin->importFileFilter()));
    return false;
}

bool EImportRun::createImportor(EProject *project, EImportReporter *reporter)
{
    m_importor.reset(m_plugin->createImportor());
    if (!m_importor) {
        fail(Failure::NoImportor, QStringLiteral("the plugin made no importer"));
        return false;
    }
    // On a second call the old importer is already gone when the old tally is replaced here, so no
    // importer keeps a pointer to a destroyed tally.
    m_tally = std::make_unique<Tally>(reporter);
    m_importor->project = project;
    m_importor->setReporter(m_tally.get());
    return true;
}

std::atomic<bool> &EImportRun::cancelFlag()
{
    // The reference points into the importer: it needs a successful createImportor before it and
    // dangles once that importer is replaced or destroyed.
    return m_importor->cancelled;
}

const std::atomic<bool> &EImportRun::cancelFlag() const
{
    return m_importor->cancelled;
}

QString EImportRun::importorText(const char *key) const
{
    // The importer's texts are looked up in the context of its own class.
    const char *context = m_importor ? m_importor->metaObject()->className() : "";
    return QCoreApplication::translate(context, key);
}

bool EImportRun::importData(const QString &deckName)
{
    m_tally->setLabels(importorText("Node Data"), importorText("Element Data"));
    std::optional<EScanWatch> watch;
    std::optional<EScanWatch::Scope> watching;
    if (!EScanWatch::current()) {
        watch.emplace(&m_importor->cancelled);
        watching.emplace(&*watch);
    }
    // The stores start making their memory ready while the deck is opened, and
    // give back what they made ready and did not use once it is read.
    EProject *project = m_importor->project;
    if (project)
        project->expectDeck(fileSize(deckName));
    const bool imported = m_importor->importData(deckName);
    if (project)
        project->deckImported();
    if (imported)
        return true;

    m_importorMessage = m_importor->errorMessage();
    if (m_importor->cancelled.load(std::memory_order_relaxed)) {
        fail(Failure::Cancelled, m_importorMessage);
        return false;
    }
    // The importer says nothing about a file that holds no line at all.
    if (m_importorMessage.isEmpty()) {
        fail(Failure::Other, QStringLiteral("%1 holds no line to read").arg(deckName));
        return false;
    }
    if (findPosition(importorText("Format Error: %1(Row:%2, Col:%3)"), m_importorMessage, &m_errorRow,
                     &m_errorColumn)) {
        fail(Failure::Format, m_importorMessage);
        return false;
    }
    if (m_importorMessage == importorText("Can not open data file: %1").arg(deckName)) {
        m_openError = EDeckFile::check(decodeString(deckName).constData());
        if (m_openError != 0) {
            fail(Failure::CannotOpen, QStringLiteral("%1 (%2)").arg(m_importorMessage, EDeckFile::reason(m_openError)));
            return false;
        }
    }
    fail(Failure::Other, m_importorMessage);
    return false;
}

qint64 EImportRun::nodeRecordsReported() const
{
    return m_tally ? m_tally->nodeRecords : 0;
}

qint64 EImportRun::elementRecordsReported() const
{
    return m_tally ? m_tally->elementRecords : 0;
}

// Turns the template into a regular expression and notes which capture groups hold row and column.
// With "Format Error: %1(Row:%2, Col:%3)", the message "Format Error: bad number(Row:12, Col:5)"
// gives row 12 and column 5. On false, row and column are left untouched.
bool EImportRun::findPosition(const QString &formatTemplate, const QString &message, qint64 *row, qint64 *column)
{
    // The template's %1 is the failure, %2 the row and %3 the column, in
    // whatever order the catalogue puts them.
    QString pattern = QStringLiteral("^");
    int groups = 0;
    int rowGroup = 0;
    int columnGroup = 0;
    // int in Qt 5, qsizetype in Qt 6.
    const auto size = formatTemplate.size();
    for (decltype(formatTemplate.size()) i = 0; i < size; ++i) {
        const QChar c = formatTemplate.at(i);
        const QChar next = i + 1 < size ? formatTemplate.at(i + 1) : QChar();
        if (c == QLatin1Char('%') && next >= QLatin1Char('1') && next <= QLatin1Char('3')) {
            ++groups;
            if (next == QLatin1Char('1')) {
                pattern += QStringLiteral("(.*)");
            } else {
                pattern += QStringLiteral("(\\d+)");
                (next == QLatin1Char('2') ? rowGroup : columnGroup) = groups;
            }
            ++i;
            continue;
        }
        // Unescaped, the template's own parentheses would open further groups and shift the
        // numbers counted above.
        pattern += QRegularExpression::escape(QString(c));
    }
    pattern += QLatin1Char('$');
    if (rowGroup == 0 || columnGroup == 0)
        return false;
    // The greedy %1 and the end anchor make the last position count where the template ends with
    // it: a failure text that itself holds "(Row:1, Col:2)" goes into %1 whole. That text may also
    // span lines.
    const QRegularExpressionMatch match =
        QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption).match(message);
    if (!match.hasMatch())
        return false;
    *row = match.captured(rowGroup).toLongLong();
    *column = match.captured(columnGroup).toLongLong();
    return true;
}

qint64 EImportRun::fileSize(const QString &fileName)
{
    struct stat status;
    return ::stat(decodeString(fileName).constData(), &status) == 0 ? qint64(status.st_size) : 0;
}
