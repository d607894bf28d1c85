/*
 * Puts the camera controller published in app::sharedCameraController behind the control bar's
 * CameraPort interface. Every method looks the controller up again when it is called, so each one
 * does nothing, or answers false, empty or nullopt, while no controller is published. Camera and
 * microphone indexes are positions in the controller's vemoCameras() and vemoMics() lists as they
 * are at that call. sharedCameraProvider keeps one port and hands it out only while a controller
 * exists.
 */
#include "controlbar/SharedCameraPort.h"

#include <QObject>
#include <QPointer>

#include <memory>

#include "state/AppState.h"
#include "capture/CameraController.h"

namespace qv::controlbar {

namespace {

// Forwards to the published controller; the bar mirrors what the controller reports back.
class SharedCameraPort : public CameraPort {
public:
    // Read from a QPointer on every call, so it is null once the controller is gone; every method
    // below checks it before use.
    capture::CameraController* controller() const { return app::sharedCameraController.data(); }

    void setZoom(double factor) override {
        if (auto* c = controller()) c->setZoom(factor);
    }
    bool isPaused() const override {
        auto* c = controller();
        return c && c->isPreviewFrozen();
    }
    void togglePause() override {
        if (auto* c = controller()) c->togglePause();
    }
    void capturePhoto() override {
        if (auto* c = controller()) c->capturePhoto();
    }
    bool startMovieRecording() override {
        auto* c = controller();
        if (!c) return false;
        // Starts only when not already recording and then reports the controller's own state. A
        // start that did not take returns false, and a call made while recording returns true
        // without restarting.
        if (!c->isMovieRecording()) c->startMovieRecording();
        return c->isMovieRecording();
    }
    bool startScreenRecording() override {
        auto* c = controller();
        if (!c) return false;
        // A screen recorder being present is what counts as screen recording being under way.
        if (!c->screenRecorder()) c->startScreenRecording();
        return c->screenRecorder() != nullptr;
    }
    void setRecordingFailedHandler(RecordingFailed handler) override {
        // Replaced on every call, even when no controller exists; the connected lambda reads
        // failed_ when the signal comes, so the latest handler is the one told.
        failed_ = std::move(handler);
        auto* c = controller();
        // heard_ makes repeated calls for the same controller keep a single connection instead of
        // adding duplicates.
        if (!c || c == heard_) return;
        heard_ = c;
        QObject::connect(c, &capture::CameraController::recordingFailed, &context_, [this](const QString& source) {
            // Any source other than "screen" is reported as a movie recording.
            if (failed_) failed_(source == QLatin1String("screen") ? Recording::Screen : Recording::Movie);
        });
    }
    void stopRecording() override {
        if (auto* c = controller()) c->stopRecording();
    }
    QString recordedDurationText() const override {
        auto* c = controller();
        return c ? c->recordedDurationText() : QString();
    }

    std::vector<CameraInfo> cameras() const override {
        std::vector<CameraInfo> out;
        if (auto* c = controller())
            for (const auto& camera : c->vemoCameras()) out.push_back({camera.isQuorvane, camera.isWendle});
        return out;
    }
    void setCurDocCamera(int index) override {
        auto* c = controller();
        if (!c) return;
        const auto cameras = c->vemoCameras();
        // An index outside the current list, such as -1 or the list's size, is ignored.
        if (index >= 0 && index < int(cameras.size())) c->setCurDocCamera(cameras[std::size_t(index)]);
    }

    std::vector<QString> cameraNames() const override {
        std::vector<QString> out;
        if (auto* c = controller())
            for (const auto& camera : c->vemoCameras()) out.push_back(camera.description());
        return out;
    }
    std::vector<QString> microphoneNames() const override {
        std::vector<QString> out;
        if (auto* c = controller())
            for (const auto& mic : c->vemoMics()) out.push_back(mic.description());
        return out;
    }
    std::optional<QString> currentCameraName() const override {
        auto* c = controller();
        if (!c) return std::nullopt;
        const auto camera = c->curVemoCamera();
        if (!camera) return std::nullopt;
        return camera->description();
    }
    bool isCurrentCamera(int index) const override {
        auto* c = controller();
        if (!c) return false;
        const auto camera = entry(c->vemoCameras(), index);
        // An empty optional from an out-of-range index compares false, so such an index is never
        // current.
        return camera && camera == c->curVemoCamera();
    }
    bool isCameraWorking() const override {
        auto* c = controller();
        // With no controller this reads as working; otherwise working means no stop cause is
        // recorded.
        return !c || c->cameraStoppedCause().isEmpty();
    }
    bool isCurrentMicrophone(int index) const override {
        auto* c = controller();
        if (!c) return false;
        const auto mic = entry(c->vemoMics(), index);
        return mic && mic == c->curVemoMic();
    }
    bool isMicrophoneWorking() const override {
        auto* c = controller();
        return !c || c->microphoneStoppedCause().isEmpty();
    }
    void useCamera(int index) override {
        auto* c = controller();
        if (!c) return;
        if (auto camera = entry(c->vemoCameras(), index))
            c->reconfigure({*camera, c->curVemoMic(), app::isResolution1080, app::isResolution4K});
    }
    void useMicrophone(int index) override {
        auto* c = controller();
        if (!c) return;
        const auto mic = entry(c->vemoMics(), index);
        const auto camera = c->curVemoCamera();
        if (!mic) return;
        // With a current camera the pair is reconfigured together; without one only the microphone
        // choice is stored.
        if (camera)
            c->reconfigure({*camera, mic, app::isResolution1080, app::isResolution4K});
        else
            c->setCurVemoMic(mic);
    }
    void setPipCamera(int index) override {
        auto* c = controller();
        if (!c) return;
        if (auto camera = entry(c->vemoCameras(), index)) c->setCurPipCamera(*camera);
    }
    void reconfigure() override {
        if (auto* c = controller()) c->reconfigure();
    }

private:
    RecordingFailed failed_;
    QPointer<capture::CameraController> heard_;  // the controller whose failures reach failed_
    QObject context_;                            // ends the connection with the port

    // Copy of the element at `index`, or nullopt when out of range: for a list of 3, index 3 or -1
    // gives nullopt.
    template <typename T>
    static std::optional<T> entry(const std::vector<T>& list, int index) {
        if (index < 0 || index >= int(list.size())) return std::nullopt;
        return list[std::size_t(index)];
    }
};

}  // namespace

ControlBarModel::CameraProvider sharedCameraProvider() {
    // One port shared by every call of the returned provider, so its handler and connection state
    // persist between calls.
    auto port = std::make_shared<SharedCameraPort>();
    // Gives nullptr while no controller is published, so callers see no port rather than one whose
    // calls do nothing.
    return [port]() -> CameraPort* { return port->controller() ? port.get() : nullptr; };
}

}  // namespace qv::controlbar
