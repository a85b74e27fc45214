/*
 * Takes one deck from a file name to records in an EProject and turns what happened into a single
 * Outcome. The constructor readies the plugin and its importer and keeps a failure in m_setUp,
 * which run() returns before it touches the deck. run() puts a scan watch and a catch for memory
 * shortage around runChecked(), which returns at the first step that fails. The deck goes through
 * rewrite() where the options ask for it, and importFailure() sorts the importer's errors into
 * kinds. The rewritten copy or the edited deck stays in a member until run() ends, because the
 * import and the passes after it read it by name.
 */
#include "edeckimport.h"
#include "eimportaccount.h"

#include <decodestring.h>
#include <edeckedits.h>
#include <edeckfile.h>
#include <edeckname.h>
#include <edeckrewriter.h>
#include <edialecthint.h>
#include <eelementtable.h>
#include <eoutputfile.h>
#include <eproject.h>
#include <escanwatch.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <new>
#include <optional>

namespace {

EDeckImport::Outcome failure(EDeckImport::Kind kind, const QString &text, int errorNumber = 0)
{
    EDeckImport::Outcome outcome;
    outcome.kind = kind;
    outcome.text = text;
    outcome.errorNumber = errorNumber;
    return outcome;
}

// The importer's text for a shortage names no file: "deck.marc: No enough memory!".
QString namingTheDeck(const QString &deck, const QString &text)
{
    return QStringLiteral("%1: %2").arg(deck, text);
}

} // namespace

// Sums over the kinds of element; a kind may have no store, and its null pointer is skipped.
qint64 EDeckImport::storedElements(const EProject &project)
{
    qint64 count = 0;
    for (int kind = 0; kind < EProjectElementManager::KindCount; ++kind) {
        if (const EProjectElementStore *store = project.elementManager.manager(kind))
            count += store->count();
    }
    return count;
}

EDeckImport::Watcher::~Watcher() = default;

// The Watcher's defaults do nothing, so a host overrides just the calls it wants to show.
void EDeckImport::Watcher::rewriteLine(const QString &)
{
}

void EDeckImport::Watcher::rewritePassStarts(const QString &, qint64)
{
}

void EDeckImport::Watcher::rewritePassEnds()
{
}

void EDeckImport::Watcher::importStarts(qint64)
{
}

void EDeckImport::Watcher::importEnds(bool)
{
}

EDeckImport::EDeckImport(EProject *project, const Options &options) : m_project(project), m_options(options)
{
    // The importer is made only once the plugin has loaded. When both succeed, m_setUp keeps its
    // default kind, Imported, which the other methods test as "ready".
    if (!m_run.loadPlugin(m_options.pluginPath))
        m_setUp = failure(Kind::Plugin, m_run.errorText());
    else if (!m_run.createImportor(project, m_options.reporter))
        m_setUp = failure(Kind::Other, m_run.errorText());
}

// The copy goes before the run whose importer may still hold it open.
EDeckImport::~EDeckImport()
{
    m_copy.reset();
}

std::atomic<bool> &EDeckImport::cancelFlag()
{
    // A session without an importer still hands out a valid flag of its own. m_setUp changes only
    // in the constructor, so a caller that keeps the reference has the same flag for the whole
    // session.
    return m_setUp.kind == Kind::Imported ? m_run.cancelFlag() : m_noImportorCancel;
}

bool EDeckImport::acceptsName(const QString &fileName)
{
    return m_setUp.kind == Kind::Imported && m_run.acceptsName(fileName);
}

QString EDeckImport::importorText(const char *key) const
{
    return m_run.importorText(key);
}

EDeckImport::Outcome EDeckImport::cancelled() const
{
    return failure(Kind::Cancelled, importorText("Cancelled by user!"));
}

