/*
 * Builds the control bar's widgets around a ControlBarModel that it owns: a collapse tab, a
 * rounded row of buttons and seven popovers. Each button either calls a model action or sets a
 * popover flag and emits the model's changed signal. Every changed signal, and every change of the
 * shared update status, runs refresh. Refresh slides the bar, rebuilds a button group or popover
 * only when a signature string of the state it shows differs, pushes model values into the sliders
 * with their signals blocked, and opens or hides each popover to match its flag. When a popover
 * closes, its flag is cleared again, so the model and the widgets agree in both directions.
 */
#include "controlbar/ControlBarView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QPushButton>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "helpers/DesktopOpen.h"
#include "helpers/FullScreen.h"
#include "state/AppState.h"
#include "state/UpdateStatus.h"
#include "capture/core/PreviewGeometry.h"
#include "capture/hid/HIDReports.h"
#include "helpers/NiceButtonStyle.h"
#include "helpers/RoundedBackground.h"
#include "util/BuildInfo.h"
#include "controlbar/BarStyle.h"
#include "controlbar/NamedImages.h"
#include "controlbar/Popover.h"
#include "controlbar/QVImageButton.h"

namespace qv::controlbar {

namespace {

// Shown by revealSaveFolder when app::folderLocations gives nothing to open.
const QString kNoFolderMessage = QStringLiteral(
    "No Permissions granted to save files on your computer, please restart app and choose a folder to save files!");

// Slider positions are hundredths of the zoom factor.
constexpr int kSliderScale = 100;

// Runs a function on a left click.
class Clickable : public QWidget {
public:
    using QWidget::QWidget;
    // Runs only on a left-button release inside the widget; a press alone never triggers it.
    std::function<void()> onClick;

protected:
    // Accepting the press keeps it from propagating to the parent widget, so the matching release
    // arrives here.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        e->accept();
        // A release outside the rectangle cancels the click, so dragging off a button is a way to
        // back out.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick) {
            // The handler is copied before the call, so it stays alive even if the click replaces
            // onClick or rebuilds the row that owns this widget.
            auto f = onClick;
            f();
        }
    }
};

// The tab above the bar: the cap of a grey circle with the arrow turned by the bar's state.
class CollapseTab : public Clickable {
public:
    explicit CollapseTab(QWidget* parent) : Clickable(parent) {
        setObjectName(QStringLiteral("collapseTab"));
        // The 50 x 50 circle sits 33 points low, so only its cap of 17 points shows above the bar.
        setFixedSize(50, 17);
    }
    // Set by refresh from the model's hideControlBar; when true, the arrow is drawn upside down.
    bool turned = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The circle is taller than the 17-point widget, so everything below the cap falls outside
        // the widget and is not drawn.
        const QRectF circle(0, 0, 50, 50);
        // The outline from 0.55 to 0.95 of its length, clockwise from the rightmost point: the arc
        // from 198 to 342 degrees on screen, closed by its chord.
        QPainterPath cap;
        cap.arcMoveTo(circle, -198);
        // The negative sweep of 144 degrees runs clockwise on screen from 198 to 342 degrees. The
        // chord lies 25 − 25·sin 18° ≈ 17.3 points from the top, which is about the widget's fixed
        // height.
        cap.arcTo(circle, -198, -144);
        cap.closeSubpath();
        p.fillPath(cap, QColor(128, 128, 128));
        // Requested at the widget's device pixel ratio, so the 20 x 20 arrow stays sharp on
        // high-density screens.
        const QPixmap arrow = namedImage(QStringLiteral("toolbar_arrow_down"), QSize(20, 20), devicePixelRatioF());
        // Moves the origin to the arrow's centre, so the rotation turns it in place. Drawing at
        // (-10, -10) then centres the 20 x 20 pixmap there.
        p.translate(25, 10);
        if (turned) p.rotate(180);
        p.drawPixmap(QPointF(-10, -10), arrow);
    }
};

// The grey rounded row behind the buttons.
class BarFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Paints the rounded background in the colour that barBackground gives; the buttons' layout
    // sits on top of it.
    void paintEvent(QPaintEvent*) override { app::paintRoundedBackground(*this, barBackground()); }
};

// The last capture, filling a 56 x 56 circle.
class RoundThumbnail : public Clickable {
public:
    RoundThumbnail(const QImage& image, QWidget* parent) : Clickable(parent), image_(image) {
        setObjectName(QStringLiteral("lastCapture"));
        setFixedSize(56, 56);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath circle;
        // Only pixels inside this ellipse, which fills the widget's rectangle, survive the clip.
        circle.addEllipse(QRectF(rect()));
        p.setClipPath(circle);
        // Fill: keep the aspect ratio and cut what overflows.
        const QSizeF scaled = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        QRectF target(QPointF(0, 0), scaled);
        target.moveCenter(QRectF(rect()).center());
        p.drawImage(target, image_);
    }

private:
    QImage image_;
};

// Builds a clickable widget showing only a 32 x 32 named image. The name is both the image and the
// object name, and no text label is added.
Clickable* imageOnly(const QString& name, QWidget* parent, std::function<void()> onClick) {
    auto* w = new Clickable(parent);
    w->setObjectName(name);
    auto* label = new QLabel(w);
    label->setPixmap(namedImage(name, QSize(32, 32), w->devicePixelRatioF()));
    // The label lets mouse events through, so presses and releases reach the Clickable underneath
    // and its onClick runs.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(label);
    w->onClick = std::move(onClick);
    return w;
}

