/*
 * The control bar's model turns the bar's buttons, sliders and popover choices into calls on the
 * main camera (through the CameraPort the provider returns, skipped while it returns none), into
 * reports on the HID link and into posts on the notification bus, and keeps the fields the bar
 * shows, emitting changed() after each change. Only while the bar is shown does it observe the
 * bus, holding one token per observer in tokens_. A recording runs from startRecording until
 * stopRecording or a reported failure, and both endings go through leaveRecordingState. An update
 * goes download, then installUpdate, then open, then quit, and updateDownloading_ refuses a second
 * download until the first has ended.
 */
#include "controlbar/ControlBarModel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>
#include <QVariant>

#include <algorithm>

#include "helpers/DesktopOpen.h"
#include "state/AppState.h"
#include "state/Notifications.h"
#include "state/QtPrint.h"
#include "capture/core/PreviewGeometry.h"
#include "capture/hid/HIDReports.h"
#include "capture/hid/link/QVHIDDevice.h"
#include "util/BuildInfo.h"

namespace qv::controlbar {

namespace nt = app::notification;

namespace cmd = hid::QVHIDCommand;

// Built once on the first call as a function-local static and handed out by reference;
// restoreImageDefaults walks all seven rows and uses each row's setting and default value.
const std::array<ImageSettingRow, 7>& imageSettingRows() {
    static const std::array<ImageSettingRow, 7> rows{{
        {ImageSetting::Brightness, "Brightness", "toolbar_brightness", -127, 128, 0, cmd::CMD_BRIGHTNESS},
        {ImageSetting::Contrast, "Contrast", "toolbar_contrast", 0, 255, 128, cmd::CMD_CONTRAST},
        {ImageSetting::Saturation, "Saturation", "toolbar_saturation", 0, 255, 128, cmd::CMD_SATURATION},
        {ImageSetting::Sharpness, "Sharpness", "toolbar_sharpness", 0, 255, 128, cmd::CMD_SHARPNESS},
        {ImageSetting::Focus, "Focus", "toolbar_focus", 0, 255, 128, cmd::CMD_FOCUS},
        {ImageSetting::Exposure, "Exposure", "toolbar_exposure", -512, 3072, 0, cmd::CMD_EXPOSURE},
        {ImageSetting::Whitebalance, "Whitebalance", "toolbar_whitebalance", 2300, 8500, 5000, cmd::CMD_WHITE_BALANCE},
    }};
    return rows;
}

// For example, "1.2" and "345" give "1.2(345)".
QString versionText(const QString& appVersion, const QString& buildVersion) {
    return appVersion + "(" + buildVersion + ")";
}

// Each step multiplies or divides by 1.1 and is clamped to the preview's zoom limits: a factor of
// 2.0 becomes 2.2 when zoomed in and about 1.818 when zoomed out.
double zoomedIn(double currentFactor) { return std::min(capture::PreviewGeometry::maximumZoom, currentFactor * 1.1); }
double zoomedOut(double currentFactor) { return std::max(capture::PreviewGeometry::minimumZoom, currentFactor / 1.1); }

// Passing an empty installer here fills in the default open and quit actions, so installUpdate can
// open a file and end the program even if no installer is ever set; download stays empty.
ControlBarModel::ControlBarModel(CameraProvider camera, QObject* parent)
    : QObject(parent),
      appVersion(QString::fromUtf8(util::build::shortVersion)),
      buildVersion(QString::fromUtf8(util::build::buildNumber)),
      camera_(std::move(camera)) {
    setUpdateInstaller({});
    recordingTimer_.setInterval(recordingClockIntervalMs);
    recordingTimer_.setTimerType(Qt::PreciseTimer);
    connect(&recordingTimer_, &QTimer::timeout, this, &ControlBarModel::clockTick);
}

// Removing every observer here keeps the bus from calling into a destroyed model.
ControlBarModel::~ControlBarModel() { unsubscribe(); }

// --- appearance and subscriptions ---

void ControlBarModel::appear() {
    // Does nothing while the bar is hidden or already subscribed, so calling it again never adds a
    // second set of observers.
    if (hideControlBar || subscribed()) return;
    subscribe();
    restoreSettings();
}

void ControlBarModel::subscribe() {
    auto& center = app::NotificationCenter::defaultCenter();
    // Each observer captures this and a member-function pointer; its token goes into tokens_ so
    // unsubscribe can remove it. VideoRecorded and ImageCaptured share one handler.
    auto add = [&](const char* name, void (ControlBarModel::*handler)(const app::Notification&)) {
        tokens_.push_back(center.addObserver(this, name, [this, handler](const app::Notification& n) { (this->*handler)(n); }));
    };
    add(nt::CameraStarted, &ControlBarModel::onCameraStarted);
    add(nt::Zoomed_CAMERA, &ControlBarModel::onZoomed);
    add(nt::Camera_List_Ready, &ControlBarModel::onCameraListReady);
    add(nt::VideoRecorded, &ControlBarModel::onCaptureSaved);
    add(nt::ImageCaptured, &ControlBarModel::onCaptureSaved);
    add(nt::HIDConnected, &ControlBarModel::onHIDConnected);
    add(nt::HIDDisconnected, &ControlBarModel::onHIDDisconnected);
    add(nt::HIDButtonClicked, &ControlBarModel::onHIDButtonClicked);
}

void ControlBarModel::unsubscribe() {
    auto& center = app::NotificationCenter::defaultCenter();
    for (auto token : tokens_) center.removeObserver(token);
    tokens_.clear();
}

void ControlBarModel::toggleControlBar() {
    hideControlBar = !hideControlBar;
    // Only the shown bar hears the bus; each showing subscribes afresh and runs the appearance step.
    if (hideControlBar) {
        unsubscribe();
    } else {
        subscribe();
        restoreSettings();
    }
    emit changed();
}

// Takes the offline mode and the resolution from the program-wide values; setOfflineMode writes
// the offline mode straight back and hands it to storeOfflineMode_.
void ControlBarModel::restoreSettings() {
    setOfflineMode(app::globalOfflineMode);
    selectedResolution = app::globalResolution;
    emit changed();
}

// Sets the bar's flag, the program-wide value and, if a store callback is set, the stored value,
// all from this one argument.
void ControlBarModel::setOfflineMode(bool offline) {
    toggleModel.offlineMode = offline;
    util::printLine("OfflineMode:", offline);
    app::globalOfflineMode = offline;
    if (storeOfflineMode_) storeOfflineMode_(offline);
    emit changed();
}

// --- main buttons ---

void ControlBarModel::showLastCapture() {
    // Without a thumbnail nothing is posted.
    if (!hasThumbnail()) return;
    app::post(nt::OpenSideBySide, {{"image", thumbnailImage}, {"url", thumbnailURL}});
}

void ControlBarModel::turnAnnotationOn() {
    enableAnnotation = true;
    // runScript_ is optional; without it only the flag changes. Only turning annotation on also
    // hides the archive list.
    if (runScript_) runScript_(QStringLiteral("allowAnnotation(true)"));
    app::post(nt::HideArchiveList);
    emit changed();
}

void ControlBarModel::turnAnnotationOff() {
    enableAnnotation = false;
    if (runScript_) runScript_(QStringLiteral("allowAnnotation(false)"));
    emit changed();
}

void ControlBarModel::zoomOut() {
    // Unlike the slider, these buttons leave zoomFactor alone; the field follows
    // app::currentZoomFactor when a Zoomed_CAMERA notification reaches onZoomed.
    if (auto* cam = camera_()) cam->setZoom(zoomedOut(app::currentZoomFactor));
}

void ControlBarModel::zoomIn() {
    if (auto* cam = camera_()) cam->setZoom(zoomedIn(app::currentZoomFactor));
}

void ControlBarModel::setZoomFromSlider(double value) {
    zoomFactor = value;
    if (auto* cam = camera_()) cam->setZoom(value);
    emit changed();
}

void ControlBarModel::setFreezing(bool frozen) {
    // One target state; the bar then shows what the controller reports, so the bar's flag and
    // the controller's pause can never disagree.
    if (auto* cam = camera_()) {
        if (cam->isPaused() != frozen) cam->togglePause();
        isFreezing = cam->isPaused();
    } else {
        // Without a camera the flag simply takes the requested state.
        isFreezing = frozen;
    }
    emit changed();
}

void ControlBarModel::takeSnapshot() {
    if (auto* cam = camera_()) cam->capturePhoto();
}

void ControlBarModel::rotate(const QString& direction) { app::post(nt::ROTATE_CAMERA, {{"direction", direction}}); }
void ControlBarModel::mirror() { app::post(nt::Mirror_CAMERA); }
void ControlBarModel::openFiles() { app::post(nt::OpenFiles); }

void ControlBarModel::openWebBrowser() {
    app::post(nt::OpenBrowser, {{"pdfMode", false}});
    showPopoverViewer = false;
    emit changed();
}

void ControlBarModel::openLessons() {
    app::post(nt::OpenBrowser, {{"pdfMode", false}, {"lessonsMode", true}});
    showPopoverViewer = false;
    emit changed();
}

void ControlBarModel::openDocCamera() {
    app::post(nt::OpenDocCamera);
    showPopoverViewer = false;
    emit changed();
}

void ControlBarModel::openPIPCamera() {
    app::post(nt::OpenPIPCamera);
    showPopoverViewOption = false;
    emit changed();
}

void ControlBarModel::postTunnelList(int delayMs) {
    // With a delay of 0 or less the post happens now. Otherwise a single-shot timer owned by this
    // model posts it later, and Qt drops that timer if the model is destroyed first. Either way
    // the viewer popover closes at once.
    if (delayMs <= 0)
        app::post(nt::OpenTunnelList);
    else
        QTimer::singleShot(delayMs, this, [] { app::post(nt::OpenTunnelList); });
    showPopoverViewer = false;
    emit changed();
}

// --- recording clock ---

void ControlBarModel::startRecording(Recording what) {
    auto* cam = camera_();
    if (!cam) return;
    // The failure handler is installed before the start, so a failure reported during the start is
    // still heard. The QPointer turns a call that arrives after the model was destroyed into
    // nothing.
    cam->setRecordingFailedHandler([self = QPointer<ControlBarModel>(this)](Recording failed) {
        if (self) self->recordingFailed(failed);
    });
    const bool started = what == Recording::Movie ? cam->startMovieRecording() : cam->startScreenRecording();
    // A refused start (no save folder, no session, a recorder error) leaves the bar idle.
    if (!started) return;
    // recording_ records the kind that started, so recordingFailed ignores a failure reported for
    // the other kind.
    recording_ = what;
    recordingTimerStr = idleClockText;
    recordingTimer_.start();
    isRecording = true;
    emit changed();
}

void ControlBarModel::stopRecording() {
    // The bar leaves the recording state even without a camera to stop.
    if (auto* cam = camera_()) cam->stopRecording();
    leaveRecordingState();
}

void ControlBarModel::recordingFailed(Recording what) {
    // A start that failed after all, or a recording that broke off, is no recording to stop: the
    // bar offers "Record" again and the window keeps showing why.
    if (isRecording && what == recording_) leaveRecordingState();
}

void ControlBarModel::leaveRecordingState() {
    isRecording = false;
    recordingTimer_.stop();
    recordingTimerStr = idleClockText;
    // A recording always ends with a live picture.
    if (isFreezing) setFreezing(false);
    emit changed();
}

void ControlBarModel::refreshRecordingTime() {
    // Without a camera the clock text keeps its last value.
    if (auto* cam = camera_()) {
        recordingTimerStr = cam->recordedDurationText();
        emit changed();
    }
}

void ControlBarModel::clockTick() {
    // The stop button (and so the clock's receiver) is on screen only while the bar is shown.
    if (!hideControlBar && isRecording) refreshRecordingTime();
}

// --- Focus and Adjust popovers ---

hid::QVHIDDevice& ControlBarModel::hidLink() const { return hidLink_ ? hidLink_() : hid::QVHIDDevice::shared(); }

// Returns a reference so callers can both read and write the field. The final return covers a
// value outside the seven enumerators and falls back to brightness.
double& ControlBarModel::imageField(ImageSetting setting) {
    switch (setting) {
        case ImageSetting::Brightness: return brightnessFactor;
        case ImageSetting::Contrast: return contrastFactor;
        case ImageSetting::Saturation: return saturationFactor;
        case ImageSetting::Sharpness: return sharpnessFactor;
        case ImageSetting::Focus: return focusFactor;
        case ImageSetting::Exposure: return exposureFactor;
        case ImageSetting::Whitebalance: return whitebalanceFactor;
    }
    return brightnessFactor;
}

double ControlBarModel::imageSetting(ImageSetting setting) const {
    // Uses the writable lookup only to read the field.
    return const_cast<ControlBarModel*>(this)->imageField(setting);
}

void ControlBarModel::setImageSetting(ImageSetting setting, double value) {
    // The field first, so the slider and the field never disagree; then one report for this value.
    imageField(setting) = value;
    // The slider's double is converted once by sliderCommandValue. Focus, exposure and white
    // balance take their command explicitly, while the other four setters take only the value.
    const std::int64_t whole = hid::sliderCommandValue(value);
    hid::QVHIDDevice& link = hidLink();
    switch (setting) {
        case ImageSetting::Brightness: link.setBrightness(whole); break;
        case ImageSetting::Contrast: link.setContrast(whole); break;
        case ImageSetting::Saturation: link.setSaturation(whole); break;
        case ImageSetting::Sharpness: link.setSharpness(whole); break;
        case ImageSetting::Focus: link.setFocus(cmd::CMD_FOCUS, whole); break;
        case ImageSetting::Exposure: link.setExposure(cmd::CMD_EXPOSURE, whole); break;
        case ImageSetting::Whitebalance: link.setWhiteBalance(cmd::CMD_WHITE_BALANCE, whole); break;
    }
}

// The command alone chooses the focus action, and the value is always 0.
void ControlBarModel::sendFocusCommand(std::uint8_t command) { hidLink().setFocus(command, 0); }

void ControlBarModel::resetCameraImage() {
    // A single reset report is sent, and then the fields return to the table's defaults locally
    // without one report per setting.
    hidLink().sendReport(hid::makeCommandReport(cmd::CMD_RESET, 0));
    restoreImageDefaults();
}

void ControlBarModel::restoreImageDefaults() {
    for (const ImageSettingRow& row : imageSettingRows()) imageField(row.setting) = row.defaultValue;
    emit changed();
}

// --- Settings popover ---

std::vector<QString> ControlBarModel::cameraNames() const {
    auto* cam = camera_();
    return cam ? cam->cameraNames() : std::vector<QString>{};
}

std::vector<QString> ControlBarModel::microphoneNames() const {
    auto* cam = camera_();
    return cam ? cam->microphoneNames() : std::vector<QString>{};
}

bool ControlBarModel::showsPairButton() const {
    auto* cam = camera_();
    const std::optional<QString> name = cam ? cam->currentCameraName() : std::nullopt;
    // The pair button shows only when the current camera's name contains "Kestrix", with case
    // respected; no controller or no current camera hides it.
    return name && name->contains(QStringLiteral("Kestrix"), Qt::CaseSensitive);
}

void ControlBarModel::selectCamera(int index) {
    // The index is recorded even when it is ignored: with two cameras, index 2 is stored in
    // selectedCameraIndex but no camera is used.
    selectedCameraIndex = index;
    auto* cam = camera_();
    // Without a controller, an index outside the list, or the current camera while it works:
    // nothing changes. A current camera that stopped is started again.
    if (cam && index >= 0 && index < int(cam->cameraNames().size()) &&
        (!cam->isCurrentCamera(index) || !cam->isCameraWorking())) {
        util::printLine(QStringLiteral("Camera changed "));
        cam->useCamera(index);
    }
    emit changed();
}

void ControlBarModel::selectMicrophone(int index) {
    selectedMicIndex = index;
    auto* cam = camera_();
    // The current microphone is chosen again only once it stopped: that starts it again.
    if (cam && index >= 0 && index < int(cam->microphoneNames().size()) &&
        (!cam->isCurrentMicrophone(index) || !cam->isMicrophoneWorking())) {
        util::printLine(QStringLiteral("Mic changed "));
        cam->useMicrophone(index);
    }
    emit changed();
}

void ControlBarModel::selectAuxCamera(int index) {
    selectedPipCameraIndex = index;
    // The picture-in-picture choice is forwarded without a bounds check and only recorded for the
    // next session.
    if (auto* cam = camera_()) cam->setPipCamera(index);
    emit changed();
}

void ControlBarModel::selectResolution(const QString& resolution) {
    selectedResolution = resolution;
    // Picking the resolution already in effect only records the choice; a different one is
    // applied, the camera is reconfigured and the choice is stored if a store callback is set.
    if (resolution != app::globalResolution) {
        app::applyResolution(resolution);
        if (auto* cam = camera_()) cam->reconfigure();
        if (storeResolution_) storeResolution_(resolution);
    }
    emit changed();
}

// Used by settings entries that only post a notification; the settings popover closes after the
// post.
void ControlBarModel::postAndClosePopover(const char* name) {
    app::post(name);
    showPopoverSettings = false;
    emit changed();
}

void ControlBarModel::setUpdateInstaller(UpdateInstaller installer) {
    // Only missing actions get defaults: open hands the file to the desktop and reports back
    // through `opened`, and quit ends the Qt application.
    if (!installer.open)
        installer.open = [](const QString& path, UpdateInstaller::Opened opened) {
            app::handToDesktop(QUrl::fromLocalFile(path), std::move(opened));
        };
    if (!installer.quit) installer.quit = [] { QCoreApplication::quit(); };
    installer_ = std::move(installer);
}

void ControlBarModel::downloadUpdate(bool proceed) {
    // A declined prompt or a download already under way does nothing. Once set, updateDownloading_
    // is cleared only by the failure callback or by installUpdate's outcome.
    if (!proceed || updateDownloading_) return;
    if (!installer_.download) {
        emit updateFailed(QStringLiteral("No way to download the update is set up."));
        return;
    }
    updateDownloading_ = true;
    QPointer<ControlBarModel> self(this);
    installer_.download(
        app::updateDownloadLocation,
        [self](const QString& path) {
            // Update stays taken until the installer was opened or said not to be.
            if (self) self->installUpdate(path);
        },
        [self](const QString& reason) {
            if (!self) return;
            self->updateDownloading_ = false;
            util::printLine("Update download failed:", reason);
            emit self->updateFailed(reason);
        });
}

void ControlBarModel::installUpdate(const QString& path) {
    // The program ends only once a program took the installer: without one the teacher would be
    // left with neither the program nor the new version.
    if (!installer_.open) {
        updateDownloading_ = false;
        emit updateNotOpened(path, QStringLiteral("No way to open it is set up."));
        return;
    }
    QPointer<ControlBarModel> self(this);
    // An empty failure text means the installer was opened, and only then does the program quit;
    // any other text reports why and leaves the program running.
    installer_.open(path, [self, path](const QString& failure) {
        if (!self) return;
        self->updateDownloading_ = false;
        if (!failure.isEmpty()) {
            util::printLine("The installer could not be opened:", path, failure);
            emit self->updateNotOpened(path, failure);
            return;
        }
        if (self->installer_.quit) self->installer_.quit();
    });
}

// --- notification handlers ---

void ControlBarModel::onCameraStarted(const app::Notification& n) {
    // The doc-camera permission is narrowed only when the notification carries "vemoCamera": it
    // then stays true only in the Wendle edition and is never turned on here.
    toggleModel.isWendle = app::isWendleEdition();
    if (n.userInfo.contains(QStringLiteral("vemoCamera")))
        toggleModel.allowDocCam = toggleModel.allowDocCam && toggleModel.isWendle;
    emit changed();
}

void ControlBarModel::onZoomed(const app::Notification&) {
    zoomFactor = app::currentZoomFactor;
    emit changed();
}

void ControlBarModel::onCameraListReady(const app::Notification&) {
    auto* cam = camera_();
    const std::vector<CameraPort::CameraInfo> cameras = cam ? cam->cameras() : std::vector<CameraPort::CameraInfo>{};
    // With two or more cameras picture-in-picture is allowed, and the first camera that is
    // Quorvane but not Wendle becomes the document camera. For example, in [Wendle, Quorvane]
    // index 1 is chosen and allowDocCam becomes true. With no controller or fewer than two cameras
    // both permissions become false.
    if (cam && cameras.size() > 1) {
        toggleModel.allowPIP = true;
        auto found = std::find_if(cameras.begin(), cameras.end(),
                                  [](const CameraPort::CameraInfo& c) { return c.isQuorvane && !c.isWendle; });
        if (found != cameras.end()) cam->setCurDocCamera(int(found - cameras.begin()));
        toggleModel.allowDocCam = found != cameras.end();
    } else {
        toggleModel.allowPIP = false;
        toggleModel.allowDocCam = false;
    }
    const QString count = cam ? QStringLiteral("Optional(%1)").arg(cameras.size()) : QStringLiteral("nil");
    util::printLine(QStringLiteral("self.allowPIP = %1  %2").arg(toggleModel.allowPIP ? "true" : "false", count));
    emit changed();
}

// Handles both saved videos and captured images. The thumbnail changes only when both entries are
// present, the image is not null and the URL is valid; otherwise the previous thumbnail stays.
void ControlBarModel::onCaptureSaved(const app::Notification& n) {
    const QVariant image = n.userInfo.value(QStringLiteral("image"));
    const QVariant url = n.userInfo.value(QStringLiteral("url"));
    if (!image.isValid() || !url.isValid()) return;
    QImage picture = image.value<QImage>();
    QUrl file = url.value<QUrl>();
    if (picture.isNull() || !file.isValid()) return;
    thumbnailURL = file;
    thumbnailImage = std::move(picture);
    emit changed();
}

void ControlBarModel::onHIDConnected(const app::Notification& n) {
    // A connection notification without "allowHIDControl" leaves the permission unchanged; a
    // disconnection always clears it.
    if (!n.userInfo.contains(QStringLiteral("allowHIDControl"))) return;
    toggleModel.allowHIDControl = n.userInfo.value(QStringLiteral("allowHIDControl")).toBool();
    emit changed();
}

void ControlBarModel::onHIDDisconnected(const app::Notification&) {
    toggleModel.allowHIDControl = false;
    emit changed();
}

void ControlBarModel::onHIDButtonClicked(const app::Notification& n) {
    if (!n.userInfo.contains(QStringLiteral("button"))) return;
    const int button = n.userInfo.value(QStringLiteral("button")).toInt();
    util::printLine(QStringLiteral("\"Button Clicked: %1\"").arg(button));
    // Buttons 3 to 6 map to starting a screen recording (only while none is running), toggling the
    // freeze, taking a snapshot and stopping the recording; every other number is logged and
    // ignored.
    switch (button) {
        case 3:
            if (!isRecording) startRecording(Recording::Screen);
            break;
        case 4:
            setFreezing(!isFreezing);
            break;
        case 5:
            takeSnapshot();
            break;
        case 6:
            stopRecording();
            break;
        default:
            break;
    }
}

}  // namespace qv::controlbar