EDeckImport::Outcome EDeckImport::run(const EDeckName &deck, Watcher *watcher)
{
    if (m_setUp.kind != Kind::Imported)
        return m_setUp;
    m_watcher = watcher;
    // Every pass over the deck (the rewrite's, the import, the account's and the
    // hint's) ends its reads at a cancel.
    std::optional<EScanWatch> watch;
    // Declared after the watch so that it is destroyed first: the scope holds a pointer to the
    // watch and must end before it. A watch that the thread already has is left in place.
    std::optional<EScanWatch::Scope> watching;
    if (!EScanWatch::current()) {
        watch.emplace(&cancelFlag());
        watching.emplace(&*watch);
    }
    Outcome outcome;
    try {
        outcome = runChecked(deck.fileName());
    } catch (const std::bad_alloc &) {
        // The host's own share of the import (the account of what was stored, its
        // texts) that finds no memory fails as the importer's stores do.
        outcome = failure(Kind::Memory, namingTheDeck(deck.fileName(), importorText("No enough memory!")), ENOMEM);
    }
    // Reached after a caught shortage as well as after a normal return, so a later run() starts
    // without the files or the watcher of this one.
    m_copy.reset();
    m_editedDeck.reset();
    m_watcher = nullptr;
    return outcome;
}

// The order of the steps decides which failure is reported when several apply: a deck that cannot
// be opened and also has a refused name comes out as Open.
EDeckImport::Outcome EDeckImport::runChecked(const QString &deck)
{
    const QString cannotOpen = importorText("Can not open data file: %1").arg(deck);
    if (const int error = EDeckFile::check(decodeString(deck).constData()))
        return failure(Kind::Open, QStringLiteral("%1 (%2)").arg(cannotOpen, EDeckFile::reason(error)), error);
    const QString contentError = EDialectHint::contentError(deck);
    if (!contentError.isEmpty())
        return failure(Kind::Content, contentError);
    // A rewrite name, when set, is the name checked, with or without preProcessor; with neither
    // set the deck's own name is checked; preProcessor alone skips the check.
    const bool rewriting = !m_options.rewriteFileName.isEmpty();
    // A pre-processor's deck may have any name; a rewrite is imported under its own.
    if (!(m_options.preProcessor && !rewriting) && !m_run.acceptsName(rewriting ? m_options.rewriteFileName : deck)) {
        Outcome refused = failure(Kind::Name, m_run.errorText());
        if (!rewriting && m_options.routeWords)
            refused.hints << QStringLiteral("hint: to import it, ") + m_options.routeWords(deck);
        return refused;
    }

    QString imported = deck;
    if (m_options.preProcessor || rewriting) {
        Outcome rewritten;
        imported = rewrite(deck, &rewritten);
        // An empty name is the sign of failure from rewrite(), which has then filled in the
        // outcome.
        if (imported.isEmpty())
            return rewritten;
    }
    // Texts name the deck the user gave: read through its edits it has the deck's rows.
    const bool throughEdits = imported != deck && !rewriting;
    // Puts the user's deck name wherever a text has the name of the edited deck. A kept rewrite
    // goes by its own name, as rows and columns count in that file.
    const auto shown = [&](QString text) { return throughEdits ? text.replace(imported, deck) : text; };

    const qint64 deckBytes = EImportRun::fileSize(imported);
    // Where cores are to spare, the account looks through the records as they are stored.
    EImportAccount account(&cancelFlag());
    // Following has to begin before importData(), since it takes up the records while the stores
    // fill.
    if (EImportAccount::followingPays(deckBytes))
        account.follow(*m_project);
    if (m_watcher)
        m_watcher->importStarts(deckBytes);
    const bool whole = m_run.importData(imported);
    // Told on failure too, so that each importStarts() is paired with an end before the early
    // return.
    if (m_watcher)
        m_watcher->importEnds(whole);
    if (!whole) {
        Outcome failed = importFailure(imported);
        failed.file = shown(imported);
        // The shortage text has no file name in it to replace, so the deck is put in front
        // instead.
        failed.text = failed.kind == Kind::Memory ? namingTheDeck(deck, failed.text) : shown(failed.text);
        for (QString &note : failed.notes)
            note = shown(note);
        return failed;
    }

    Outcome outcome;
    const qint64 nodes = m_project->nodeStore.count();
    const qint64 elements = storedElements(*m_project);
    account.checkProject(*m_project);
    account.countPassedOver(imported, m_run.elementRecordsReported(), elements, m_options.everyRecord);
    // A cancel cuts the account's reads short, and its lines could then describe only part of the
    // deck; they are dropped for a Cancelled outcome.
    if (cancelFlag().load(std::memory_order_relaxed))
        return cancelled();
    for (const QString &line : account.lines())
        outcome.account << shown(line);
    // The hint is given only if at least one type passed over is in the element table, as the
    // whole mesh read takes no others.
    const auto &passedOver = account.passedOverByType();
    if (!m_options.wholeMeshWords.isEmpty()
        && std::any_of(passedOver.cbegin(), passedOver.cend(),
                       [](const auto &type) { return EElementTable::find(type.first) != nullptr; }))
        outcome.hints << QStringLiteral("hint: ") + m_options.wholeMeshWords;
    // Either count at zero is enough: 500 nodes and no elements call lines(false, true), so the
    // hint is told that just the elements are lacking.
    if (nodes == 0 || elements == 0) {
        const QString route = m_options.routeWords ? m_options.routeWords(deck) : QString();
        for (const QString &line : EDialectHint(imported, route).lines(nodes == 0, elements == 0))
            outcome.hints << shown(line);
        // A cancel in the hint's pass over the deck ends the session there too.
        if (cancelFlag().load(std::memory_order_relaxed))
            return cancelled();
    }
    // The kind stays Imported here; a host that wants strictness has to look at this flag as well.
    outcome.incomplete = !outcome.account.isEmpty() || !outcome.hints.isEmpty();
    return outcome;
}