// Empties a button row from the front until takeAt returns null; the layout items are freed here
// and their widgets later.
void clearLayout(QHBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deleted later: the click that led here may still be unwinding through the button.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

// The popover names: they key popovers_, the closed handler and popoverSignatures_. The Viewer
// popover's name is "Browsers".
const QString kZoom = QStringLiteral("Zoom");
const QString kViewOption = QStringLiteral("ViewOption");
const QString kRecord = QStringLiteral("Record");
const QString kViewer = QStringLiteral("Browsers");
const QString kFocus = QStringLiteral("Focus");
const QString kAdjust = QStringLiteral("Adjust");
const QString kSettings = QStringLiteral("Settings");

// "Update", "Change" and "Pair": white text on grey, the accent colour while pressed.
QPushButton* textButton(const QString& text, std::function<void()> action) {
    // Created without a parent; it is reparented when a row puts it into its widget. The text
    // doubles as the object name.
    auto* b = new QPushButton(text);
    b->setObjectName(text);
    app::NiceButtonStyle{Qt::white, QColor(128, 128, 128), QApplication::palette().color(QPalette::Highlight)}.apply(b);
    // The connection's context is the button itself, so it is dropped when the button is deleted.
    QObject::connect(b, &QPushButton::clicked, b, [action = std::move(action)] { action(); });
    return b;
}

// With the default invalid colour, the label keeps its inherited palette and only the font turns
// bold.
QLabel* boldText(const QString& text, const QColor& color = {}) {
    auto* label = new QLabel(text);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    if (color.isValid()) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, color);
        label->setPalette(p);
    }
    return label;
}

// What the update check found when no update waits: "Up to date." only once the feed was read;
// a check that failed says why. Nothing before the first check.
QLabel* updateCheckText() {
    // A single process-wide status object; its changed signal also triggers refresh, as wired in
    // the constructor.
    const app::UpdateStatus& update = app::UpdateStatus::shared();
    QLabel* status = nullptr;
    switch (update.stage()) {
    case app::UpdateStatus::Stage::notAsked:
        // A null result tells settingsColumn to add nothing beside the version.
        return nullptr;
    case app::UpdateStatus::Stage::asking:
        status = boldText(QStringLiteral("Checking for updates…"));
        break;
    case app::UpdateStatus::Stage::feedRead:
        status = boldText(QStringLiteral("✔︎ Up to date."), QColor(0x28, 0xCD, 0x41));
        break;
    case app::UpdateStatus::Stage::failed:
        // The cause comes from the network or the host: plain text, wrapped beside the version.
        status = boldText(QStringLiteral("Could not check for updates: ") + update.failure());
        status->setWordWrap(true);
        // On one line while it fits in 360 points, wrapped at that width beyond.
        status->setFixedWidth(std::min(status->fontMetrics().horizontalAdvance(status->text()) + 2, 360));
        break;
    }
    status->setObjectName(QStringLiteral("updateStatus"));
    // Plain text applies to every stage, so no status text is read as rich text.
    status->setTextFormat(Qt::PlainText);
    return status;
}

// A picker of the Settings popover; its entries are drawn in black, as the platform's menus are.
QComboBox* picker(const QString& name, const std::vector<QString>& entries, int selected) {
    auto* combo = new QComboBox;
    combo->setObjectName(name);
    // Resets the combo to the application palette, so it does not take the bar's foreground
    // colours set by applyBarForeground.
    combo->setPalette(QApplication::palette());
    for (const QString& entry : entries) combo->addItem(entry);
    // An out-of-range choice shows no entry. For example, a PIP index of 1 with a single camera
    // gives -1.
    combo->setCurrentIndex(selected >= 0 && selected < combo->count() ? selected : -1);
    return combo;
}

}  // namespace

