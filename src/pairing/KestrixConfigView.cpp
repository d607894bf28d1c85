/*
 * A Qt panel that pairs a camera with a dongle over two HID links, one per device. The constructor
 * builds the widgets and shows an empty state; the first show starts both links, and two one-shot
 * timers then ask each connected device for its settings and later read back what arrived into the
 * serial members and settings tables. Every edit, tap and outcome changes member state and then
 * calls refresh(), which brings every widget in line with that state and emits changed(). Pairing
 * with "Direct" sends a settings text to each device, whose outcomes arrive on the link threads
 * and are queued to the main thread; "Through WiFi" only stores the camera serial and prints the
 * camera's join text.
 */
#include "pairing/KestrixConfigView.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "capture/hid/HIDCameraInfo.h"
#include "capture/hid/HIDReports.h"
#include "capture/hid/link/QVHIDDevice.h"
#include "helpers/NiceButtonStyle.h"
#include "helpers/RoundedBackground.h"
#include "pairing/PairingTexts.h"
#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "util/Print.h"

namespace qv::pairing {

namespace {

namespace cmd = hid::QVHIDCommand;
using CK = hid::CameraSettingsKey;
using DK = hid::DongleSettingsKey;

// Used for the Cancel button's colors and the panel's rounded background.
const QColor kGray(128, 128, 128);
// The labels of the device rows, right-aligned in one column.
constexpr int kRowLabelWidth = 120;

// A title that reports every press (a second press within the double-click time arrives as a
// double click and counts as a tap too).
class TapLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Called on each left press and each left double click; left empty, presses do nothing.
    std::function<void()> onTap;

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && onTap) onTap();
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && onTap) onTap();
    }
};

// A copy of base at factor times its point size, with underline set or cleared: a 10 pt font at
// 1.6 gives 16 pt.
QFont scaledFont(const QFont& base, double factor, bool underline = false) {
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * factor);
    f.setUnderline(underline);
    return f;
}

// The table's text for key converted to a QString, or an empty string when the key is absent.
template <typename Table, typename Key>
QString entry(const Table& table, Key key) {
    const auto it = table.find(key);
    return it == table.end() ? QString() : QString::fromStdString(it->second);
}

// A label in a column of fixed width; a text wider than the column goes on to a second line
// rather than being cut.
QLabel* rightAligned(const QString& text, int width) {
    auto* label = new QLabel(text);
    label->setFixedWidth(width);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setWordWrap(true);
    return label;
}

// Label and value sit side by side, vertically centered, with a stretch after them so both keep
// their own widths at the left.
QWidget* row(QWidget* label, QWidget* value) {
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(label, 0, Qt::AlignVCenter);
    l->addWidget(value, 0, Qt::AlignVCenter);
    l->addStretch();
    return w;
}

QLineEdit* outlinedField(const QString& name, int width) {
    auto* field = new QLineEdit;
    field->setObjectName(name);
    // A width of 0 or less leaves the field's width to the layout.
    if (width > 0) field->setFixedWidth(width);
    field->setStyleSheet(QStringLiteral("QLineEdit { color: white; background: transparent; border: 1px solid white; "
                                        "border-radius: 5px; padding: 2px 5px; }"
                                        "QLineEdit:disabled { color: rgba(255,255,255,160); }"));
    return field;
}

QLabel* deviceTextLabel() {
    auto* label = new QLabel;
    // Plain text, so a device value holding '<' or '&' is shown as it is.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The default link factory: each call makes a new, unstarted link, so the dongle and the camera
// get one each.
std::unique_ptr<hid::QVHIDDevice> hidapiLink() { return std::make_unique<hid::QVHIDDevice>(); }

}  // namespace

// Uses the default link factory and default timing.
KestrixConfigView::KestrixConfigView(QWidget* parent) : KestrixConfigView(hidapiLink, Timing{}, parent) {}

// Both links are made here but not started; startDevices starts them on the first show. The
// closing refresh() shows the initial state, before any device has reported.
KestrixConfigView::KestrixConfigView(LinkFactory makeLink, Timing timing, QWidget* parent)
    : QWidget(parent),
      wifi_password(QString::fromLatin1(defaultWifiPassword.data(), int(defaultWifiPassword.size()))),
      timing_(timing),
      hidDongle_(makeLink()),
      hidCamera_(makeLink()) {
    // build() must run before refresh(), which uses the widgets it creates.
    setObjectName(QStringLiteral("kestrixConfig"));
    build();
    refresh();
}