QString EDeckImport::rewrite(const QString &deck, Outcome *outcome)
{
    const bool edited = m_options.rewriteFileName.isEmpty();
    Watcher *const watcher = m_watcher;
    if (!edited) {
        // Opened before the survey, so a place that cannot be written fails before any pass over
        // the deck.
        m_copy = std::make_unique<EOutputFile>(m_options.rewriteFileName);
        if (!m_copy->open()) {
            *outcome = failure(Kind::Place, m_copy->errorString(), m_copy->errorNumber());
            return QString();
        }
        if (watcher)
            watcher->rewriteLine(QStringLiteral("Rewriting %1 into %2  ... ").arg(deck, m_options.rewriteFileName));
    }
    const qint64 deckBytes = EImportRun::fileSize(deck);
    EDeckRewriter rewriter(deck, &cancelFlag());
    const auto pass = [&](const QString &label, const std::function<bool()> &work) {
        // Each pass counts from zero against the same deckBytes; without the reset, the writing
        // pass would begin at the survey's total.
        if (EScanWatch *scanWatch = EScanWatch::current())
            scanWatch->resetBytesRead();
        if (watcher)
            watcher->rewritePassStarts(label, deckBytes);
        const bool done = work();
        if (watcher)
            watcher->rewritePassEnds();
        return done;
    };
    // The copy is written only after a successful survey, and not at all when the importer is to
    // read through the edits.
    const bool done = pass(QStringLiteral("Surveying %1  ... ").arg(deck), [&] { return rewriter.survey(); })
                      && (edited || pass(QStringLiteral("Writing %1  ... ").arg(m_options.rewriteFileName), [&] {
                              return rewriter.write(*m_copy);
                          }));
    if (!done) {
        // The cancel is asked for first because a cancelled pass also returns false. Then come the
        // deck's read error and the copy's error, and what is left is Other with the rewriter's
        // own text.
        if (cancelFlag().load(std::memory_order_relaxed))
            *outcome = cancelled();
        else if (rewriter.deckError() != 0)
            *outcome = failure(Kind::Open,
                               QStringLiteral("%1 (%2)").arg(importorText("Can not open data file: %1").arg(deck),
                                                             EDeckFile::reason(rewriter.deckError())),
                               rewriter.deckError());
        else if (m_copy && !m_copy->errorString().isEmpty())
            *outcome = failure(Kind::Place, m_copy->errorString(), m_copy->errorNumber());
        else
            *outcome = failure(Kind::Other, rewriter.errorString());
        return QString();
    }
    if (watcher) {
        if (edited) {
            watcher->rewriteLine(QStringLiteral("Rewrote %1 for the importer: %2").arg(deck, rewriter.changes()));
            // What the edits leave as it is, the importer reads otherwise than the survey did.
            for (const QString &line : rewriter.notes())
                watcher->rewriteLine(line);
        } else {
            for (const QString &line : rewriter.log())
                watcher->rewriteLine(line);
            watcher->rewriteLine(QStringLiteral("Wrote %1: %2").arg(m_options.rewriteFileName, rewriter.changes()));
        }
    }
    if (!edited)
        return m_options.rewriteFileName;
    // The importer reads the deck through the edits, by a descriptor opened here.
    m_editedDeck = std::make_unique<EEditedDeck>(decodeString(deck), rewriter.edits());
    // The deck is opened anew here, after the survey, so it can fail now although the survey read
    // it; ESTALE gets words of its own for a deck that changed in between.
    if (!m_editedDeck->isOpen()) {
        const int error = m_editedDeck->openError();
        *outcome =
            failure(Kind::Open,
                    QStringLiteral("%1 (%2)").arg(importorText("Can not open data file: %1").arg(deck),
                                                  error == ESTALE ? QStringLiteral("it changed while it was read")
                                                                  : EDeckFile::reason(error)),
                    error);
        return QString();
    }
    // This name is good only while m_editedDeck lives, so the member must not be reset before the
    // account and the hint have read the deck.
    return m_editedDeck->fileName();
}

