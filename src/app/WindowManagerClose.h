#pragma once
// The window manager's close of the main window (its title bar's X, a task bar's Close) while a
// box or chooser of the program holds the window: the application's own handling drops it then,
// as it drops input for a window a modal box blocks. Here it closes the window all the same, as
// Ctrl+Q does, so that the program ends whatever box a page has open (the boxes are answered
// as the program quits). X11 only; elsewhere it does nothing. Main thread only.
#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>

#include <cstdint>

namespace qv::app {

class WindowManagerClose : public QAbstractNativeEventFilter {
public:
    // Watches the application's native events for `window`'s sake while it lives.
    explicit WindowManagerClose(QWidget* window);
    ~WindowManagerClose() override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWidget> window_;
    std::uint32_t protocols_ = 0;     // WM_PROTOCOLS
    std::uint32_t deleteWindow_ = 0;  // WM_DELETE_WINDOW
};

}  // namespace qv::app