// The model is a QObject child of the view, so it lives exactly as long as the view. The column
// stacks the tab above the bar.
ControlBarView::ControlBarView(ControlBarModel::CameraProvider camera, QWidget* parent)
    : QWidget(parent), model_(new ControlBarModel(std::move(camera), this)) {
    setObjectName(QStringLiteral("controlBar"));
    applyBarForeground(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* tab = new CollapseTab(this);
    // The tab only changes the model; the arrow turn and the slide happen in the refresh that the
    // model's changed signal triggers.
    tab->onClick = [this] { model_->toggleControlBar(); };
    tab_ = tab;
    column->addWidget(tab_, 0, Qt::AlignHCenter);

    bar_ = new BarFrame(this);
    bar_->setObjectName(QStringLiteral("bar"));
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(10, 2, 10, 2);
    // Two rows are rebuilt independently: mainRow_ by rebuildMainButtons, and hidRow_ in
    // hidButtons_ by rebuildHIDButtons.
    auto* main = new QWidget(bar_);
    mainRow_ = new QHBoxLayout(main);
    mainRow_->setContentsMargins(0, 0, 0, 0);
    hidButtons_ = new QWidget(bar_);
    hidButtons_->setObjectName(QStringLiteral("hidButtons"));
    hidRow_ = new QHBoxLayout(hidButtons_);
    hidRow_->setContentsMargins(0, 0, 0, 0);
    row->addWidget(main);
    row->addWidget(hidButtons_);
    column->addWidget(bar_, 0, Qt::AlignHCenter);

    // One popover per name, parented to the view. Its closed signal clears the matching model
    // flag, so a popover dismissed by clicking elsewhere does not reopen on the next refresh.
    for (const QString& name : {kZoom, kViewOption, kRecord, kViewer, kFocus, kAdjust, kSettings}) {
        auto* popover = new Popover(name, this);
        popovers_[name] = popover;
        connect(popover, &Popover::closed, this, [this, name] {
            // Any name not listed falls to showPopoverViewer, which leaves only kViewer to reach
            // it.
            bool* flag = name == kZoom         ? &model_->showPopoverZoom
                         : name == kViewOption ? &model_->showPopoverViewOption
                         : name == kRecord     ? &model_->showPopoverRecord
                         : name == kFocus      ? &model_->showPopoverFocus
                         : name == kAdjust     ? &model_->showPopoverAdjust
                         : name == kSettings   ? &model_->showPopoverSettings
                                               : &model_->showPopoverViewer;
            // Emits only when the flag was still set. A hide coming from syncPopover, whose flag
            // is already false, therefore does not start another refresh.
            if (*flag) {
                *flag = false;
                emit model_->changed();
            }
        });
    }
    // The Zoom popover keeps its slider for good, so a drag is never cut by a refresh.
    zoomSlider_ = new QSlider(Qt::Horizontal);
    zoomSlider_->setObjectName(QStringLiteral("zoomSlider"));
    zoomSlider_->setFixedWidth(200);
    // Slider positions are the zoom limits times 100; for example, a factor of 2.5 sits at
    // position 250.
    zoomSlider_->setRange(int(capture::PreviewGeometry::minimumZoom * kSliderScale),
                          int(capture::PreviewGeometry::maximumZoom * kSliderScale));
    // Each slider position, including those from a drag, becomes a factor of v / 100 in the model.
    // Refresh moves the slider back with signals blocked, so the two never feed each other.
    connect(zoomSlider_, &QSlider::valueChanged, this, [this](int v) {
        model_->setZoomFromSlider(double(v) / kSliderScale);
    });
    popovers_[kZoom]->setRow(zoomRow());
    // The Focus and Adjust popovers keep their content for good too (a drag is never cut).
    popovers_[kFocus]->setRow(focusRow());
    popovers_[kAdjust]->setColumn(adjustColumn());
    // The Settings popover's rows reach its edges: no room around them.
    popovers_[kSettings]->setPadding(QMargins());
    // The model reports update failures only through these signals; the view turns each into a
    // window-modal message box.
    connect(model_, &ControlBarModel::updateFailed, this, &ControlBarView::showUpdateFailure);
    connect(model_, &ControlBarModel::updateNotOpened, this, &ControlBarView::showUpdateNotOpened);

    connect(model_, &ControlBarModel::changed, this, &ControlBarView::refresh);
    // The update check's answer shows at once: the badge on Settings and the popover's version row.
    connect(&app::UpdateStatus::shared(), &app::UpdateStatus::changed, this, &ControlBarView::refresh);
    // The first refresh builds the button rows and the rows of the Viewer, Record and View Option
    // popovers, and puts the sliders at the model's values.
    refresh();
}

ControlBarView::~ControlBarView() = default;

void ControlBarView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs on every show event, after the base class has handled it; the model's appear subscribes
    // and restores the settings.
    model_->appear();
}

bool ControlBarView::event(QEvent* event) {
    const bool result = QWidget::event(event);
    // A layout request can change the bar's size hint, so resized is emitted after the base
    // handling to let whatever places the bar follow it.
    if (event->type() == QEvent::LayoutRequest) emit resized();
    return result;
}

// Looks a button up by object name, first under the view and then under each popover. A button in
// a popover only counts as visible relative to that popover, so the second pass finds buttons in
// popovers that are not currently visible.
QVImageButton* ControlBarView::button(const QString& icon) const {
    // A button of a group that was taken down (hidden, deleted later) does not count.
    auto find = [&](const QWidget* root) -> QVImageButton* {
        for (auto* b : root->findChildren<QVImageButton*>(icon))
            if (b->isVisibleTo(root)) return b;
        return nullptr;
    };
    if (auto* b = find(this)) return b;
    for (const auto& [name, popover] : popovers_)
        if (auto* b = find(popover)) return b;
    return nullptr;
}

// Finds the last-capture circle that is not hidden; older circles are hidden by clearLayout until
// their deferred deletion.
QWidget* ControlBarView::thumbnail() const {
    for (auto* w : findChildren<QWidget*>(QStringLiteral("lastCapture")))
        if (!w->isHidden()) return w;
    return nullptr;
}

Popover* ControlBarView::popover(const QString& name) const {
    auto it = popovers_.find(name);
    // Unknown names give null, not a new map entry.
    return it == popovers_.end() ? nullptr : it->second;
}

void ControlBarView::refresh() {
    // tab_ is always made as a CollapseTab in the constructor, so this cast matches its real type.
    static_cast<CollapseTab*>(tab_)->turned = model_->hideControlBar;
    tab_->update();
    // Slides only when the shown state disagrees with the model. For example, barShown_ true and
    // hideControlBar true starts a slide out, and a refresh mid-slide does not restart it.
    if (barShown_ == model_->hideControlBar) slideBar(model_->hideControlBar);
    rebuildMainButtons();
    rebuildHIDButtons();
    for (const auto& [setting, slider] : imageSliders_) {
        // Values put back by a reset move the sliders without sending anything.
        const int value = int(hid::sliderCommandValue(model_->imageSetting(setting)));
        if (slider->value() != value) {
            // Blocking stops valueChanged from calling setImageSetting, which would send a command
            // for a value the model already holds.
            QSignalBlocker block(slider);
            slider->setValue(value);
        }
    }
    // Worked example: a factor of 1.234 gives 123.4, rounded to position 123.
    const int sliderValue = int(std::lround(model_->zoomFactor * kSliderScale));
    if (zoomSlider_->value() != sliderValue) {
        QSignalBlocker block(zoomSlider_);
        zoomSlider_->setValue(sliderValue);
    }
    refreshPopovers();
    // Resizes the view to its rebuilt content; resized then lets the view be repositioned.
    adjustSize();
    emit resized();
    // Buttons made or moved by the rebuild: the highlight follows the pointer, once they are laid out.
    QTimer::singleShot(0, this, [this] {
        for (auto* b : findChildren<QVImageButton*>()) b->syncHoverWithPointer();
    });
}