KestrixConfigView::~KestrixConfigView() {
    // The links' threads end with the panel; nothing of theirs outlives it. Both are asked first,
    // so that closing waits for one held-off write at most, not one per link in turn.
    hidDongle_->requestStop();
    hidCamera_->requestStop();
    hidDongle_->stop();
    hidCamera_->stop();
}

void KestrixConfigView::build() {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Text, Qt::white);
    setPalette(p);

    auto* panel = new QHBoxLayout(this);
    panel->setContentsMargins(10, 10, 10, 10);
    panel->setSpacing(0);
    panel->setSizeConstraint(QLayout::SetFixedSize);  // always as large as what it shows

    // Left column: what the devices reported.
    auto* left = new QWidget(this);
    left->setFont(scaledFont(font(), 1.3));
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    auto* dongleTitle = new TapLabel(QStringLiteral("Connected Dongle"));
    dongleTitle->setObjectName(QStringLiteral("dongleTitle"));
    dongleTitle->setFont(scaledFont(font(), 1.6, true));
    // tapDongleTitle counts these taps toward unlocking the serial fields.
    dongleTitle->onTap = [this] { tapDongleTitle(); };
    leftColumn->addWidget(dongleTitle);

    // Passing &dongleSN lets the serial field's edits write straight into that member; refresh()
    // later updates the returned widgets.
    dongle_ = addDeviceRows(leftColumn, QStringLiteral("dongleSN"), &dongleSN, QStringLiteral("Paired Camera: "),
                            QStringLiteral("pairedCamera"), QStringLiteral("Please make sure Dongle is connected."),
                            QStringLiteral("dongleMissing"));
    leftColumn->addSpacing(10);
    auto* cameraTitle = new QLabel(QStringLiteral("Connected Camera"));
    cameraTitle->setFont(scaledFont(font(), 1.6, true));
    leftColumn->addWidget(cameraTitle);
    camera_ = addDeviceRows(leftColumn, QStringLiteral("cameraSN"), &cameraSN, QStringLiteral("Pair Type: "),
                            QStringLiteral("cameraType"), QStringLiteral("Please make sure Camera is connected."),
                            QStringLiteral("cameraMissing"));
    leftColumn->addStretch();
    panel->addWidget(left, 0, Qt::AlignVCenter);

    // Right column: the pairing type, the Wi-Fi fields of "Through WiFi", Cancel and Pair.
    auto* right = new QWidget(this);
    right->setFixedWidth(300);
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(11, 11, 11, 11);
    auto* segments = new QWidget;
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    pairTypeGroup_ = new QButtonGroup(this);
    // Each pair is the shown text and the value that becomes both the button's object name and
    // pairType, so refresh() finds the checked segment by comparing object names with pairType.
    const std::pair<const char*, const char*> types[] = {{"Direct", "P2P"}, {"Through WiFi", "JOIN"}};
    for (const auto& [text, value] : types) {
        auto* segment = new QPushButton(QString::fromUtf8(text));
        segment->setObjectName(QString::fromUtf8(value));
        segment->setCheckable(true);
        // Only the initial state; refresh() re-checks the segments from pairType every time.
        segment->setChecked(pairType == QLatin1String(value));
        segment->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgba(255,255,255,40); border: 1px solid white; padding: 4px 10px; }"
                                              "QPushButton:checked { background: rgba(255,255,255,140); color: black; }"));
        pairTypeGroup_->addButton(segment);
        segmentRow->addWidget(segment);
        const QString chosen = QString::fromUtf8(value);
        // A click stores the segment's value, and refresh() then shows or hides the Wi-Fi fields
        // and re-checks the segments.
        connect(segment, &QPushButton::clicked, this, [this, chosen] {
            pairType = chosen;
            refresh();
        });
    }
    // Exclusive, so checking one segment unchecks the other.
    pairTypeGroup_->setExclusive(true);
    rightColumn->addWidget(segments, 0, Qt::AlignHCenter);

    joinRows_ = new QWidget;
    auto* join = new QVBoxLayout(joinRows_);
    join->setContentsMargins(0, 0, 0, 0);
    ssidField_ = outlinedField(QStringLiteral("wifiSSID"), 0);
    ssidField_->setText(wifi_ssid);
    // textEdited fires only on user edits, not on the setText above, so wifi_ssid follows the
    // user's typing alone.
    connect(ssidField_, &QLineEdit::textEdited, this, [this](const QString& t) { wifi_ssid = t; });
    passwordField_ = outlinedField(QStringLiteral("wifiPassword"), 0);
    passwordField_->setText(wifi_password);
    connect(passwordField_, &QLineEdit::textEdited, this, [this](const QString& t) { wifi_password = t; });
    join->addWidget(row(rightAligned(QStringLiteral("WiFi SSID:"), 100), ssidField_));
    join->addWidget(row(rightAligned(QStringLiteral("WiFi Password:"), 100), passwordField_));
    rightColumn->addWidget(joinRows_);

    statusLabel_ = new QLabel;
    statusLabel_->setObjectName(QStringLiteral("pairStatus"));
    statusLabel_->setWordWrap(true);
    rightColumn->addWidget(statusLabel_);

    auto* buttons = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    const QColor accent = QApplication::palette().color(QPalette::Highlight);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"));
    cancelButton->setObjectName(QStringLiteral("Cancel"));
    app::NiceButtonStyle{Qt::white, kGray, accent}.apply(cancelButton);
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    pairButton_ = new QPushButton(QStringLiteral("Pair"));
    pairButton_->setObjectName(QStringLiteral("Pair"));
    app::NiceButtonStyle{Qt::white, QColor(0, 0, 255, 153), accent}.apply(pairButton_);
    pairButton_->setFont(scaledFont(font(), 1.3));
    // Appended to the sheet NiceButtonStyle set, so its rules stay and these add side padding and
    // a dimmed disabled text.
    pairButton_->setStyleSheet(pairButton_->styleSheet() + QStringLiteral(" QPushButton { padding-left: 10px; padding-right: 10px; }"
                                                                          " QPushButton:disabled { color: rgba(255,255,255,110); }"));
    connect(pairButton_, &QPushButton::clicked, this, [this] { pair(); });
    buttonRow->addWidget(cancelButton, 0, Qt::AlignVCenter);
    buttonRow->addWidget(pairButton_, 0, Qt::AlignVCenter);
    rightColumn->addWidget(buttons, 0, Qt::AlignHCenter);
    panel->addWidget(right, 0, Qt::AlignVCenter);
}

