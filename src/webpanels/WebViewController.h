#pragma once
// The native end of the whiteboard page: it decides the page's navigations, reports its loading
// to the root view, and handles the messages the page posts to "swiftMessageHandler" (gestures
// that pan and zoom the camera preview, requests for pictures of mirrored windows and of the
// document camera). Main thread only.
#include <QObject>
#include <QRect>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "webpanels/CameraGestureTarget.h"
#include "webpanels/TunnelWindowSystem.h"

class QThreadPool;

namespace qv::webpanels {

class WebViewController : public QObject {
    Q_OBJECT
public:
    using ScriptEvaluator = std::function<void(const QString& script)>;

    explicit WebViewController(QObject* parent = nullptr);
    ~WebViewController() override;

    // Where pan and zoom go. Unset (or a target without camera): "pan" and "gesturechange" do nothing.
    void setCameraGestureTarget(std::shared_ptr<CameraGestureTarget> target);
    // Pictures and placement of other programs' windows (positive window numbers).
    void setTunnelWindowSystem(std::shared_ptr<TunnelWindowSystem> windows);
    // Maps a rectangle in the whiteboard view to the screen (the window system's pixels); the
    // whiteboard view sets its own. Unset: the rectangle is taken as it is.
    using ViewToScreen = std::function<QRect(const QRect& rectInView)>;
    void setViewToScreen(ViewToScreen map);
    // The most pixels a mirrored window's picture is sent with (the board cannot show it larger):
    // the whiteboard view sets its own size in device pixels. Unset: the primary screen's size.
    using PictureBound = std::function<QSize()>;
    void setPictureBound(PictureBound bound);
    // How replies reach the page: the whiteboard view sets its own page here.
    void setScriptEvaluator(ScriptEvaluator evaluate);
    // The whiteboard page's file, which its own navigations may load again.
    void setPageFile(const QString& pageFile);

    // The pinch scale recorded at the last "gesturestart"; 1.0 before the first.
    float gestureScale() const { return gestureScale_; }

    // One message posted by the page. Bodies that are not dictionaries, unknown types and
    // messages whose keys are missing or of another kind are ignored, and so are gestures whose
    // numbers are not finite (a pinch's scale must be above zero); a pinch zooms within the
    // range of the zoom controls.
    void handleMessage(const QVariant& body);

    // True when the navigation to `url` may go ahead; a local file is handed to openLocalFile.
    bool decidePolicyForNavigation(const QUrl& url);
    // A link to a local file: a PDF opens in the browser panel, anything else is ignored.
    void openLocalFile(const QUrl& url);

    // Loading reports of the page, shown by the root view's loading overlay.
    void didFinishNavigation();
    // `provisional`: the load failed before the page began to arrive.
    void didFailNavigation(const QString& localizedDescription, const QString& debugDescription, bool provisional);

    // Replies and effects of the window-mirroring messages. Another program's window is pictured,
    // made a JPEG and its data address off the main thread, one picture at a time: a request
    // that comes meanwhile waits (one per window) and is answered in turn, with a fresh picture.
    // The document camera's frame is answered at once.
    void renderTunnel(std::int64_t windowNumber);
    void positionTunnel(std::int64_t windowNumber);
    void controlTunnel(std::int64_t windowNumber, const QRect& rectInView);

private:
    void evaluate(const QString& script);
    void takeNextPicture();

    float gestureScale_ = 1.0f;
    std::shared_ptr<CameraGestureTarget> camera_;
    std::shared_ptr<TunnelWindowSystem> windows_;
    ViewToScreen viewToScreen_;
    ScriptEvaluator evaluate_;
    QString pageFile_;
    PictureBound pictureBound_;
    std::deque<std::uint32_t> picturesWaiting_;
    bool pictureInFlight_ = false;
    // Last: it goes first, waiting for a picture in progress.
    std::unique_ptr<QThreadPool> pictureThread_;
};

// The object registered on the page's web channel as "swiftMessageHandler": the page's
// window.webkit.messageHandlers.swiftMessageHandler.postMessage(body) arrives here.
class ScriptMessageHandler : public QObject {
    Q_OBJECT
public:
    explicit ScriptMessageHandler(WebViewController* controller, QObject* parent = nullptr);
    Q_INVOKABLE void postMessage(const QVariant& body);

private:
    WebViewController* controller_;
};

}  // namespace qv::webpanels
