#pragma once
// A desktop of its own for the real program: an Xvfb display with openbox on it (or a bare one
// with no window manager), the program started there with its own settings, and the window
// manager's view of its windows. The program runs in a network of its own where the machine allows
// one (its port 9080 is then its own, whoever else runs here), and reaches no other machine: what
// it would fetch from outside goes to a stand-in of the test's.
#include <QElapsedTimer>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/OutsideStandIn.h"
#include "support/PrivateDesktop.h"

namespace qv::test {

class Desktop {
public:
    enum class WindowManager { openbox, none };
    explicit Desktop(QSize size = {1920, 1080}, WindowManager wm = WindowManager::openbox);
    bool ready() const { return ready_; }
    QString display() const { return display_; }
    QSize size() const { return size_; }
    // The folder a program in a network of its own sees as /tmp/.X11-unix (see PrivateDesktop).
    std::string socketFolder() const { return desktop_->socketFolder(); }

    // Runs an X tool (xprop, xdotool) on this display; its standard output, trimmed.
    QString tool(const QString& program, const QStringList& arguments, int* exitCode = nullptr) const;

    // The window manager's state of a window: its _NET_WM_STATE atoms, and its frame on screen
    // (the client area, as the window manager placed it).
    QStringList wmState(const QString& window) const;
    std::optional<QRect> geometry(const QString& window) const;
    // Top-level windows, bottom to top, as the window manager stacks them.
    QStringList stacking() const;
    // The first visible window whose name matches the pattern, or nothing.
    std::optional<QString> findWindow(const QString& namePattern) const;
    // The window with the keyboard as the window manager says (_NET_ACTIVE_WINDOW), in decimal.
    QString activeWindow() const;
    // The window `window` is transient for (WM_TRANSIENT_FOR), in decimal; empty when none.
    QString transientFor(const QString& window) const;

private:
    QSize size_;
    std::unique_ptr<PrivateDesktop> desktop_;
    QString display_;
    bool ready_ = false;
};

// One run of the program on a desktop, with its settings in `configHome`; `program` empty: the
// Vemo edition. With `devices` (a synthetic devices file) it has those cameras and microphones,
// else none.
class Launch {
public:
    Launch(const Desktop& desktop, const QString& configHome, const QString& program = {}, const QString& devices = {});
    ~Launch();
    bool started() const { return started_; }
    // Waits for the main window and returns its id.
    std::optional<QString> waitForWindow(int timeoutMs = 60000);
    bool waitForExit(int timeoutMs = 30000);
    // Whether the program still runs (one that ended is noticed also while no event loop runs).
    bool running();
    // What the program printed so far, on its standard output and on its standard error.
    QString output() const;
    QString errors() const;
    QProcess& process() { return process_; }
    // Milliseconds since the program was started.
    qint64 sinceStart() const { return sinceStart_.elapsed(); }
    // Waits until the program reports its server (started with a save folder) and proves that
    // what answers on its port is this program; `why` says what else was found.
    bool serverIsItsOwn(std::string* why, int timeoutMs = 60000);
    // Whether the program runs in a network of its own.
    static bool ownNetwork();

private:
    const Desktop& desktop_;
    OutsideStandIn outside_;
    QProcess process_;
    QString outputPath_, errorsPath_;
    bool started_ = false;
    QElapsedTimer sinceStart_;
};

// Waits (polling, with a generous deadline) until `condition` holds.
bool eventually(const std::function<bool()>& condition, int timeoutMs);

}  // namespace qv::test
