/*
 * Runs a private X display for tests, reads the window manager's view of windows by running X
 * tools (xprop, xwininfo, xdotool) against that display and parsing their text, and starts the
 * program on it as a Launch. Every query is a fresh child process with DISPLAY pointed at this
 * display, and Launch keeps a reference to its Desktop, so the Desktop must outlive it. Launch
 * sends the program's standard output and error to files under the settings folder, and output(),
 * errors() and the waits poll those files and the process state through eventually().
 */
#include "app/desktop/Desktop.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include "support/OwnNetwork.h"

namespace qv::test {

namespace {
// Checked by serverIsItsOwn(), and waited on before a launch when the program shares the machine's
// network.
constexpr int kServerPort = 9080;  // the program's own server
}  // namespace

// Tests the condition before any sleep, so one already true returns at once even with a zero
// timeout. After that it checks every 100 ms, so a 300 ms timeout gives about five checks before
// it returns false.
bool eventually(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QThread::msleep(100);
    }
    return true;
}

Desktop::Desktop(QSize size, WindowManager wm) : size_(size) {
    // For example, 1920 x 1080 gives "1920x1080".
    const std::string screen = std::to_string(size.width()) + "x" + std::to_string(size.height());
    desktop_ = std::make_unique<PrivateDesktop>(PrivateDesktop::Options{
        screen.c_str(), /*composite=*/true, /*windowManager=*/wm == WindowManager::openbox, /*exportDisplay=*/false});
    display_ = QString::fromStdString(desktop_->display());
    // Taken once, at construction; ready() never checks again.
    ready_ = desktop_->ok();
}

// Gives only standard output, trimmed; standard error is dropped. Waits up to 20 s for the tool to
// end.
QString Desktop::tool(const QString& program, const QStringList& arguments, int* exitCode) const {
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    p.waitForFinished(20000);
    // A crashed tool reports -1, so callers treat any nonzero code as failure.
    if (exitCode) *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

QStringList Desktop::wmState(const QString& window) const {
    const QString out = tool(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_STATE")});
    static const QRegularExpression atom(QStringLiteral("_NET_WM_STATE_[A-Z_]+"));
    QStringList atoms;
    // A window without the property yields no matches and so an empty list.
    for (auto it = atom.globalMatch(out); it.hasNext();) atoms << it.next().captured(0);
    return atoms;
}

std::optional<QRect> Desktop::geometry(const QString& window) const {
    // xwininfo's absolute place of the window's own area (xdotool's counts a reparenting window
    // manager's title bar twice).
    int code = 0;
    const QString out = tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}, &code);
    if (code != 0) return std::nullopt;
    // MultilineOption makes ^ match at the start of every line of xwininfo's report, not only the
    // first.
    static const QRegularExpression field(QStringLiteral("^\\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):\\s*(-?\\d+)"),
                                          QRegularExpression::MultilineOption);
    QMap<QString, int> v;
    for (auto it = field.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        v[m.captured(1)] = m.captured(2).toInt();
    }
    // All four labels must be found; if any is missing there is no rectangle. A repeated label
    // keeps its last value.
    if (v.size() != 4) return std::nullopt;
    return QRect(v["Absolute upper-left X"], v["Absolute upper-left Y"], v["Width"], v["Height"]);
}

QStringList Desktop::stacking() const {
    const QString out = tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    static const QRegularExpression id(QStringLiteral("0x[0-9a-fA-F]+"));
    QStringList ids;
    // The hex ids become decimal so they compare equal to xdotool's decimal ids, for example 0x1a
    // becomes "26".
    for (auto it = id.globalMatch(out); it.hasNext();) ids << QString::number(it.next().captured(0).toULongLong(nullptr, 16));
    return ids;
}

std::optional<QString> Desktop::findWindow(const QString& namePattern) const {
    int code = 0;
    const QString out = tool(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), namePattern},
                             &code);
    if (code != 0 || out.isEmpty()) return std::nullopt;
    // xdotool prints one id per line, and the last one found is taken.
    return out.split('\n').last().trimmed();
}

QString Desktop::activeWindow() const {
    const QString out = tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")});
    static const QRegularExpression id(QStringLiteral("0x[0-9a-fA-F]+"));
    const auto match = id.match(out);
    // Gives an empty string when xprop prints no id.
    return match.hasMatch() ? QString::number(match.captured(0).toULongLong(nullptr, 16)) : QString();
}

QString Desktop::transientFor(const QString& window) const {
    const QString out = tool(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("WM_TRANSIENT_FOR")});
    static const QRegularExpression id(QStringLiteral("window id # (0x[0-9a-fA-F]+)"));
    const auto match = id.match(out);
    // Only the hex after "window id # " is converted, so other numbers in the output are ignored.
    return match.hasMatch() ? QString::number(match.captured(1).toULongLong(nullptr, 16)) : QString();
}

