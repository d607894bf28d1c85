/*
 * Holds what the root view shows, as flags and geometry that notifications change, and emits
 * changed after each change for the view to read. The view replaces windowSize and
 * openPdfInShownBrowser before calling subscribe. Side-by-side pictures are decoded on the shared
 * thread pool and passed back through the handover to the main thread, where a request counter
 * drops stale results. Browser reopening and browser layout wait on single-shot timers; a counter
 * makes only the latest layout count.
 */
#include "app/rootview/RootViewModel.h"

#include <QThreadPool>
#include <QTimer>

#include "helpers/DesktopOpen.h"
#include "helpers/PictureDecoder.h"
#include "helpers/Thumbnails.h"
#include "library/MainThreadHandover.h"
#include "state/Failures.h"
#include "state/AppState.h"
#include "state/Notifications.h"
#include "webpanels/PdfViewerAddress.h"

namespace qv::app {

QString pdfViewerQueryFor(const QString& path) { return webpanels::handPdfToViewer(path); }

RootViewModel::RootViewModel(QObject* parent)
    : QObject(parent), handover_(library::MainThreadHandover::create(this)) {
    // These defaults hold until the view sets its own functions; before that, the window is taken
    // as 1280×800 and no browser is asked to open a PDF.
    openExternally = [](const QUrl& url) { openOnDesktop(url, QStringLiteral("No program could open:")); };
    openPdfInShownBrowser = [](const QString&) { return false; };
    windowSize = [] { return QSizeF(1280, 800); };
}

// The pool tasks hold their own copy of the handover and can outlive the model, so it is detached
// as the model goes.
RootViewModel::~RootViewModel() { handover_->detach(); }

void RootViewModel::subscribe() {
    auto& center = NotificationCenter::defaultCenter();
    auto add = [&](const char* name, void (RootViewModel::*handler)(const Notification&)) {
        // Each handler is a member function pointer, bound to this model when the notification is
        // delivered.
        center.addObserver(this, name, [this, handler](const Notification& n) { (this->*handler)(n); });
    };
    add(notification::OpenSideBySide, &RootViewModel::onOpenSideBySide);
    add(notification::OpenPIPCamera, &RootViewModel::onOpenPIPCamera);
    add(notification::OpenDocCamera, &RootViewModel::onOpenDocCamera);
    add(notification::OpenBrowser, &RootViewModel::onOpenBrowser);
    add(notification::OpenTunnelList, &RootViewModel::onOpenTunnelList);
    add(notification::OpenGifGenerator, &RootViewModel::onOpenGifGenerator);
    add(notification::OpenKestrixConfig, &RootViewModel::onOpenKestrixConfig);
    add(notification::showLoadingMarrowPanel, &RootViewModel::onShowLoadingMarrowPanel);
}

void RootViewModel::onOpenPIPCamera(const Notification&) {
    // Each notification toggles the flag, so a second one closes what the first opened.
    showPipCamera = !showPipCamera;
    emit changed();
}

void RootViewModel::onOpenDocCamera(const Notification& n) {
    const QVariant type = n.userInfo.value(QStringLiteral("type"));
    // Only the string "close" forces the camera shut; any other value, or none, toggles it.
    if (type.typeId() == QMetaType::QString && type.toString() == QLatin1String("close"))
        showDocCamera = false;
    else
        showDocCamera = !showDocCamera;
    emit changed();
}

void RootViewModel::onOpenBrowser(const Notification& n) {
    const QVariant pdfModeValue = n.userInfo.value(QStringLiteral("pdfMode"));
    // A notification without a boolean pdfMode is ignored entirely; nothing closes.
    if (pdfModeValue.typeId() != QMetaType::Bool) return;
    const bool pdfMode = pdfModeValue.toBool();
    // An open browser is closed first and shown again after the delay, so the view sees a close
    // and then an open.
    if (showBrowser) {
        showBrowser = false;
        emit changed();
    }
    // The notification is only borrowed, so its data is copied for the timer.
    const QVariantMap userInfo = n.userInfo;
    QTimer::singleShot(browserReopenDelayMs, this, [this, pdfMode, userInfo] {
        globalPdfMode = pdfMode;
        const QVariant path = userInfo.value(QStringLiteral("pdfPath"));
        if (pdfMode && path.typeId() == QMetaType::QString) {
            // The query is set before showBrowser becomes true, so a panel made on the change
            // below already finds it.
            pdfViewerQuery = pdfViewerQueryFor(path.toString());
            // Only a browser that is on screen is asked; a new panel reads pdfViewerQuery itself.
            openPdfInShownBrowser(path.toString());
        }
        // lessonsMode counts only as a true boolean; a missing or mistyped value means false.
        globalLessonsMode = userInfo.value(QStringLiteral("lessonsMode")).typeId() == QMetaType::Bool &&
                            userInfo.value(QStringLiteral("lessonsMode")).toBool();
        showBrowser = true;
        emit changed();
    });
}

void RootViewModel::onOpenTunnelList(const Notification&) {
    showTunnelList = !showTunnelList;
    emit changed();
}

void RootViewModel::onOpenGifGenerator(const Notification&) {
    showGifGenerator = !showGifGenerator;
    emit changed();
}

void RootViewModel::onOpenKestrixConfig(const Notification&) {
    showKestrixConfig = !showKestrixConfig;
    emit changed();
}

void RootViewModel::onShowLoadingMarrowPanel(const Notification& n) {
    const QVariant show = n.userInfo.value(QStringLiteral("show"));
    const QVariant message = n.userInfo.value(QStringLiteral("message"));
    // Both values must have the expected types, otherwise the panel state is left unchanged.
    if (show.typeId() != QMetaType::Bool || message.typeId() != QMetaType::QString) return;
    loadingMarrowPanel = show.toBool();
    loadingMarrowPanelError = message.toString();
    emit changed();
}

void RootViewModel::onOpenSideBySide(const Notification& n) {
    const QVariant value = n.userInfo.value(QStringLiteral("url"));
    // A missing or non-URL value is ignored.
    if (value.typeId() != QMetaType::QUrl) return;
    const QUrl url = value.toUrl();
    if (!url.isLocalFile()) {
        openExternally(url);
        return;
    }
    // Example: opening picture A (request 1) and then picture B (request 2) leaves 2 as the
    // latest, so A's result is dropped if it arrives after B was asked for.
    const int request = ++sideBySideRequests_;
    std::shared_ptr<library::MainThreadHandover> handover = handover_;
    QThreadPool::globalInstance()->start([this, handover, url, request] {
        // Decoding runs on a pool thread and is bounded by a square of sideBySideBox on each side.
        DecodedPicture decoded = decodePicture(url.toLocalFile(), QSize(sideBySideBox, sideBySideBox));
        handover->post([this, url, request, decoded = std::move(decoded)] {
            // The counter is compared on the main thread, where it is also increased.
            if (request == sideBySideRequests_) showSideBySidePicture(url, decoded);
        });
    });
}

void RootViewModel::showSideBySidePicture(const QUrl& url, const DecodedPicture& decoded) {
    QImage image;
    // A decoded image is shown; a placeholder is reported and replaced by a generic thumbnail; any
    // other result goes to the desktop.
    if (decoded.image) {
        image = *decoded.image;
    } else if (decoded.placeholder) {
        reportFailure(QStringLiteral("The picture cannot be shown:"), url.toLocalFile(), decoded.error);
        image = genericThumbnail();
    } else {
        // A movie or any other file: its default application shows it.
        openExternally(url);
        return;
    }
    sideBySideImage = image;
    shareUrl = url;
    // A new picture starts unzoomed and undisplaced.
    picture.reset();
    // An open pane only changes its content, without the opening animation.
    if (showSideBySide) {
        emit changed();
        return;
    }
    // The view opens the pane to this width and clears it through sideBySideShown.
    splitWidth = windowSize().width() * 0.5;
    showSideBySide = true;
    emit sideBySideOpening();
    emit changed();
}

void RootViewModel::closeBrowser() {
    showBrowser = false;
    emit changed();
}

void RootViewModel::closeSideBySide() {
    showSideBySide = false;
    emit changed();
}

void RootViewModel::sideBySideShown() { splitWidth.reset(); }

void RootViewModel::browserShown() {
    // Only the latest opening lays the panel out.
    const int opening = ++browserOpenings_;
    // Example: two openings within the delay count 1 and 2; the first timer sees 2 and does
    // nothing.
    QTimer::singleShot(browserLayoutDelayMs, this, [this, opening] {
        if (opening != browserOpenings_) return;
        browser.layoutAfterOpening(windowSize());
        emit changed();
    });
}

void RootViewModel::windowResized(QSizeF from, QSizeF to) {
    // A closed panel is laid out afresh once it is shown again.
    if (!showBrowser) return;
    // The geometry scales with the window and keeps its minimum sizes.
    browser.windowResized(from, to);
    emit changed();
}

}  // namespace qv::app