void ControlBarView::slideBar(bool hide) {
    // The bar slides out downwards, or in from below, eased in over half a second; the tab
    // turns its arrow at once.
    barShown_ = !hide;
    // A slide still running is deleted first, so two animations never write slideOffset_ at once.
    if (slide_) delete slide_.data();
    // The slide distance is the bar's preferred height; a bar 60 points tall moves 60 points.
    const int distance = bar_->sizeHint().height();
    if (!hide) {
        // When sliding in, the bar is shown and the view is resized first, so the bar is laid out
        // before its offset starts shrinking.
        bar_->show();
        adjustSize();
    }
    auto* animation = new QVariantAnimation(this);
    slide_ = animation;
    // While the view is not visible, the duration is zero and the slide jumps straight to its end
    // state.
    animation->setDuration(isVisible() ? slideDurationMs : 0);
    animation->setEasingCurve(QEasingCurve::InQuad);
    // Hiding runs the offset from 0 to distance; showing runs it from distance back to 0.
    animation->setStartValue(hide ? 0 : distance);
    animation->setEndValue(hide ? distance : 0);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        slideOffset_ = v.toInt();
        emit resized();
    });
    connect(animation, &QVariantAnimation::finished, this, [this, hide] {
        slideOffset_ = 0;
        // The bar is hidden only after a slide out has finished, so it stays visible while it
        // moves.
        if (hide) bar_->hide();
        adjustSize();
        emit resized();
    });
    // The offset starts at its first value before start, so the first frame after start draws the
    // bar at its starting position.
    slideOffset_ = hide ? 0 : distance;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ControlBarView::rebuildMainButtons() {
    const ControlBarModel& m = *model_;
    const ToggleModel& t = m.toggleModel;
    // Rebuilt only when what is shown changes.
    const QString signature = QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                                  .arg(m.hasThumbnail() ? m.thumbnailURL.toString() : QString())
                                  .arg(t.isWendle)
                                  .arg(m.enableAnnotation)
                                  .arg(m.isFreezing)
                                  .arg(m.isRecording)
                                  .arg(m.recordingTimerStr)
                                  .arg(qint64(m.thumbnailImage.cacheKey()));
    if (signature == mainSignature_) return;
    mainSignature_ = signature;
    // The row is rebuilt from nothing; no old widget is reused.
    clearLayout(mainRow_);

    QWidget* parent = mainRow_->parentWidget();
    ControlBarModel* model = model_;
    // Widgets added to an already visible parent stay hidden until shown, so each one is shown
    // explicitly.
    auto add = [&](QWidget* w) {
        mainRow_->addWidget(w, 0, Qt::AlignVCenter);
        w->show();
    };
    auto button = [&](const QString& icon, const QString& text, std::function<void()> action,
                      std::optional<QColor> color = std::nullopt, const QString& tooltip = {}) {
        add(new QVImageButton(icon, text, tooltip, color, std::move(action), parent));
    };

    // The last-capture circle takes the Files button's place whenever a thumbnail exists.
    if (m.hasThumbnail()) {
        auto* thumb = new RoundThumbnail(m.thumbnailImage, parent);
        thumb->onClick = [model] { model->showLastCapture(); };
        add(thumb);
    } else {
        button("toolbar_folder", "Files", [this] { revealSaveFolder(); });
    }
    if (t.isWendle) button("toolbar_openfile", "Open File", [model] { model->openFiles(); });
    // The Annotate button swaps icon and action with the state, so each click flips annotation and
    // the rebuild shows the other button.
    if (m.enableAnnotation)
        button("toolbar_freehand_on", "Annotate", [model] { model->turnAnnotationOff(); });
    else
        button("toolbar_freehand", "Annotate", [model] { model->turnAnnotationOn(); });
    if (t.isWendle)
        button("toolbar_viewer", "Browsers", [model] {
            model->showPopoverViewer = true;
            emit model->changed();
        });
    button("toolbar_zoom", "Zoom", [model] {
        model->showPopoverZoom = true;
        emit model->changed();
    });
    if (m.isFreezing)
        button("toolbar_resume", "Resume", [model] { model->setFreezing(false); }, redColor);
    else
        button("toolbar_freeze", "Pause", [model] { model->setFreezing(true); });
    // While recording, the button's text is the clock string and a click stops the recording.
    if (m.isRecording)
        button("toolbar_stop_recording", m.recordingTimerStr, [model] { model->stopRecording(); }, redColor);
    else
        button(
            "toolbar_record", "Record",
            [model] {
                model->showPopoverRecord = true;
                emit model->changed();
            },
            std::nullopt, QStringLiteral("To record screen, press Shift-Command(⌘)-5"));
    button("toolbar_snapshot", "Snapshot", [model] { model->takeSnapshot(); });
    button("toolbar_view", "View Option", [model] {
        model->showPopoverViewOption = true;
        emit model->changed();
    });
}