EDeckImport::Outcome EDeckImport::importFailure(const QString &imported) const
{
    // Starts as Other with the importer's text; the cases below narrow the kind and add what the
    // importer knows of the position or errno.
    Outcome outcome = failure(Kind::Other, m_run.errorText());
    switch (m_run.failure()) {
    case EImportRun::Failure::Cancelled: outcome.kind = Kind::Cancelled; break;
    case EImportRun::Failure::CannotOpen:
        outcome.kind = Kind::Open;
        outcome.errorNumber = m_run.openError();
        break;
    case EImportRun::Failure::Format: {
        outcome.kind = Kind::Format;
        outcome.row = m_run.errorRow();
        outcome.column = m_run.errorColumn();
        const EImportAccount::BlockEnd end =
            EImportAccount(&m_run.cancelFlag()).blockEnd(imported, m_run.errorRow(), m_run.errorColumn());
        if (!end.note.isEmpty())
            outcome.notes << end.note;
        // The file ended inside the block: said as such, at its last line, not at the importer's row past it.
        if (!end.fileEnd.isEmpty()) {
            // If the deck ends at row 120 inside a block and the importer reports row 121, the
            // outcome gives row 120 and column 0, which stands for the whole line.
            outcome.text = end.fileEnd;
            outcome.row = end.lastRow;
            outcome.column = 0;
        }
        break;
    }
    default:
        // A shortage has no case of its own above, so it is recognised by its message, compared
        // with the importer's text for the same key; both sides must come from the importer, or a
        // translated message would not match. Any other message leaves the kind at Other.
        if (m_run.importorMessage() == importorText("No enough memory!")) {
            outcome.kind = Kind::Memory;
            outcome.errorNumber = ENOMEM;
        }
        break;
    }
    return outcome;
}