// Builds one device block (serial field, a second value row and two Wi-Fi rows grouped to hide
// together) plus a separate label for the missing device; refresh() shows either the block or that
// label, never both.
KestrixConfigView::DeviceRows KestrixConfigView::addDeviceRows(QLayout* column, const QString& serialName, QString* serial,
                                                              const QString& secondLabel, const QString& secondName,
                                                              const QString& missingText, const QString& missingName) {
    DeviceRows rows;
    rows.block = new QWidget;
    // A fixed vertical policy keeps the block at its own height in the column.
    rows.block->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(rows.block);
    layout->setContentsMargins(0, 0, 0, 0);
    rows.serial = outlinedField(serialName, 200);
    // Each edit writes the serial member through the pointer and refreshes, so canPair() and the
    // Pair button follow the typed serial at once.
    connect(rows.serial, &QLineEdit::textEdited, this, [this, serial](const QString& t) {
        *serial = t;
        refresh();
    });
    layout->addWidget(row(rightAligned(QStringLiteral("Serial #: "), kRowLabelWidth), rows.serial));
    // Every value row shows a device's own text: as it stands, never read as markup.
    rows.second = deviceTextLabel();
    rows.second->setObjectName(secondName);
    layout->addWidget(row(rightAligned(secondLabel, kRowLabelWidth), rows.second));
    rows.wifiRows = new QWidget;
    auto* wifi = new QVBoxLayout(rows.wifiRows);
    wifi->setContentsMargins(0, 0, 0, 0);
    rows.ssid = deviceTextLabel();
    rows.password = deviceTextLabel();
    wifi->addWidget(row(rightAligned(QStringLiteral("WiFi SSID: "), kRowLabelWidth), rows.ssid));
    wifi->addWidget(row(rightAligned(QStringLiteral("Password: "), kRowLabelWidth), rows.password));
    layout->addWidget(rows.wifiRows);
    column->addWidget(rows.block);
    rows.missing = new QLabel(missingText);
    rows.missing->setObjectName(missingName);
    column->addWidget(rows.missing);
    return rows;
}