// Built only by refreshPopovers, and again each time allowDocCam changes.
std::vector<QWidget*> ControlBarView::browsersRow() {
    ControlBarModel* model = model_;
    std::vector<QWidget*> row;
    row.push_back(new QVImageButton("toolbar_browser", "Web", {}, std::nullopt, [model] { model->openWebBrowser(); }));
    // Goes through the view rather than the model, because showTunnelList may first take the
    // window out of full screen.
    row.push_back(new QVImageButton("toolbar_viewer_tunnel", "Plenwick", {}, std::nullopt, [this] { showTunnelList(); }));
    if (model->toggleModel.allowDocCam)
        row.push_back(new QVImageButton("toolbar_viewer_doccam", "Doc Camera", {}, std::nullopt,
                                        [model] { model->openDocCamera(); }));
    row.push_back(new QVImageButton("toolbar_lessons", "Lessons", {}, std::nullopt, [model] { model->openLessons(); }));
    return row;
}

// Called once, from the constructor, so the shared zoomSlider_ gets a single home.
std::vector<QWidget*> ControlBarView::zoomRow() {
    ControlBarModel* model = model_;
    return {imageOnly("toolbar_zoom_out", nullptr, [model] { model->zoomOut(); }), zoomSlider_,
            imageOnly("toolbar_zoom_in", nullptr, [model] { model->zoomIn(); })};
}

// Its signature in refreshPopovers never changes, so this row is built only on the first refresh.
std::vector<QWidget*> ControlBarView::recordRow() {
    ControlBarModel* model = model_;
    return {new QVImageButton("toolbar_record_camera", "Camera Only", {}, std::nullopt,
                              [model] { model->startRecording(ControlBarModel::Recording::Movie); }),
            new QVImageButton("toolbar_record_screen", "Screen", {}, std::nullopt,
                              [model] { model->startRecording(ControlBarModel::Recording::Screen); })};
}

std::vector<QWidget*> ControlBarView::viewOptionRow() {
    ControlBarModel* model = model_;
    std::vector<QWidget*> row;
    // Rotation is offered only when isWendle is false.
    if (!model->toggleModel.isWendle) {
        row.push_back(new QVImageButton("toolbar_rotate_left", "Rotate Left", {}, std::nullopt,
                                        [model] { model->rotate(QStringLiteral("left")); }));
        row.push_back(new QVImageButton("toolbar_rotate_right", "Rotate Right", {}, std::nullopt,
                                        [model] { model->rotate(QStringLiteral("right")); }));
    }
    row.push_back(new QVImageButton("toolbar_camera_mirror", "Mirror", {}, std::nullopt, [model] { model->mirror(); }));
    if (model->toggleModel.allowPIP)
        row.push_back(new QVImageButton("toolbar_pip", "PIP", {}, std::nullopt, [model] { model->openPIPCamera(); }));
    row.push_back(new QVImageButton("toolbar_full_screen", "Full Screen", {}, std::nullopt, [this] { toggleFullScreen(); }));
    return row;
}

void ControlBarView::refreshPopovers() {
    const ToggleModel& t = model_->toggleModel;
    // Rebuild the rows whose entries depend on the flags.
    const std::pair<QString, QString> rows[] = {
        {kViewer, QString::number(t.allowDocCam)},
        {kRecord, QStringLiteral("-")},
        {kViewOption, QStringLiteral("%1%2").arg(t.isWendle).arg(t.allowPIP)},
    };
    for (const auto& [name, signature] : rows) {
        // A missing map entry reads as an empty string, and every signature here is non-empty, so
        // each row is built on the first refresh.
        if (popoverSignatures_[name] == signature) continue;
        popoverSignatures_[name] = signature;
        popovers_[name]->setRow(name == kViewer ? browsersRow() : name == kRecord ? recordRow() : viewOptionRow());
    }
    // A hidden bar closes every popover, whatever its flag says.
    const bool shown = !model_->hideControlBar;
    syncPopover(kZoom, shown && model_->showPopoverZoom, QStringLiteral("toolbar_zoom"));
    syncPopover(kViewOption, shown && model_->showPopoverViewOption, QStringLiteral("toolbar_view"));
    // The Record popover closes as soon as recording starts, even though its flag is still set.
    syncPopover(kRecord, shown && model_->showPopoverRecord && !model_->isRecording, QStringLiteral("toolbar_record"));
    syncPopover(kViewer, shown && model_->showPopoverViewer && t.isWendle, QStringLiteral("toolbar_viewer"));
    // Focus and Adjust show only while HID control is allowed.
    syncPopover(kFocus, shown && model_->showPopoverFocus && t.allowHIDControl, QStringLiteral("toolbar_focus"));
    syncPopover(kAdjust, shown && model_->showPopoverAdjust && t.allowHIDControl, QStringLiteral("toolbar_adjust"));
    // The Settings popover's content is drawn when it opens and again when what it shows changes.
    Popover* settings = popovers_[kSettings];
    const bool settingsShown = shown && model_->showPopoverSettings;
    if (settingsShown) {
        const QString signature = settingsSignature();
        // The content is rebuilt on every opening, even with an unchanged signature, and while
        // open whenever the signature changes, so the pickers always list what the controller
        // reports now.
        if (!settings->isVisible() || popoverSignatures_[kSettings] != signature) {
            popoverSignatures_[kSettings] = signature;
            settings->setColumn(settingsColumn(), Qt::AlignLeft);
        }
    }
    syncPopover(kSettings, settingsShown, QStringLiteral("toolbar_settings"));
}

