#pragma once
#include <QMargins>
#include <QRect>
#include <QWidget>

#include <memory>

class QSettings;

namespace qv::app {

class WindowManagerClose;

// The one main window. Its normal frame (the one it has when not full screen) is kept in the
// settings under the window's name and restored when the name is set; closing it ends the program,
// also by the window manager while a box or chooser holds the window (WindowManagerClose).
class MainWindow : public QWidget {
    Q_OBJECT
public:
    MainWindow(QWidget* contentView, QSettings* settings, const QString& frameName);
    ~MainWindow() override;
    void setFrameAutosaveName(const QString& name);

    // The frame the window has, or returns to, out of full screen.
    QRect normalFrame() const { return normalFrame_; }
    void setNormalFrame(const QRect& frame);
    // The normal frame, first moved and shrunk to lie wholly on a screen with the window's
    // decoration (and kept so).
    QRect normalFrameOnScreen();
    // Whether the window, maximised before it went full screen, returns maximised when it leaves.
    bool leavesFullScreenMaximized() const { return maximizedBehindFullScreen_; }
    // Whether the window was asked into full screen and does not cover its screen yet: a state
    // the window manager reports meanwhile is one it passes through.
    bool enteringFullScreen() const { return enteringFullScreen_; }

    // Before the window is first shown: it opens full screen (the window manager maps it full
    // screen at once, with the normal frame to return to).
    void openFullScreen();

    // Writes the normal frame into the settings; false when it could not be written.
    bool saveFrame();

    // Closing the window ends the program when this is set (the program's window, not a test's).
    void setQuitOnClose(bool quit) { quitOnClose_ = quit; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rememberNormalFrame();
    // After a move or a resize: whether full screen has come, and the normal frame.
    void frameChanged();
    void coverScreenWithoutWindowManager();
    // Whether the window covers its whole screen, as in full screen.
    bool fillsScreen() const;

    QSettings* settings_;
    QString frameName_;
    QRect normalFrame_;
    QMargins decoration_;
    bool maximizedBehindFullScreen_ = false;
    bool enteringFullScreen_ = false;
    bool quitOnClose_ = true;
    std::unique_ptr<WindowManagerClose> windowManagerClose_;
};

}  // namespace qv::app
