/*
 * Turns the messages the whiteboard page posts into camera pans and zooms, window-mirroring
 * requests and document-camera replies, and answers the page through the script evaluator its host
 * sets. handleMessage converts the body to a map, checks each field's kind and number, then
 * dispatches on "type". Pictures of other programs' windows are taken one at a time on a
 * one-thread pool. Requests wait in picturesWaiting_, and each finished picture comes back to the
 * main thread through a queued call that clears pictureInFlight_ and starts the next. Navigation
 * decisions go to shared helpers, and load results are posted as loading-overlay notifications.
 */
#include "webpanels/WebViewController.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonObject>
#include <QJsonValue>
#include <QMessageBox>
#include <QRect>
#include <QScreen>
#include <QThreadPool>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <limits>

#include "capture/core/PreviewGeometry.h"
#include "state/AppState.h"
#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "state/QtPrint.h"
#include "webpanels/NavigationPolicy.h"
#include "webpanels/Resources.h"
#include "webpanels/ScriptCalls.h"

namespace qv::webpanels {

namespace {

// Goes through std::string so that util::debugQuoted can quote the text for the log lines below.
QString quoted(const QString& text) { return QString::fromStdString(util::debugQuoted(text.toStdString())); }

// Only numeric variant types count: a text such as "12", a boolean or null gives nullopt. So do
// NaN and infinities, so callers always get a finite number or nothing.
std::optional<double> numberOf(const QVariantMap& message, const char* key) {
    const auto it = message.constFind(QLatin1String(key));
    if (it == message.constEnd()) return std::nullopt;
    switch (it->typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: {
        const double value = it->toDouble();
        if (!std::isfinite(value)) return std::nullopt;
        return value;
    }
    default:
        return std::nullopt;  // texts, booleans, null, objects
    }
}

// A pinch's "scale" as the page's gestures have it: a 32-bit float above zero. Numbers a float
// does not hold, zero and negative scales come from no pinch and are ignored.
std::optional<float> pinchScaleOf(const QVariantMap& message) {
    const auto value = numberOf(message, "scale");
    if (!value) return std::nullopt;
    // Narrowed before the check: 1e40 is finite as a double but becomes infinity as a float, and
    // is then rejected.
    const float scale = static_cast<float>(*value);
    if (!std::isfinite(scale) || !(scale > 0.0f)) return std::nullopt;
    return scale;
}

// A whole number: a number without fraction, within the range a double holds exactly.
std::optional<std::int64_t> wholeNumberOf(const QVariantMap& message, const char* key) {
    const auto value = numberOf(message, key);
    constexpr double limit = 9007199254740992.0;  // 2^53
    // Rejects fractions (3.5 fails the trunc test, 4.0 gives 4) and magnitudes past 2^53. Past
    // that bound a double no longer holds every integer, and the cast to int64 stays in range.
    if (!value || std::trunc(*value) != *value || std::fabs(*value) > limit) return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

// The body as a dictionary, whichever way the channel delivered it.
std::optional<QVariantMap> dictionaryOf(const QVariant& body) {
    // A map may arrive in any of these four forms. Hash entries are copied into a map, and a JSON
    // value counts only when it holds an object.
    switch (body.typeId()) {
    case QMetaType::QVariantMap:
        return body.toMap();
    case QMetaType::QVariantHash: {
        QVariantMap map;
        const QVariantHash hash = body.toHash();
        for (auto it = hash.begin(); it != hash.end(); ++it) map.insert(it.key(), it.value());
        return map;
    }
    case QMetaType::QJsonObject:
        return body.toJsonObject().toVariantMap();
    case QMetaType::QJsonValue: {
        const QJsonValue value = body.toJsonValue();
        if (value.isObject()) return value.toObject().toVariantMap();
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// The window the page wanted to lay over its picture is gone; the presenter waits on this.
void showWindowGoneAlert() {
    // exec() blocks until OK is pressed. The alert is parented to whatever window is active at
    // that moment.
    QMessageBox alert(QApplication::activeWindow());
    alert.setObjectName(QStringLiteral("windowGoneAlert"));
    alert.setIcon(QMessageBox::Warning);
    alert.setInformativeText(
        QStringLiteral("Original Window was minimized or closed, please choose another window in Plenwick."));
    alert.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    alert.exec();
}

}  // namespace

WebViewController::WebViewController(QObject* parent)
    : QObject(parent), pageFile_(whiteboardPagePath()), pictureThread_(std::make_unique<QThreadPool>()) {
    // With one worker and the pictureInFlight_ flag, window pictures are taken strictly one after
    // another.
    pictureThread_->setMaxThreadCount(1);
}

WebViewController::~WebViewController() = default;

void WebViewController::setPictureBound(PictureBound bound) { pictureBound_ = std::move(bound); }

void WebViewController::setCameraGestureTarget(std::shared_ptr<CameraGestureTarget> target) {
    camera_ = std::move(target);
}
void WebViewController::setTunnelWindowSystem(std::shared_ptr<TunnelWindowSystem> windows) {
    windows_ = std::move(windows);
}
void WebViewController::setViewToScreen(ViewToScreen map) { viewToScreen_ = std::move(map); }
void WebViewController::setScriptEvaluator(ScriptEvaluator evaluate) { evaluate_ = std::move(evaluate); }
void WebViewController::setPageFile(const QString& pageFile) { pageFile_ = pageFile; }

void WebViewController::evaluate(const QString& script) {
    // Until setScriptEvaluator is called, replies to the page are dropped.
    if (evaluate_) evaluate_(script);
}

void WebViewController::handleMessage(const QVariant& body) {
    const std::optional<QVariantMap> message = dictionaryOf(body);
    if (!message) return;
    const auto typeIt = message->constFind(QStringLiteral("type"));
    // A missing or non-text "type" ends the message with no effect.
    if (typeIt == message->constEnd() || typeIt->typeId() != QMetaType::QString) return;
    const QString type = typeIt->toString();

    // Wheel messages end here with no effect.
    if (type == QLatin1String("wheel")) return;

    if (type == QLatin1String("pan")) {
        const auto x = wholeNumberOf(*message, "x");
        const auto y = wholeNumberOf(*message, "y");
        const auto end = wholeNumberOf(*message, "end");
        // All three must be whole numbers. Then end == 1 marks the pan's last step, and any other
        // value marks an ongoing step.
        if (!x || !y || !end) return;
        if (!camera_ || !camera_->hasCamera()) return;
        camera_->panPreview(*end == 1, static_cast<double>(*x), static_cast<double>(*y), camera_->rotation());
        return;
    }
    if (type == QLatin1String("gesturestart")) {
        // An invalid start scale leaves the previous one in place.
        if (const auto scale = pinchScaleOf(*message)) gestureScale_ = *scale;
        return;
    }
    if (type == QLatin1String("gesturechange")) {
        const auto scale = pinchScaleOf(*message);
        if (!scale || !camera_ || !camera_->hasCamera()) return;
        // The pinch's scale times the one at its start, within the zoom controls' range.
        const auto factor = capture::PreviewGeometry::limitedZoom(static_cast<double>(*scale * gestureScale_));
        // With gestureScale_ 2.0 and a change scale of 1.5, 3.0 goes to limitedZoom. When
        // limitedZoom returns nothing, the zoom is left unchanged.
        if (factor) camera_->setZoom(*factor);
        return;
    }

    // Read once for the tunnel types below. When it is missing or has a fraction, those messages
    // do nothing.
    const auto windowNumber = wholeNumberOf(*message, "windowNumber");
    if (type == QLatin1String("renderTunnel")) {
        if (windowNumber) renderTunnel(*windowNumber);
        return;
    }
    if (type == QLatin1String("positionTunnel")) {
        if (windowNumber) positionTunnel(*windowNumber);
        return;
    }
    if (type == QLatin1String("controlTunnel")) {
        const auto left = numberOf(*message, "left");
        const auto top = numberOf(*message, "top");
        const auto width = numberOf(*message, "width");
        const auto height = numberOf(*message, "height");
        if (!windowNumber || !left || !top || !width || !height) return;
        // Whole points; a fraction is dropped.
        controlTunnel(*windowNumber, QRect(static_cast<int>(*left), static_cast<int>(*top),
                                           static_cast<int>(*width), static_cast<int>(*height)));
        return;
    }
    if (type == QLatin1String("closeTunnel")) {
        // Only the document camera's number closes anything, by posting OpenDocCamera with type
        // "close". A close request for any other window is ignored.
        if (windowNumber && *windowNumber == docCamWindowNumber)
            app::post(QString::fromLatin1(app::notification::OpenDocCamera), {{QStringLiteral("type"), QStringLiteral("close")}});
        return;
    }
    // "tunnelKeydown" and unknown types: nothing.
}

void WebViewController::renderTunnel(std::int64_t windowNumber) {
    // The document camera is answered at once on the main thread, without using the picture queue.
    if (windowNumber == docCamWindowNumber) {
        // One whole frame: the capture thread replaces the shared frame under the same lock this
        // reads it with, and the frame itself is never changed once published.
        const std::shared_ptr<const QImage> frame = app::docCamSampleBuffer();
        if (!frame) {
            // No shared frame yet: the reply carries an empty data address.
            evaluate(renderTunnelWindowCall(windowNumber, QString()));
            return;
        }
        if (frame->isNull()) return;  // a frame without picture: no reply
        evaluate(renderTunnelWindowCall(windowNumber, jpegDataAddress(*frame)));
        return;
    }
    // Non-positive numbers get no reply at all.
    if (windowNumber <= 0) return;
    // Numbers past the 32-bit range, or no window system, get an empty reply at once.
    if (windowNumber > std::numeric_limits<std::uint32_t>::max() || !windows_) {
        evaluate(renderTunnelWindowCall(windowNumber, QString()));
        return;
    }
    const auto window = static_cast<std::uint32_t>(windowNumber);
    // A window that is already waiting is not queued twice. Its single reply carries a picture
    // taken when its turn comes.
    if (std::find(picturesWaiting_.begin(), picturesWaiting_.end(), window) == picturesWaiting_.end())
        picturesWaiting_.push_back(window);
    takeNextPicture();
}

void WebViewController::takeNextPicture() {
    // While a picture is in flight this returns early. That picture's queued reply calls back here
    // to take the next one.
    if (pictureInFlight_ || picturesWaiting_.empty() || !windows_) return;
    const std::uint32_t window = picturesWaiting_.front();
    picturesWaiting_.pop_front();
    QSize most = pictureBound_ ? pictureBound_() : QSize();
    // The bound falls back to the primary screen in device pixels: 1920x1080 at ratio 2 gives
    // 3840x2160. With no screen the size stays empty and is passed on as is.
    if (most.isEmpty()) {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            most = (QSizeF(screen->size()) * screen->devicePixelRatio()).toSize();
    }
    pictureInFlight_ = true;
    // The pool goes before the rest of this object, waiting for the picture: `this` outlives the
    // task, and a reply still queued goes with the object.
    pictureThread_->start([this, windows = windows_, window, most] {
        QString dataAddress;
        if (const auto picture = windows->windowPictureWithin(window, most)) dataAddress = jpegDataAddress(*picture);
        // A data address shorter than 11 characters is treated as no picture and sent empty.
        if (dataAddress.size() < 11) dataAddress.clear();
        // The reply is queued to the main thread, so pictureInFlight_, the queue and evaluate are
        // touched only there.
        QMetaObject::invokeMethod(
            this,
            [this, window, dataAddress] {
                pictureInFlight_ = false;
                evaluate(renderTunnelWindowCall(window, dataAddress));
                takeNextPicture();
            },
            Qt::QueuedConnection);
    });
}

void WebViewController::positionTunnel(std::int64_t windowNumber) {
    // Out-of-range numbers, or no window system, are ignored without a reply.
    if (windowNumber <= 0 || windowNumber > std::numeric_limits<std::uint32_t>::max() || !windows_) return;
    windows_->positionTunnel(static_cast<std::uint32_t>(windowNumber));
}

void WebViewController::controlTunnel(std::int64_t windowNumber, const QRect& rectInView) {
    if (windowNumber <= 0 || windowNumber > std::numeric_limits<std::uint32_t>::max() || !windows_) return;
    // The rectangle is mapped to screen pixels first. A WindowGone result then blocks on the alert
    // until it is dismissed.
    const QRect onScreen = viewToScreen_ ? viewToScreen_(rectInView) : rectInView;
    if (windows_->controlTunnel(static_cast<std::uint32_t>(windowNumber), onScreen) == TunnelPlacement::WindowGone)
        showWindowGoneAlert();
}

bool WebViewController::decidePolicyForNavigation(const QUrl& url) {
    // The URL is judged against pageFile_, and a local file link is handed to openLocalFile
    // through the callback.
    return followNavigationDecision(decideNavigation(url, pageFile_), url,
                                    [this](const QUrl& file) { openLocalFile(file); });
}

void WebViewController::openLocalFile(const QUrl& url) { openLocalFileLink(url); }

void WebViewController::didFinishNavigation() {
    util::printLine(quoted(QStringLiteral("didFinish1")));
    // A finished load hides the loading overlay and clears its message.
    app::post(QString::fromLatin1(app::notification::showLoadingMarrowPanel),
              {{QStringLiteral("show"), false}, {QStringLiteral("message"), QString()}});
}

void WebViewController::didFailNavigation(const QString& localizedDescription, const QString& debugDescription,
                                          bool provisional) {
    // Provisional failures log "didFail" and others the dotted variant. Either way the overlay is
    // shown with the localized description.
    util::printLine(quoted(provisional ? QStringLiteral("didFail") : QStringLiteral("didFail..........")));
    util::printLine(debugDescription);
    app::post(QString::fromLatin1(app::notification::showLoadingMarrowPanel),
              {{QStringLiteral("show"), true}, {QStringLiteral("message"), localizedDescription}});
}

ScriptMessageHandler::ScriptMessageHandler(WebViewController* controller, QObject* parent)
    : QObject(parent), controller_(controller) {}

void ScriptMessageHandler::postMessage(const QVariant& body) {
    // The controller is not owned. With a null controller, messages are dropped.
    if (controller_) controller_->handleMessage(body);
}

}  // namespace qv::webpanels