// Null for a setting whose slider adjustColumn has not registered.
QSlider* ControlBarView::imageSlider(ImageSetting setting) const {
    auto it = imageSliders_.find(setting);
    return it == imageSliders_.end() ? nullptr : it->second;
}

void ControlBarView::rebuildHIDButtons() {
    const bool hid = model_->toggleModel.allowHIDControl;
    // The HID row depends only on allowHIDControl and app::updateAvailable; when neither changes,
    // the row is left as it is.
    const QString signature = QStringLiteral("%1|%2").arg(hid).arg(app::updateAvailable);
    if (signature == hidSignature_) return;
    hidSignature_ = signature;
    clearLayout(hidRow_);
    // The old badge is about to be deleted along with its stack, so the pointer is cleared before
    // any new badge is made.
    updateBadge_ = nullptr;
    ControlBarModel* model = model_;
    QWidget* parent = hidButtons_;
    auto add = [&](QWidget* w) {
        hidRow_->addWidget(w, 0, Qt::AlignVCenter);
        w->show();
    };
    if (hid) {
        add(new QVImageButton("toolbar_focus", "Focus", {}, std::nullopt, [model] {
            model->showPopoverFocus = true;
            emit model->changed();
        }, parent));
        add(new QVImageButton("toolbar_adjust", "Adjust", {}, std::nullopt, [model] {
            model->showPopoverAdjust = true;
            emit model->changed();
        }, parent));
    }
    // The Settings button with the update badge over its top-trailing corner.
    auto* stack = new QWidget(parent);
    stack->setObjectName(QStringLiteral("settingsStack"));
    auto* grid = new QGridLayout(stack);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(new QVImageButton("toolbar_settings", "Settings", {}, std::nullopt, [model] {
        model->showPopoverSettings = true;
        emit model->changed();
    }, stack), 0, 0);
    if (app::updateAvailable) {
        updateBadge_ = new QLabel(stack);
        updateBadge_->setObjectName(QStringLiteral("updateBadge"));
        updateBadge_->setPixmap(namedImage(QStringLiteral("new_version"), QSize(28, 28), devicePixelRatioF()));
        updateBadge_->setFixedSize(28, 28);
        // Clicks on the badge pass through to the Settings button underneath.
        updateBadge_->setAttribute(Qt::WA_TransparentForMouseEvents);
        grid->addWidget(updateBadge_, 0, 0, Qt::AlignTop | Qt::AlignRight);
    }
    add(stack);
}

std::vector<QWidget*> ControlBarView::focusRow() {
    ControlBarModel* model = model_;
    namespace cmd = hid::QVHIDCommand;
    // Each button sends a single focus command through the model.
    return {new QVImageButton("toolbar_focus_af", "Auto", {}, std::nullopt,
                              [model] { model->sendFocusCommand(cmd::CMD_AUTO_FOCUS); }),
            new QVImageButton("toolbar_focus_afl", "Lock", {}, std::nullopt,
                              [model] { model->sendFocusCommand(cmd::CMD_FOCUS_LOCK); })};
}

std::vector<QWidget*> ControlBarView::adjustColumn() {
    std::vector<QWidget*> column;
    // Builds one row per entry of imageSettingRows, in that order, with the Reset button last.
    for (const ImageSettingRow& r : imageSettingRows()) {
        auto* row = new QWidget;
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(0, 0, 0, 0);
        l->addStretch();
        auto* icon = new QLabel;
        // Worked example: an aspect of 2 gives an icon of 32 x 16, and any aspect up to 1 gives 32
        // x 32.
        const QSize iconSize = QSize(32, int(32 / std::max(1.0, namedImageAspect(r.icon)))).boundedTo(QSize(32, 32));
        icon->setPixmap(namedImage(r.icon, iconSize, devicePixelRatioF()));
        icon->setContentsMargins(5, 0, 0, 0);
        l->addWidget(icon, 0, Qt::AlignVCenter);
        auto* label = new QLabel(r.label);
        // White balance gets a label of 93 points, the other settings 88.
        label->setFixedWidth((r.setting == ImageSetting::Whitebalance ? 85 : 80) + 8);
        label->setContentsMargins(4, 0, 4, 0);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        l->addWidget(label, 0, Qt::AlignVCenter);
        auto* slider = new QSlider(Qt::Horizontal);
        slider->setObjectName(QStringLiteral("slider_%1").arg(r.label));
        slider->setFixedWidth(200);
        slider->setRange(r.minimum, r.maximum);
        slider->setSingleStep(1);
        slider->setTracking(true);  // every value while dragging, not only the last one
        // Starts at the row's default; the first refresh then moves it, signals blocked, to the
        // model's current value.
        slider->setValue(int(r.defaultValue));
        const ImageSetting setting = r.setting;
        // With tracking on, every intermediate drag value reaches setImageSetting, so each step is
        // sent to the camera.
        connect(slider, &QSlider::valueChanged, this, [this, setting](int v) { model_->setImageSetting(setting, v); });
        // Registered here, so refresh can sync the slider and imageSlider can find it.
        imageSliders_[setting] = slider;
        l->addWidget(slider, 0, Qt::AlignVCenter);
        l->addStretch();
        column.push_back(row);
    }
    auto* reset = new QPushButton(QStringLiteral("Reset to default"));
    reset->setObjectName(QStringLiteral("resetToDefault"));
    QPalette p = reset->palette();
    p.setColor(QPalette::ButtonText, Qt::black);
    reset->setPalette(p);
    // The reset goes through the model only; the following refresh moves the sliders without
    // sending commands.
    connect(reset, &QPushButton::clicked, this, [this] { model_->resetCameraImage(); });
    column.push_back(reset);
    return column;
}

