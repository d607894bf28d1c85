/*
 * Runs a second camera: either its own gst::CameraSession, built and started on a SerialQueue
 * worker, or, when the chosen device is already the main controller's camera, a relay of the main
 * controller's frames. prepare() picks the path, and the other accessors branch on sharedMain_ in
 * the same way. Session callbacks arrive on other threads. The stopped report is reposted to the
 * main thread, and frames go through frameArrived at once while frameReady is coalesced to one
 * queued emit. The stopped_ flag, set by stop() and shutdown(), makes late reports and a
 * preparation still in progress end quietly.
 */
#include "capture/SecondCamera.h"

#include <QCoreApplication>
#include <QTimer>

#include "state/AppState.h"
#include "state/QtPrint.h"
#include "capture/SerialQueue.h"
#include "capture/gst/CameraSession.h"

namespace qv::capture {

namespace {

template <typename F>
void onMain(F&& f) {
    // Posts the call to the application object's thread, which is the main thread, whatever thread
    // it comes from.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<F>(f), Qt::QueuedConnection);
}

}  // namespace

SecondCamera::SecondCamera(std::optional<VemoCamera> camera, std::string queueLabel, QString formatLabel,
                           QObject* parent)
    : QObject(parent), formatLabel_(std::move(formatLabel)), curVemoCamera_(std::move(camera)),
      queueLabel_(std::move(queueLabel)) {
    session_ = std::make_shared<gst::CameraSession>([this] { onSessionFrame(); });
    // The handler is called off the main thread. The message and the signal are set there instead,
    // and a stop made meanwhile suppresses them.
    session_->setStoppedHandler([this](const QString& cause) {
        QMetaObject::invokeMethod(
            this,
            [this, cause] {
                if (stopped_) return;  // closed meanwhile
                stoppedText_ = QStringLiteral("The camera stopped sending pictures: ") + cause;
                emit stopped();
            },
            Qt::QueuedConnection);
    });
}

SecondCamera::~SecondCamera() { shutdown(); }

void SecondCamera::shutdown() {
    stopped_ = true;
    // Cuts the relay from the main controller, so no more frames from it reach a controller being
    // destroyed.
    if (sharedMain_) disconnect(sharedMain_, nullptr, this, nullptr);
    session_->stop();  // no frame callback after this
    queue_.reset();       // lets a preparation in progress end
    session_->release();  // in case it started meanwhile; the pipeline goes with the controller
}

std::optional<VemoCamera> SecondCamera::chooseCamera(const std::optional<VemoCamera>& chosen,
                                                     const CameraController* controller) {
    // Without a main controller there is no camera at all, even when one was chosen.
    if (!controller) return std::nullopt;
    if (chosen) return chosen;
    const auto cameras = controller->vemoCameras();
    if (cameras.size() >= 2) return cameras[1];
    return std::nullopt;
}

std::optional<VemoCamera> SecondCamera::curVemoCamera() const {
    std::lock_guard lock(mutex_);
    return curVemoCamera_;
}

void SecondCamera::chooseFormat(const VemoCamera&, DeviceFormatRef&, std::optional<FrameDuration>&) const {}

void SecondCamera::prepare(Completion completion) {
    stopped_ = false;
    stoppedText_.clear();
    const std::optional<VemoCamera> camera = curVemoCamera();
    CameraController* main = app::sharedCameraController;
    const std::optional<VemoCamera> mainCamera = main ? main->curVemoCamera() : std::nullopt;
    QPointer<SecondCamera> self(this);
    // Every completion is posted to the main thread and dropped if the controller is gone by then.
    // The worker queue and the shared path both report through it.
    auto complete = [self, completion](std::optional<CameraControllerError> error) {
        onMain([self, completion, error] {
            if (self && completion) completion(error);
        });
    };
    if (camera && mainCamera && camera->uniqueID == mainCamera->uniqueID) {
        // The device is held by the main session: show its frames.
        sharedMain_ = main;
        // Relayed frames arrive here on the main thread. The stopped_ check keeps a stopped
        // controller silent until sharedMain_ is cleared.
        connect(main, &CameraController::frameReady, this, [this] {
            if (!sharedMain_ || stopped_) return;
            frameArrived(sharedMain_->latestFrame());
            emit frameReady();
        });
        connect(main, &CameraController::previewFrameReady, this, [this] {
            // While relaying, the stopped state follows the main camera's cause. stoppedText reads
            // it from the main controller as well.
            if (sharedMain_ && !stopped_ && !sharedMain_->cameraStoppedCause().isEmpty()) emit stopped();
        });
        complete(std::nullopt);
        return;
    }
    queue_ = std::make_unique<SerialQueue>(queueLabel_);
    queue_->async([this, camera, complete] {
        if (!camera) return complete(CameraControllerError(CameraControllerError::noCamerasAvailable));
        try {
            configureCameraInput(*camera);
        } catch (const CameraControllerError& error) {
            return complete(error);
        }
        // A stop or shutdown made during configuration ends the preparation without starting the
        // session, reported as success.
        if (stopped_) return complete(std::nullopt);
        // The cause its source gave, where it gave one.
        if (!session_->start())
            return complete(CameraControllerError(CameraControllerError::inputsAreInvalid, session_->startFailureCause()));
        if (stopped_) session_->stop();  // closed while it was starting
        complete(std::nullopt);
    });
}

void SecondCamera::configureCameraInput(const VemoCamera& camera) {
    gst::CameraSession::Inputs inputs;
    inputs.camera = camera.camera;
    chooseFormat(camera, inputs.format, inputs.minFrameDuration);
    const QString problem = session_->configure(inputs);
    if (!problem.isEmpty()) throw CameraControllerError(CameraControllerError::inputsAreInvalid, problem);
    {
        // The camera is recorded only after configuration succeeded. The mutex guards it because
        // curVemoCamera reads it on the main thread.
        std::lock_guard lock(mutex_);
        curVemoCamera_ = camera;
    }
    // The format line follows 10 s later, also when the panel was closed in between.
    onMain([session = session_, label = formatLabel_] {
        // The timer holds its own reference to the session, so the line can still be printed after
        // the controller is gone.
        QTimer::singleShot(10000, QCoreApplication::instance(),
                           [session, label] { util::printLine(label, session->activeFormatDescription()); });
    });
}

void SecondCamera::stop() {
    stopped_ = true;
    // On the shared path only the relay is cut, and sharesMainCamera turns false. The main session
    // itself keeps running.
    if (sharedMain_) {
        disconnect(sharedMain_, nullptr, this, nullptr);
        sharedMain_ = nullptr;
        return;
    }
    session_->stop();
}

QString SecondCamera::stoppedText() const {
    return sharedMain_ ? sharedMain_->cameraStoppedText() : stoppedText_;
}

bool SecondCamera::isRunning() const {
    if (sharedMain_) return !stopped_ && sharedMain_->isSessionRunning();
    return session_->isRunning();
}

std::shared_ptr<const QImage> SecondCamera::latestFrame() const {
    return sharedMain_ ? sharedMain_->latestFrame() : session_->latestFrame();
}

// Always counts the controller's own session, also while frames are relayed from the main camera.
std::uint64_t SecondCamera::framesReceived() const { return session_->framesReceived(); }

void SecondCamera::onSessionFrame() {
    frameArrived(session_->latestFrame());
    // Only the first frame since the last emit posts one. For example, three frames arriving
    // before the main loop runs produce a single frameReady, and the preview then paints only the
    // newest.
    if (framePending_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            framePending_ = false;
            emit frameReady();
        },
        Qt::QueuedConnection);
}

}  // namespace qv::capture
