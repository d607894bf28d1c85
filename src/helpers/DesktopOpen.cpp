/*
 * Starts desktop programs with QProcess and reports how each run went exactly once. A Settle
 * object shared by three places delivers that report: the finished handler, the settle timer and
 * the start-failure path. runDesktopProgram turns the reason into a shown failure and a bool.
 * openOnDesktop and handToDesktop pass a URL's local path, or its full string, to xdg-open.
 */
#include "helpers/DesktopOpen.h"

#include <QProcess>
#include <QTimer>

#include <memory>

#include "state/Failures.h"

namespace qv::app {

namespace {

// Tells `outcome` at most once, whichever of the process's end and the settle timer comes first.
struct Settle {
    DesktopOutcome outcome;
    void operator()(const QString& failure) {
        if (!outcome) return;
        // Outcome is cleared before it is called, so any later call, even one made from inside it,
        // finds it empty.
        DesktopOutcome once = std::move(outcome);
        outcome = nullptr;
        once(failure);
    }
};

// Starts `program`; false (after telling `outcome` why) when it could not be started.
bool startDesktopProgram(const QString& program, const QStringList& arguments, DesktopOutcome outcome,
                         int settleMs) {
    // Shared so the finished handler and the timer reach the same Settle, which lives as long as
    // either of them does.
    auto settle = std::make_shared<Settle>(Settle{std::move(outcome)});
    // Has no parent: deleteLater frees it after it finishes, or it is deleted directly when it
    // fails to start.
    auto* process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(
        process, &QProcess::finished, process,
        [process, program, settle](int code, QProcess::ExitStatus status) {
            // A crash or a nonzero exit is a failure; exit code 3 gives "xdg-open found no program
            // for it (exit code 3)".
            const bool ok = status == QProcess::NormalExit && code == 0;
            (*settle)(
                ok ? QString()
                   : QStringLiteral("%1 found no program for it (exit code %2)").arg(program).arg(code));
            process->deleteLater();
        });
    process->start();
    // Blocks the calling thread for up to 5 s waiting for the start.
    if (!process->waitForStarted(5000)) {
        const QString why =
            QStringLiteral("%1 could not be started: %2").arg(program, process->errorString());
        delete process;
        (*settle)(why);
        return false;
    }
    // Still running after a while: the program it started has taken the file.
    QTimer::singleShot(settleMs, process, [settle] { (*settle)(QString()); });
    return true;
}

}  // namespace

bool runDesktopProgram(const QString& program, const QStringList& arguments, const QString& failure,
                       const QString& where, DesktopSettled settled, int settleMs) {
    return startDesktopProgram(
        program, arguments,
        [failure, where, settled = std::move(settled)](const QString& why) {
            // An empty reason means success; only a failure is reported.
            if (!why.isEmpty()) reportFailure(failure, where, why);
            if (settled) settled(why.isEmpty());
        },
        settleMs);
}

bool openOnDesktop(const QUrl& url, const QString& failure, DesktopSettled settled, int settleMs) {
    // The same text is the program's argument and the `where` of any failure.
    const QString where = url.isLocalFile() ? url.toLocalFile() : url.toString();
    return runDesktopProgram(QStringLiteral("xdg-open"), {where}, failure, where, std::move(settled),
                             settleMs);
}

void handToDesktop(const QUrl& url, DesktopOutcome outcome, int settleMs) {
    startDesktopProgram(QStringLiteral("xdg-open"), {url.isLocalFile() ? url.toLocalFile() : url.toString()},
                        std::move(outcome), settleMs);
}

}  // namespace qv::app
