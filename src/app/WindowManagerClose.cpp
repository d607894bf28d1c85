/*
 * Catches the window manager's request to close the main window while a modal window of the
 * program is open, and closes the main window from the event loop instead. The constructor looks
 * up the two protocol atoms once on the X11 connection. The native filter is installed only when
 * both atoms are known, so without X11 or without the atoms nothing is watched.
 */
#include "app/WindowManagerClose.h"

#include <QApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace qv::app {

namespace {

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    // With only_if_exists set to 0 the server creates the atom when it does not exist yet, so a
    // reply normally carries a real atom.
    const auto cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    // A failed request gives no reply; XCB_ATOM_NONE then keeps the constructor from installing
    // the filter.
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

}  // namespace

WindowManagerClose::WindowManagerClose(QWidget* window) : window_(window) {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return;
    protocols_ = internAtom(c, "WM_PROTOCOLS");
    deleteWindow_ = internAtom(c, "WM_DELETE_WINDOW");
    if (protocols_ != XCB_ATOM_NONE && deleteWindow_ != XCB_ATOM_NONE) qApp->installNativeEventFilter(this);
}

WindowManagerClose::~WindowManagerClose() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool WindowManagerClose::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !window_) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The high bit of response_type marks an event sent by another client, as window manager
    // protocol messages are, so it is masked off before the type is compared.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    // A WM_PROTOCOLS message names its protocol in its first 32-bit data word; only the delete
    // request is taken.
    if (client->format != 32 || client->type != protocols_ || client->data.data32[0] != deleteWindow_) return false;
    // Without a modal box the window's own close handling takes it.
    if (!QGuiApplication::modalWindow() || !window_->internalWinId() ||
        client->window != xcb_window_t(window_->internalWinId()))
        return false;
    // Once out of the native event's handling: the close may end the loop that delivers it.
    QMetaObject::invokeMethod(
        window_, [window = window_] {
            // The QPointer copy is null if the window was destroyed before the queued call runs.
            if (window) window->close();
        },
        Qt::QueuedConnection);
    // True keeps Qt from handling the event as well.
    return true;
}

}  // namespace qv::app