QString ControlBarView::settingsSignature() const {
    const ControlBarModel& m = *model_;
    const auto folders = app::folderLocations();
    const app::UpdateStatus& update = app::UpdateStatus::shared();
    // Lists every value the Settings column shows; any difference rebuilds it while it is open.
    QStringList parts{QString::number(app::updateAvailable), QString::number(int(update.stage())), update.failure(),
                      m.versionLine(), folders ? folders->rootFolderURL : QString(),
                      QString::number(m.toggleModel.allowPIP), QString::number(m.toggleModel.offlineMode),
                      QString::number(m.showsPairButton()), QString::number(m.selectedCameraIndex),
                      QString::number(m.selectedPipCameraIndex), QString::number(m.selectedMicIndex), m.selectedResolution};
    // The "c:" and "m:" prefixes keep the two name lists apart, so moving a name from one list to
    // the other changes the signature.
    for (const QString& name : m.cameraNames()) parts << "c:" + name;
    for (const QString& name : m.microphoneNames()) parts << "m:" + name;
    // Joined with the unit separator character, so neighbouring fields cannot run together into
    // the same string.
    return parts.join(QChar(0x1F));
}

std::vector<QWidget*> ControlBarView::settingsColumn() {
    ControlBarModel* model = model_;
    const ControlBarModel& m = *model_;
    // Each row is a bold, right-aligned label 100 points wide, followed by its items and a
    // stretch.
    auto row = [](const QString& label, const std::vector<QWidget*>& items) -> QWidget* {
        auto* w = new QWidget;
        auto* l = new QHBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        QLabel* name = boldText(label);
        name->setFixedWidth(100);
        name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->addWidget(name, 0, Qt::AlignVCenter);
        for (QWidget* item : items) l->addWidget(item, 0, Qt::AlignVCenter);
        l->addStretch();
        return w;
    };
    std::vector<QWidget*> column;

    QLabel* version = boldText(m.versionLine());
    version->setObjectName(QStringLiteral("versionText"));
    std::vector<QWidget*> versionItems{version};
    // An available update shows a red notice and the Update button; otherwise the last check's
    // status, if any, is shown.
    if (app::updateAvailable) {
        QLabel* status = boldText(QStringLiteral("✹ New version available."), redColor);
        status->setObjectName(QStringLiteral("updateStatus"));
        versionItems.push_back(status);
        versionItems.push_back(textButton(QStringLiteral("Update"), [this] { confirmUpdate(); }));
    } else if (QLabel* status = updateCheckText()) {
        versionItems.push_back(status);
    }
    column.push_back(row(QStringLiteral("Version:"), versionItems));
    auto* gap = new QWidget;
    gap->setFixedHeight(8);
    column.push_back(gap);

    // The save folder: a long path shows its end and loses its beginning.
    const auto folders = app::folderLocations();
    const QString path = folders ? folders->rootFolderURL : QString();
    auto* location = new QLabel;
    location->setObjectName(QStringLiteral("saveLocation"));
    location->setTextFormat(Qt::PlainText);
    location->setToolTip(QString());
    // Elided from the left to 250 points, so a long path keeps its last folders visible.
    location->setText(location->fontMetrics().elidedText(path, Qt::ElideLeft, 250));
    location->setMaximumWidth(250);
    location->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    column.push_back(row(QStringLiteral("Save Location:"),
                         {location, textButton(QStringLiteral("Change"), [model] { model->postAndClosePopover("ChangeArchive"); })}));

    const std::vector<QString> cameras = m.cameraNames();
    QComboBox* main = picker(QStringLiteral("mainCameraPicker"), cameras, m.selectedCameraIndex);
    // activated fires only on a user's choice, so setting the index while building the picker
    // sends nothing.
    connect(main, qOverload<int>(&QComboBox::activated), this, [model](int i) { model->selectCamera(i); });
    std::vector<QWidget*> mainItems{main};
    if (m.showsPairButton())
        mainItems.push_back(textButton(QStringLiteral("Pair"), [model] { model->postAndClosePopover("OpenKestrixConfig"); }));
    column.push_back(row(QStringLiteral("Main Camera:"), mainItems));

    if (m.toggleModel.allowPIP) {
        // Offered only with PIP allowed, listing the same camera names as the main picker.
        QComboBox* aux = picker(QStringLiteral("auxCameraPicker"), cameras, m.selectedPipCameraIndex);
        connect(aux, qOverload<int>(&QComboBox::activated), this, [model](int i) { model->selectAuxCamera(i); });
        column.push_back(row(QStringLiteral("Aux Camera:"), {aux}));
    }

    QComboBox* mic = picker(QStringLiteral("microphonePicker"), m.microphoneNames(), m.selectedMicIndex);
    connect(mic, qOverload<int>(&QComboBox::activated), this, [model](int i) { model->selectMicrophone(i); });
    column.push_back(row(QStringLiteral("Microphone:"), {mic}));

    std::vector<QString> resolutions(ControlBarModel::resolutions.begin(), ControlBarModel::resolutions.end());
    QComboBox* resolution =
        picker(QStringLiteral("resolutionPicker"), resolutions, int(ControlBarModel::resolutions.indexOf(m.selectedResolution)));
    connect(resolution, &QComboBox::textActivated, this, [model](const QString& r) { model->selectResolution(r); });
    column.push_back(row(QStringLiteral("Resolution:"), {resolution}));

    auto* offline = new QCheckBox;
    offline->setObjectName(QStringLiteral("offlineMode"));
    offline->setChecked(m.toggleModel.offlineMode);
    // clicked fires only on user interaction, not on the setChecked call above.
    connect(offline, &QCheckBox::clicked, this, [model](bool on) { model->setOfflineMode(on); });
    column.push_back(row(QStringLiteral("Offline Mode:"), {offline}));
    return column;
}

