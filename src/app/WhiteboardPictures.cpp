/*
 * Gathers what a snapshot composer needs from the two shared web views: the whiteboard's picture,
 * the browser's picture and opacity, and the browser's frame in whiteboard coordinates. Either
 * view pointer may be null; then a frame is empty, a picture is nothing and the opacity is full.
 */
#include "app/WhiteboardPictures.h"

#include "capture/core/SnapshotComposer.h"
#include "state/AppState.h"
#include "webpanels/BrowserWebView.h"
#include "webpanels/WebView.h"

namespace qv::app {

// Without a view the completion runs at once with a reason; otherwise a null snapshot counts as a
// failure with the snapshot's error.
void WhiteboardPictures::whiteboardPicture(BoardCompletion completion) {
    if (!whiteboardWebView) {
        completion(std::nullopt, QStringLiteral("the whiteboard is not shown"));
        return;
    }
    whiteboardWebView->takeSnapshot([completion](const QImage& picture, const QString& error) {
        if (picture.isNull())
            completion(std::nullopt, error);
        else
            completion(picture, QString());
    });
}

namespace {
const QWidget* whiteboardContainer() {
    if (!whiteboardWebView) return nullptr;
    // The frame is that of the view's parent when it has one, else that of the view itself.
    return whiteboardWebView->parentWidget() ? whiteboardWebView->parentWidget() : whiteboardWebView.data();
}
}  // namespace

QRectF WhiteboardPictures::whiteboardContainerFrame() const {
    const QWidget* container = whiteboardContainer();
    if (!container) return {};
    // At the origin: the board container's own coordinates, in which the browser frame is given.
    return QRectF(QPointF(0, 0), QSizeF(container->size()));
}

bool WhiteboardPictures::isBrowserShown() const {
    return browserWebView && browserWebView->showingBrowser() && browserWebView->isVisible();
}

QRectF WhiteboardPictures::browserContainerFrame() const {
    const QWidget* container = browserWebView ? browserWebView->container() : nullptr;
    const QWidget* board = whiteboardContainer();
    // Empty unless the browser container lies inside the board's. A container placed at (40, 30)
    // in the board gives a frame starting at (40, 30).
    if (!container || !board || !board->isAncestorOf(container)) return {};
    return QRectF(QPointF(container->mapTo(board, QPoint(0, 0))), QSizeF(container->size()));
}

double WhiteboardPictures::browserOpacity() const {
    // The page picture is taken at full opacity; the composition fades it as the screen does.
    return browserWebView ? browserWebView->pageOpacity() : 1.0;
}

void WhiteboardPictures::browserPicture(BrowserCompletion completion) {
    if (!browserWebView) {
        completion(std::nullopt);
        return;
    }
    browserWebView->takeSnapshot([completion](const QImage& picture) {
        if (picture.isNull()) {
            completion(std::nullopt);
            return;
        }
        // Grabbed from the view: the page's own colour filters are in it already.
        QImage shown = picture;
        // Marks the copy, not the snapshot the view handed over.
        capture::markAsShownOnScreen(shown);
        completion(shown);
    });
}

}  // namespace qv::app