void KestrixConfigView::refresh() {
    // Looked up once and applied to both blocks alike.
    const bool cameraIsP2P = entry(cameraSettings, CK::KEY_TYPE) == QLatin1String("P2P");
    const auto show = [&](DeviceRows& rows, bool connected, const QString& serial, const QString& second,
                          const QString& ssid, const QString& password) {
        rows.block->setVisible(connected);
        rows.missing->setVisible(!connected);
        // Set only when it differs: every keystroke calls refresh(), and setting the same text
        // again would put the cursor at the end while the user types.
        if (rows.serial->text() != serial) rows.serial->setText(serial);
        // Serial fields stay read-only until unlockSerialEditing sets isAdmin.
        rows.serial->setEnabled(isAdmin);
        rows.second->setText(second);
        // With a P2P camera neither block shows Wi-Fi rows.
        rows.wifiRows->setVisible(!cameraIsP2P);
        rows.ssid->setText(ssid);
        rows.password->setText(password);
    };
    show(dongle_, isDongleConnected, dongleSN, entry(dongleSettings, DK::KEY_CAMERA_HOST),
         entry(dongleSettings, DK::KEY_WIFI_SSID), entry(dongleSettings, DK::KEY_WIFI_PASSWORD));
    show(camera_, isCameraConnected, cameraSN, entry(cameraSettings, CK::KEY_TYPE), entry(cameraSettings, CK::KEY_WIFI_SSID),
         entry(cameraSettings, CK::KEY_WIFI_PASSWORD));

    // Keeps the segments' checked state in line with pairType, whatever set it.
    for (QAbstractButton* b : pairTypeGroup_->buttons()) b->setChecked(b->objectName() == pairType);
    joinRows_->setVisible(pairType == QLatin1String("JOIN"));
    statusLabel_->setText(status_);
    statusLabel_->setVisible(!status_.isEmpty());
    pairButton_->setEnabled(canPair());
    // Activating the layout first lets the fixed-size constraint see the new visibilities, so
    // adjustSize resizes the panel to what it now shows.
    if (layout()) layout()->activate();
    adjustSize();
    emit changed();
}

void KestrixConfigView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // startDevices guards itself, so showing the panel again does not restart the links.
    startDevices();
}

void KestrixConfigView::paintEvent(QPaintEvent*) { app::paintRoundedBackground(*this, kGray); }

void KestrixConfigView::startDevices() {
    if (started_) return;
    started_ = true;
    // Both links get the maker's vendor id and 24-byte reports, each with its own product id, and
    // are started in turn.
    for (auto& [link, product] : {std::pair{hidDongle_.get(), dongleProductId}, std::pair{hidCamera_.get(), cameraProductId}}) {
        link->setVendorId(hid::makerVendorID);
        link->setProductId(product);
        link->setReportSize(24);
        link->start();
    }
    // Each runs once, from the first show only; nothing here schedules a later read.
    QTimer::singleShot(timing_.requestMs, this, [this] { requestSettings(); });
    QTimer::singleShot(timing_.readBackMs, this, [this] { readSettings(); });
}

void KestrixConfigView::requestSettings() {
    // A device not connected at request time is not asked.
    if (hidDongle_->isConnected()) hidDongle_->sendReport(hid::makeSettingsRequest(cmd::CMD_GET_DONGLE_SETTINGS));
    if (hidCamera_->isConnected()) hidCamera_->sendReport(hid::makeSettingsRequest(cmd::CMD_GET_CAMERA_SETTINGS));
}

void KestrixConfigView::readSettings() {
    // The links publish a settings text only once its last chunk came in, so what is read here
    // is always a whole text (or nothing).
    isDongleConnected = hidDongle_->isConnected();
    // Connection state is taken when reading back, not when requesting.
    isCameraConnected = hidCamera_->isConnected();
    cameraSettings = hid::parseCameraSettings(hidCamera_->kestrixCameraSettings());
    dongleSettings = hid::parseDongleSettings(hidDongle_->kestrixDongleSettings());
    // Serials come from the reported tables and replace anything typed before; an absent key gives
    // an empty serial, which fails canPair().
    dongleSN = entry(dongleSettings, DK::KEY_DONGLE_SN);
    cameraSN = entry(cameraSettings, CK::KEY_CAMERA_SN);
    readBack_ = true;
    refresh();
}

void KestrixConfigView::tapDongleTitle() {
    // A first tap (timer not yet valid) or one later than tapIntervalMs after the last starts the
    // count at zero.
    if (!lastTap_.isValid() || lastTap_.elapsed() > timing_.tapIntervalMs) taps_ = 0;
    lastTap_.restart();
    if (++taps_ >= serialUnlockTaps) {
        // The count restarts after each unlock, so another needs a full run of taps.
        taps_ = 0;
        unlockSerialEditing();
    }
}