void ControlBarView::confirmUpdate() {
    // Closes the Settings popover first, through the model's flag and a refresh.
    model_->showPopoverSettings = false;
    emit model_->changed();
    // The question goes on the main window; without a shown window nothing is asked.
    QWidget* host = window();
    if (!host || !host->isVisible()) return;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Update Software"), QStringLiteral("Update Software"),
                                QMessageBox::NoButton, host);
    box->setObjectName(QStringLiteral("updateConfirmation"));
    box->setInformativeText(QStringLiteral("Do you want to download and install the new version? ") +
                            QString::fromUtf8(util::build::bundleName) + QStringLiteral(" will be closed after downloading."));
    QAbstractButton* proceed = box->addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setWindowModality(Qt::WindowModal);
    // The box deletes itself on closing; open() returns at once and the answer arrives through
    // buttonClicked.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The pointer guards against the model being deleted before the answer comes.
    QPointer<ControlBarModel> model(model_);
    connect(box, &QMessageBox::buttonClicked, this, [model, proceed](QAbstractButton* clicked) {
        // Any button sends an answer; Cancel reaches downloadUpdate as false.
        if (model) model->downloadUpdate(clicked == proceed);
    });
    box->open();
}

void ControlBarView::showUpdateFailure(const QString& reason) {
    QWidget* host = window();
    // The reason from the model becomes the informative text; the box deletes itself once closed.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Update Software"),
                                QStringLiteral("The new version could not be downloaded."), QMessageBox::Ok, host);
    box->setObjectName(QStringLiteral("updateFailed"));
    box->setInformativeText(reason);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void ControlBarView::showUpdateNotOpened(const QString& path, const QString& reason) {
    QWidget* host = window();
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Update Software"),
                                QStringLiteral("The new version was downloaded, but no program could "
                                               "open it."),
                                QMessageBox::NoButton, host);
    box->setObjectName(QStringLiteral("updateNotOpened"));
    // This covers only the main text; the informative label is switched separately below.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("It was saved as:\n%1\n\n%2\n\n%3 stays open; open the file "
                                           "with your software installer to install the new version.")
                                .arg(path, reason, QString::fromUtf8(util::build::bundleName)));
    // The file's name comes from the download address: shown as it is, never as markup.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    QAbstractButton* show = box->addButton(QStringLiteral("Show in Folder"), QMessageBox::ActionRole);
    box->addButton(QMessageBox::Ok);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The folder holding the stored file, opened by "Show in Folder".
    const QString folder = QFileInfo(path).absolutePath();
    connect(box, &QMessageBox::buttonClicked, this, [show, folder](QAbstractButton* clicked) {
        // Only "Show in Folder" acts; Ok just closes the box.
        if (clicked == show)
            app::openOnDesktop(QUrl::fromLocalFile(folder),
                               QStringLiteral("No file manager could show the folder:"));
    });
    box->open();
}

void ControlBarView::syncPopover(const QString& name, bool shown, const QString& anchorIcon) {
    Popover* popover = popovers_[name];
    // Opens only when the anchor button is found and the view is visible; otherwise the flag stays
    // set and a later refresh tries again.
    if (shown && !popover->isVisible()) {
        if (QWidget* anchor = button(anchorIcon); anchor && isVisible()) popover->popUp(anchor);
    } else if (!shown && popover->isVisible()) {
        popover->hide();
    }
}

void ControlBarView::revealSaveFolder() {
    const auto folders = app::folderLocations();
    if (!folders) {
        // A blocking modal alert; when no folder is configured, nothing else happens.
        QMessageBox alert(QMessageBox::Warning, QString(), kNoFolderMessage, QMessageBox::Ok, window());
        alert.exec();
        return;
    }
    app::openOnDesktop(QUrl::fromLocalFile(folders->rootFolderURL), QStringLiteral("No file manager could show the folder:"));
}

void ControlBarView::showTunnelList() {
    // Acts on the active window, falling back to the view's own window.
    QWidget* key = QApplication::activeWindow();
    if (!key) key = window();
    if (key && key->isFullScreen()) {
        // Out of full screen straight into maximised: never through the normal state, whose frame
        // would reach the window manager while it maximises the window.
        key->setWindowState((key->windowState() & ~(Qt::WindowFullScreen | Qt::WindowMinimized)) | Qt::WindowMaximized);
        // The 500 ms delay gives the window change time before the tunnel list is posted.
        model_->postTunnelList(500);
    } else {
        model_->postTunnelList(0);
    }
}

void ControlBarView::toggleFullScreen() {
    QWidget* key = QApplication::activeWindow();
    if (!key) key = window();
    // Full screen is toggled on the same window that showTunnelList would pick; the View Option
    // popover then closes through its flag.
    app::toggleFullScreen(key);
    model_->showPopoverViewOption = false;
    emit model_->changed();
}

}  // namespace qv::controlbar
