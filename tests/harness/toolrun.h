#ifndef TOOLRUN_H
#define TOOLRUN_H

// marc-import, the real executable, run from a test: its path comes as
// MARC_IMPORT_PATH from the test's build.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

#include <signal.h>

namespace toolrun {

inline const QString Tool = QStringLiteral(MARC_IMPORT_PATH);
constexpr int TimeoutMs = 120000;

struct Result {
    QProcess::ExitStatus status;
    int exitCode;
    QByteArray out;
    QByteArray err;
};

// What a started process wrote, once it ended.
inline Result finish(QProcess &process)
{
    EXPECT_TRUE(process.waitForFinished(TimeoutMs)) << process.program().toStdString() << " did not finish";
    return Result{process.exitStatus(), process.exitCode(), process.readAllStandardOutput(),
                  process.readAllStandardError()};
}

// `program` with `arguments`; `prepare`, when given, sets the process up first
// (its environment, a file for stdout, its folder).
inline Result runProgram(const QString &program, const QStringList &arguments,
                         const std::function<void(QProcess &)> &prepare = {})
{
    QProcess process;
    if (prepare)
        prepare(process);
    process.start(program, arguments);
    return finish(process);
}

// The tool with `arguments`.
inline Result runTool(const QStringList &arguments, const std::function<void(QProcess &)> &prepare = {})
{
    return runProgram(Tool, arguments, prepare);
}

inline void writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size()) << name.toStdString();
}

inline QByteArray readFile(const QString &name)
{
    QFile file(name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// The last line of a text, without its line end.
inline QByteArray lastLine(const QByteArray &text)
{
    const QByteArray body = text.endsWith('\n') ? text.left(text.size() - 1) : text;
    return body.mid(body.lastIndexOf('\n') + 1);
}

// The names in a folder, hidden ones too: what a run left there.
inline QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// `text` with each placeholder replaced by its value, in the order given, so
// that a value may hold a later placeholder's name only if given after it:
// filled("DECK in DIR", {{"DECK", deck}, {"DIR", dir}}).
inline QString filled(QString text, std::initializer_list<std::pair<const char *, QString>> values)
{
    for (const auto &[placeholder, value] : values)
        text.replace(QLatin1String(placeholder), value);
    return text;
}

// Sends SIGINT once stderr holds `text`: the work is then under way, whatever
// the machine's speed. What stderr held until then is added to *err.
inline void interruptOnceStderrHolds(QProcess &process, const QByteArray &text, QByteArray *err)
{
    process.setReadChannel(QProcess::StandardError);
    while (!err->contains(text) && process.state() == QProcess::Running) {
        process.waitForReadyRead(30000);
        *err += process.readAllStandardError();
    }
    ASSERT_EQ(process.state(), QProcess::Running) << err->toStdString();
    ::kill(pid_t(process.processId()), SIGINT);
}

// Sends SIGINT once `file` (where the process's stdout goes) holds a byte: its
// dump is then under way.
inline void interruptOnceFileGrows(QProcess &process, const QString &file)
{
    while (QFileInfo(file).size() == 0 && !process.waitForFinished(5)) {
    }
    ASSERT_EQ(process.state(), QProcess::Running) << "the process ended before the Ctrl-C";
    ::kill(pid_t(process.processId()), SIGINT);
}

// What a command run through asUserWhom is bound by, where the suite's user
// (root) is not.
enum class Binds {
    Modes,        // a file's mode bits: mode 000, a closed folder
    ProcessLimit, // ulimit -u
};

// The command prefix (tests/harness/run-as) that runs the tool bound by `what`,
// and that still reaches it under folders of any mode; null when it cannot be
// arranged here. A user other than root, whom both bind already, runs it as it is.
inline const QStringList *asUserWhom(Binds what)
{
    auto probed = [](const char *kind) {
        const QStringList prefix{QStringLiteral("/bin/sh"), QStringLiteral(MARC_RUN_AS), QLatin1String(kind)};
        QProcess probe;
        probe.start(prefix.first(), prefix.mid(1) << Tool << QStringLiteral("--version"));
        const bool runs =
            probe.waitForFinished(TimeoutMs) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
        return runs ? std::make_unique<QStringList>(prefix) : std::unique_ptr<QStringList>();
    };
    if (what == Binds::Modes) {
        static const std::unique_ptr<QStringList> modes = probed("modes");
        return modes.get();
    }
    static const std::unique_ptr<QStringList> processLimit = probed("nproc");
    return processLimit.get();
}

} // namespace toolrun

#endif
