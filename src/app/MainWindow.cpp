#include "app/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStringList>
#include <QVBoxLayout>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include "app/Settings.h"
#include "app/WindowManagerClose.h"
#include "app/WindowManagerCheck.h"

namespace qv::app {

namespace {
QString frameKey(const QString& name) { return QStringLiteral("window_frame ") + name; }

// "x y width height"; anything else (also the frames of earlier versions) reads as none.
std::optional<QRect> parseFrame(const QVariant& value) {
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    const QStringList parts = value.toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4) return std::nullopt;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].toInt(&ok);
        if (!ok) return std::nullopt;
    }
    if (v[2] <= 0 || v[3] <= 0) return std::nullopt;
    return QRect(v[0], v[1], v[2], v[3]);
}

// A frame that fits on one of the screens (moved and shrunk onto the nearest one if needed), with
// the window manager's decoration around it.
QRect onScreen(QRect frame, QMargins decoration = {}) {
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return frame;
    const QRect area = screen->availableGeometry();
    QRect outer = frame.marginsAdded(decoration);
    outer.setWidth(std::min(outer.width(), area.width()));
    outer.setHeight(std::min(outer.height(), area.height()));
    if (outer.right() > area.right()) outer.moveRight(area.right());
    if (outer.bottom() > area.bottom()) outer.moveBottom(area.bottom());
    if (outer.left() < area.left()) outer.moveLeft(area.left());
    if (outer.top() < area.top()) outer.moveTop(area.top());
    return outer.marginsRemoved(decoration);
}

// The window spans its screen: full screen or maximised, also while the window manager's word on
// that state is still on its way.
bool coversScreen(const QWidget* w) {
    const QScreen* screen = w->screen();
    if (!screen) return false;
    // As wide or as high as the screen's free area: a frame a teacher leaves is smaller, while the
    // ones a window manager passes through on its way to and from those states are not.
    const QRect area = screen->availableGeometry(), frame = w->frameGeometry(), inner = w->geometry();
    return inner.width() >= area.width() || inner.height() >= area.height() || frame.width() >= area.width() ||
           frame.height() >= area.height();
}
}  // namespace

MainWindow::MainWindow(QWidget* contentView, QSettings* settings, const QString& frameName)
    : settings_(settings), frameName_(frameName), windowManagerClose_(std::make_unique<WindowManagerClose>(this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(contentView);
}

MainWindow::~MainWindow() = default;

void MainWindow::setNormalFrame(const QRect& frame) {
    normalFrame_ = onScreen(frame);
    if (!(windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized))) setGeometry(normalFrame_);
}

void MainWindow::setFrameAutosaveName(const QString& name) {
    frameName_ = name;
    if (!settings_) return;
    if (auto saved = parseFrame(settings_->value(frameKey(name)))) setNormalFrame(*saved);
}

void MainWindow::openFullScreen() {
    rememberNormalFrame();
    setWindowState(windowState() | Qt::WindowFullScreen);
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    const auto old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
    const auto now = windowState();
    if (!(old & Qt::WindowFullScreen) && (now & Qt::WindowFullScreen)) {
        // A window maximised before returns maximised: a window manager may drop the maximised
        // state from what it says of a full-screen window (openbox does), and then the way out
        // reads as one into the normal state. Judged by the state the whole way began from, not
        // by one the window manager passed through on it.
        if (!enteringFullScreen_) maximizedBehindFullScreen_ = bool(old & Qt::WindowMaximized);
        enteringFullScreen_ = !fillsScreen();
        // Once the native window has taken the new state (this event comes before it does).
        QMetaObject::invokeMethod(this, &MainWindow::coverScreenWithoutWindowManager, Qt::QueuedConnection);
        return;
    }
    // On the way into full screen the window manager may say for a moment that the window has no
    // state at all (openbox does, for a maximised window): that is no way out, and nothing of ours
    // may reach the window then (a frame, or maximised again, would end full screen).
    if (enteringFullScreen_ && !(now & (Qt::WindowMaximized | Qt::WindowMinimized))) return;
    enteringFullScreen_ = false;
    if (now & Qt::WindowMaximized) maximizedBehindFullScreen_ = false;
    if (!(old & Qt::WindowFullScreen) || (now & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized)))
        return;
    // Out of full screen (by the View Option, a key or the window manager).
    if (maximizedBehindFullScreen_) {
        // The window manager puts the window back maximised: no frame of ours may reach it on the
        // way (a move of a maximised window ends its maximised state under openbox, leaving it at
        // the maximised size off the screen).
        setWindowState(now | Qt::WindowMaximized);
        return;
    }
    // Back to the normal frame, whatever size the window manager leaves the window at for now.
    if (!normalFrame_.isEmpty()) setGeometry(normalFrameOnScreen());
}

bool MainWindow::fillsScreen() const {
    const QScreen* s = screen();
    return isVisible() && s && geometry() == s->geometry();
}

QRect MainWindow::normalFrameOnScreen() {
    // Wholly on a screen with its decoration, whatever frame a window manager's passing state left
    // behind as the normal one.
    normalFrame_ = onScreen(normalFrame_, decoration_);
    return normalFrame_;
}

void MainWindow::coverScreenWithoutWindowManager() {
    // Nobody carries the full-screen state out on a bare X server: the window covers its screen
    // itself. Through the native window, since the widget's own geometry calls would drop the state.
    QWindow* native = windowHandle();
    if (!native || !(windowState() & Qt::WindowFullScreen) || windowManagerFillsScreens()) return;
    if (const QScreen* s = screen()) native->setGeometry(s->geometry());
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    coverScreenWithoutWindowManager();
}

void MainWindow::rememberNormalFrame() {
    // Only a frame the window has in its normal state, never the screen-sized one it passes
    // through on the way into or out of full screen.
    if (windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized)) return;
    if (maximizedBehindFullScreen_) return;  // on its way back to maximised
    if (isVisible() && coversScreen(this)) return;
    normalFrame_ = geometry();
    // The window manager's decoration around a normal frame (none in full screen).
    const QRect outer = frameGeometry(), inner = geometry();
    const QMargins decoration(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                              outer.bottom() - inner.bottom());
    if (isVisible() && !decoration.isNull() && decoration.left() >= 0 && decoration.top() >= 0 &&
        decoration.right() >= 0 && decoration.bottom() >= 0 && decoration.top() < 200)
        decoration_ = decoration;
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    frameChanged();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    frameChanged();
}

void MainWindow::frameChanged() {
    // Full screen has come: the window manager's states from here on are its word.
    if ((windowState() & Qt::WindowFullScreen) && fillsScreen()) enteringFullScreen_ = false;
    if (isVisible()) rememberNormalFrame();
}

bool MainWindow::saveFrame() {
    if (!settings_ || frameName_.isEmpty() || normalFrame_.isEmpty()) return true;
    const QRect f = normalFrame_;
    settings_->setValue(frameKey(frameName_),
                        QStringLiteral("%1 %2 %3 %4").arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height()));
    return syncSettings(*settings_);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    saveFrame();
    event->accept();
    // Closing the main window ends the program, open panels or not.
    if (quitOnClose_) QApplication::quit();
}

}  // namespace qv::app