void KestrixConfigView::unlockSerialEditing() {
    // isAdmin never goes back to false in this code, so the serial fields stay editable for the
    // panel's life.
    isAdmin = true;
    refresh();
}

bool KestrixConfigView::canPair() const {
    // Both devices connected and both serials accepted by isUsableSerial; refresh() uses the same
    // test to enable Pair.
    return isDongleConnected && isCameraConnected && isUsableSerial(dongleSN.toStdString()) &&
           isUsableSerial(cameraSN.toStdString());
}

void KestrixConfigView::pair() {
    // A missing device or serial would write an empty camera host and wipe the receiver's pairing.
    if (!canPair()) {
        status_ = QStringLiteral("Pairing needs both devices connected, each with a serial number "
                                 "(printable characters, no = or \").");
        refresh();
        return;
    }
    // A new attempt clears the previous outcome, so delivered() builds its lines on an empty
    // status.
    status_.clear();
    if (pairType == QLatin1String("P2P"))
        pairDirect();
    else
        pairThroughWiFi();
    refresh();
}

void KestrixConfigView::pairDirect() {
    // Works on copies: the member tables change only in delivered(), for a device that reports it
    // took its settings.
    hid::CameraSettings camera = cameraSettings;
    camera[CK::KEY_CAMERA_SN] = cameraSN.toStdString();
    const std::string cameraText = cameraP2PText(camera);
    util::printLine(util::debugQuoted(cameraText));

    hid::DongleSettings dongle = dongleSettings;
    // The dongle's camera host and Wi-Fi SSID both get the camera serial wrapped in double quotes.
    const std::string quotedSerial = "\"" + cameraSN.toStdString() + "\"";
    dongle[DK::KEY_DONGLE_SN] = dongleSN.toStdString();
    dongle[DK::KEY_CAMERA_HOST] = quotedSerial;
    dongle[DK::KEY_WIFI_SSID] = quotedSerial;
    const std::string dongleText = dongleP2PText(dongle);
    util::printLine(util::debugQuoted(dongleText));

    // The outcome comes from the link's thread; it is handled here on the main thread. A panel
    // closed meanwhile has stopped its links first, so no outcome can outlive it.
    QPointer<KestrixConfigView> self(this);
    auto onMain = [self](std::function<void()> f) {
        QMetaObject::invokeMethod(self.data(), std::move(f), Qt::QueuedConnection);
    };
    // Each callback carries copies of both tables, so delivered() records what was sent even if
    // the members change meanwhile.
    hidCamera_->sendSettings(cmd::CMD_SET_CAMERA_SETTINGS, cameraText, [this, onMain, camera, dongle](bool ok) {
        onMain([this, ok, camera, dongle] { delivered(true, ok, camera, dongle); });
    });
    hidDongle_->sendSettings(cmd::CMD_SET_DONGLE_SETTINGS, dongleText, [this, onMain, camera, dongle](bool ok) {
        onMain([this, ok, camera, dongle] { delivered(false, ok, camera, dongle); });
    });
}

// Runs on the main thread once per device outcome; camera says which device, and only that
// device's table is taken.
void KestrixConfigView::delivered(bool camera, bool ok, const hid::CameraSettings& cameraTable,
                                  const hid::DongleSettings& dongleTable) {
    if (ok) {
        // What the device took is what the panel shows from now on.
        if (camera)
            cameraSettings = cameraTable;
        else
            dongleSettings = dongleTable;
    } else {
        const QString line = camera ? QStringLiteral("The camera did not take the pairing settings: it is not paired.")
                                    : QStringLiteral("The dongle did not take the pairing settings: it is not paired.");
        // Failure lines accumulate, one per device, in the order the outcomes arrive.
        status_ = status_.isEmpty() ? line : status_ + "\n" + line;
    }
    refresh();
}

void KestrixConfigView::pairThroughWiFi() {
    // Unlike the direct path, this changes the member table itself and sends nothing to either
    // device.
    cameraSettings[CK::KEY_CAMERA_SN] = cameraSN.toStdString();
    util::printLine(util::debugQuoted(cameraJoinText(cameraSettings)));
}

// Cancel only posts the notification; the panel changes none of its own state here.
void KestrixConfigView::cancel() { app::post(app::notification::OpenKestrixConfig); }

}  // namespace qv::pairing