bool Launch::ownNetwork() { return ownNetworkAllowed(); }

Launch::Launch(const Desktop& desktop, const QString& configHome, const QString& program, const QString& devices)
    : desktop_(desktop) {
    // Its web engine gets the tests' own flags (which let it resolve no outside name), and every
    // request for another machine goes to the stand-in.
    auto env = outside_.proxyEnvironment(QProcessEnvironment::systemEnvironment());
    env.insert(QStringLiteral("DISPLAY"), desktop.display());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    // The default flag is set only when the caller's environment names no flags of its own.
    if (!env.contains(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")))
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Removed first so a value inherited from the test's environment never reaches the program; an
    // empty `devices` leaves it unset.
    env.remove(QStringLiteral("QUORVANE_SYNTHETIC_DEVICES"));
    if (!devices.isEmpty()) env.insert(QStringLiteral("QUORVANE_SYNTHETIC_DEVICES"), devices);
    process_.setProcessEnvironment(env);
    process_.setProgram(program.isEmpty() ? QStringLiteral(QV_PROGRAM) : program);
    outputPath_ = configHome + QStringLiteral("/output.txt");
    errorsPath_ = configHome + QStringLiteral("/errors.txt");
    // Both files are opened for appending, so they hold what every run in this settings folder
    // printed, and output() reads the whole file.
    process_.setStandardOutputFile(outputPath_, QIODevice::Append);
    process_.setStandardErrorFile(errorsPath_, QIODevice::Append);
    if (ownNetwork()) {
        // Where the desktop's display is reached only through its socket file: through the link
        // the desktop keeps, never through whatever another network's X server put in its place.
        const ownnetwork::Maps maps;
        const std::string sockets = desktop.socketFolder();
        // Runs in the child before the program is executed; if either step fails the child exits
        // with 126 and the program never runs. The maps and socket folder are captured by value
        // for that child.
        process_.setChildProcessModifier([maps, sockets] {
            if (!enterOwnNetwork(maps) || !showDisplaySockets(sockets.c_str())) ::_exit(126);
        });
    } else {
        // Sharing the machine's network: another program's server on the port is waited out
        // (serverIsItsOwn() proves who answers once this one runs).
        eventually([] { return listenersOnPort(::getpid(), kServerPort).empty(); }, 300000);
    }
    // Started just before process_.start(), so sinceStart() includes the program's start-up.
    sinceStart_.start();
    process_.start();
    // Stays false when the program has not started within 10 s.
    started_ = process_.waitForStarted(10000);
}

bool Launch::serverIsItsOwn(std::string* why, int timeoutMs) {
    const QString started = QStringLiteral("Server has started ( port = %1 )").arg(kServerPort);
    // Stops waiting at the started line, at an error line, or when the program ends, so a dead
    // program does not use up the whole timeout. Only the started line then counts as success
    // before the port's holder is checked by process id.
    if (!eventually([&] {
            const QString printed = output();
            return printed.contains(started) || printed.contains(QStringLiteral("Server start error")) ||
                   !running();
        }, timeoutMs) ||
        !output().contains(started)) {
        if (why) *why = "the program reported no server of its own: " + output().toStdString();
        return false;
    }
    return portHeldOnlyBy(process_.processId(), kServerPort, why);
}

Launch::~Launch() {
    // A program that already ended needs nothing. Otherwise it gets 10 s to end on terminate, then
    // is killed and given 5 s more.
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

std::optional<QString> Launch::waitForWindow(int timeoutMs) {
    std::optional<QString> window;
    eventually([&] {
        // Matches only the exact title "Quorvane". The program ending also stops the wait, and
        // then no window is returned.
        window = desktop_.findWindow(QStringLiteral("^Quorvane$"));
        return window.has_value() || !running();
    }, timeoutMs);
    return window;
}

bool Launch::waitForExit(int timeoutMs) { return process_.waitForFinished(timeoutMs); }

bool Launch::running() {
    // The end of the program is otherwise taken in only by an event loop, which the tests do not run.
    if (process_.state() != QProcess::NotRunning) process_.waitForFinished(0);
    return process_.state() != QProcess::NotRunning;
}

namespace {
QString readText(const QString& path) {
    QFile file(path);
    // Gives an empty string when the file cannot be opened, for example before the program has
    // written anything.
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}
}  // namespace

QString Launch::output() const {
    return readText(outputPath_);
}

QString Launch::errors() const {
    return readText(errorsPath_);
}

}  // namespace qv::test
