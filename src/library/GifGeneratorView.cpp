/*
 * Gathers PNG snapshots from the archive list into a frame column, plays them back as a looping
 * preview on a timer, and exports them with writeGif on the global thread pool. Frames arrive by
 * three paths: loadFrames when the panel first appears, loadPreviousFrames putting older files in
 * front, and captured snapshots, which are matched through pending_ against the archive list's own
 * items. Every change to frameFileList_ is followed by framesUpdated, which keeps the list widget,
 * the counter and the panel's size in step. Every change to gifCurrentFrameFile_ or exporting_ is
 * followed by refreshPreview. The export result comes back through the handover to exportDone,
 * which offers to delete the originals; both answers end by posting OpenGifGenerator.
 */
#include "library/GifGeneratorView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "helpers/NiceButtonStyle.h"
#include "library/ArchiveListView.h"
#include "library/MainThreadHandover.h"
#include "library/PlainTextAlert.h"
#include "library/Removal.h"
#include "library/RoundedPanel.h"
#include "library/ThumbnailList.h"
#include "library/ThumbnailView.h"
#include "state/AppState.h"
#include "state/Failures.h"
#include "state/Notifications.h"
#include "util/Print.h"

namespace qv::library {

namespace nt = app::notification;

namespace {

constexpr int kColumnWidth = 140;
// The slider's 0 to 140 steps map to values 0.0 to 1.4. setSliderValue turns that value into an
// interval of 1.5 minus the value, so the slider runs from 1.5 s at the left ("Slow") to 0.1 s at
// the right ("Fast").
constexpr int kSliderSteps = 140;  // hundredths of a second over 0 to 1.4

// The current frame's picture, 640 x 360, scaled to fill, with a white rounded border.
class FramePicture : public QWidget {
public:
    explicit FramePicture(QWidget* parent) : QWidget(parent) { setFixedSize(640, 360); }
    void setImage(const QImage& image) {
        image_ = image;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (!image_.isNull()) {
            p.save();
            p.setClipRect(rect());
            // KeepAspectRatioByExpanding covers the whole widget and the clip cuts off the
            // overflow. A 1000 x 1000 thumbnail becomes 640 x 640, drawn at y = (360 - 640) / 2 =
            // -140, so it loses 140 pixels at the top and at the bottom. A 16:9 picture fills the
            // widget exactly.
            const QSize filled = image_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRect(QPoint((width() - filled.width()) / 2, (height() - filled.height()) / 2), filled), image_);
            p.restore();
        }
        // The border rectangle is inset by 1 pixel on each side so the 2-pixel pen is not clipped
        // at the widget's edge.
        p.setPen(QPen(Qt::white, 2));
        p.drawRoundedRect(r, 10, 10);
    }

private:
    QImage image_;
};

QPushButton* niceButton(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    // The object name is the button's text, which is how button(text) finds the button again with
    // findChild.
    b->setObjectName(text);
    app::NiceButtonStyle{Qt::white, QColor::fromRgbF(0, 0, 1, 0.6f), parent->palette().color(QPalette::Highlight)}.apply(b);
    return b;
}

// The save panel of the export. Qt's own dialog reads a typed name holding double quotes as a
// list of quoted names ("my "class" #1.gif" would give "class"); a GIF has one name, and that is
// the text as typed.
class ExportPanel : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    std::function<void(const QString& path)> onChosen;

    void accept() override {
        const auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString typed = edit ? edit->text() : QString();
        if (!typed.contains(QLatin1Char('"'))) {
            QFileDialog::accept();  // Qt's road, which ends in fileSelected
            return;
        }
        // The typed text is taken whole and resolved against the dialog's current folder. It is
        // not split on the quote characters.
        const QFileInfo info(QDir(directory().absolutePath()).absoluteFilePath(typed));
        if (info.isDir()) {
            setDirectory(info.absoluteFilePath());
            return;
        }
        if (info.exists() &&
            QMessageBox::warning(this, windowTitle(),
                                 QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(info.fileName()),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;
        const QString path = info.absoluteFilePath();
        // onChosen is copied before the panel is accepted: the panel is set to delete on close, so
        // the copy keeps the callback usable after accept. QDialog::accept is called rather than
        // QFileDialog::accept, so fileSelected is not emitted and the callback runs exactly once,
        // here.
        const auto chosen = onChosen;
        QDialog::accept();
        if (chosen) chosen(path);
    }
};

// The snapshot's "url" entry may be a QUrl or a plain path string; any other type gives an empty
// URL, which snapshotCaptured ignores.
QUrl urlOf(const app::Notification& n) {
    const QVariant v = n.userInfo.value(QStringLiteral("url"));
    if (v.typeId() == QMetaType::QUrl) return v.toUrl();
    if (v.typeId() == QMetaType::QString) return QUrl::fromLocalFile(v.toString());
    return {};
}

}  // namespace

GifGeneratorView::GifGeneratorView(QWidget* parent) : QWidget(parent), handover_(MainThreadHandover::create(this)) {
    setObjectName(QStringLiteral("gifGenerator"));
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &GifGeneratorView::advancePreview);

    auto* rowLayout = new QHBoxLayout(this);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);

    // The frame column.
    column_ = new RoundedPanel(Qt::gray, this);
    column_->setObjectName(QStringLiteral("frameColumn"));
    // The column and the frame list share the same fixed width, so the thumbnails fill the column.
    column_->setFixedWidth(kColumnWidth);
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(0, 5, 0, 5);
    column->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Load previous frames:"), column_);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* plusRow = new QHBoxLayout;
    plusRow->setSpacing(2);
    for (int n : {1, 3, 5}) {
        QPushButton* b = niceButton(QStringLiteral("+%1").arg(n), column_);
        // Each button adds 1, 3 or 5 frames older than the current first frame.
        connect(b, &QPushButton::clicked, this, [this, n] { loadPreviousFrames(n); });
        plusRow->addWidget(b);
    }
    column->addLayout(plusRow);
    frameList_ = new ThumbnailList(
        QStringLiteral("Next snapshot will be here."),
        [this](const LibraryFilePtr& item, QWidget* parent) {
            return new ThumbnailView(QStringLiteral("gif"), false, item, [this, item] { removeFrame(item); }, {}, parent);
        },
        column_);
    frameList_->setFixedWidth(kColumnWidth);
    column->addWidget(frameList_);
    auto* bottomRow = new QHBoxLayout;
    clearButton_ = niceButton(QStringLiteral("Clear"), column_);
    connect(clearButton_, &QPushButton::clicked, this, &GifGeneratorView::clearFrames);
    closeButton_ = niceButton(QStringLiteral("Close"), column_);
    connect(closeButton_, &QPushButton::clicked, this, &GifGeneratorView::close);
    bottomRow->addStretch(1);
    bottomRow->addWidget(clearButton_);
    bottomRow->addWidget(closeButton_);
    bottomRow->addStretch(1);
    column->addLayout(bottomRow);
    rowLayout->addWidget(column_, 0, Qt::AlignVCenter);

    // The preview part.
    preview_ = new RoundedPanel(QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.8f), this);
    preview_->setObjectName(QStringLiteral("preview"));
    auto* previewLayout = new QVBoxLayout(preview_);
    previewLayout->setContentsMargins(5, 5, 5, 5);
    picture_ = new FramePicture(preview_);
    previewLayout->addWidget(picture_, 0, Qt::AlignCenter);
    // The controls row keeps its parts together, centred under the picture.
    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(5, 5, 5, 5);
    controls->addStretch(1);
    frameCount_ = new QLabel(preview_);
    frameCount_->setObjectName(QStringLiteral("frameCount"));
    QFont headline = frameCount_->font();
    headline.setBold(true);
    frameCount_->setFont(headline);
    controls->addWidget(frameCount_);
    controls->addSpacing(50);
    auto* slow = new QLabel(QStringLiteral("Slow"), preview_);
    slow->setObjectName(QStringLiteral("slowLabel"));
    slow->setFont(headline);
    controls->addWidget(slow);
    slider_ = new QSlider(Qt::Horizontal, preview_);
    slider_->setObjectName(QStringLiteral("speedSlider"));
    slider_->setRange(0, kSliderSteps);
    slider_->setFixedWidth(150);
    // The slider starts at the position for the current sliderValue(), in hundredths.
    slider_->setValue(int(std::lround(sliderValue() * 100)));
    connect(slider_, &QSlider::valueChanged, this, [this](int v) { setSliderValue(v / 100.0); });
    controls->addWidget(slider_);
    auto* fast = new QLabel(QStringLiteral("Fast"), preview_);
    fast->setObjectName(QStringLiteral("fastLabel"));
    fast->setFont(headline);
    controls->addWidget(fast);
    controls->addSpacing(50);
    exportButton_ = niceButton(QStringLiteral("Export GIF"), preview_);
    exportButton_->setMinimumWidth(80);
    connect(exportButton_, &QPushButton::clicked, this, &GifGeneratorView::showExportPanel);
    controls->addWidget(exportButton_);
    controls->addStretch(1);
    previewLayout->addLayout(controls);
    progress_ = new QProgressBar(preview_);
    progress_->setObjectName(QStringLiteral("exportProgress"));
    progress_->setFormat(QStringLiteral("Exporting %v of %m frames"));
    progress_->hide();
    previewLayout->addWidget(progress_);
    rowLayout->addWidget(preview_, 0, Qt::AlignVCenter);

    app::NotificationCenter::defaultCenter().addObserver(
        this, nt::ImageCaptured, [this](const app::Notification& n) { snapshotCaptured(n); });
    // The archive list is watched before the first framesUpdated, so a capture inserted while the
    // panel builds still reaches appendCapturedItem.
    watchArchive();
    refreshPreview();
    framesUpdated();
}

GifGeneratorView::~GifGeneratorView() {
    // The handover is detached before anything else in the destructor.
    handover_->detach();
    if (!exporting_) return;
    // Closed while the GIF was written (the root view toggled the panel away, or the program quit):
    // the export stops, its working file goes, and the teacher is told, on the window that stays.
    *stopExport_ = true;
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    // The box's parent is the surrounding window, not this widget, because this widget is being
    // destroyed. With no parent widget, the box opens as a top-level window.
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Export GIF"),
                                QStringLiteral("The GIF maker was closed while the GIF was written: the export was "
                                               "stopped and nothing was written."),
                                QMessageBox::Ok, window);
    box->setObjectName(QStringLiteral("exportStoppedAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

QPushButton* GifGeneratorView::button(const QString& text) const { return findChild<QPushButton*>(text); }

ArchiveListView* GifGeneratorView::archive() {
    watchArchive();
    return app::archiveListView.data();
}

void GifGeneratorView::watchArchive() {
    ArchiveListView* current = app::archiveListView.data();
    // The archive list can be replaced. archive() calls this function each time, so the
    // capturedFileInserted connection always follows the current list and never doubles up on the
    // same one.
    if (current == watchedArchive_) return;
    if (watchedArchive_) disconnect(watchedArchive_, nullptr, this, nullptr);
    watchedArchive_ = current;
    if (current)
        connect(current, &ArchiveListView::capturedFileInserted, this,
                [this](const LibraryFilePtr& item) { appendCapturedItem(item); });
}

void GifGeneratorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when the window is
    // restored. appeared_ lets only the first programmatic show load frames.
    if (!event->spontaneous() && !appeared_) {
        appeared_ = true;
        panelAppeared();
    }
}

void GifGeneratorView::framesUpdated() {
    frameList_->setItems(frameFileList_);
    const auto count = frameFileList_.size();
    // The counter reads "1 Frame" for one frame and "%1 Frames" for any other count, including
    // zero.
    frameCount_->setText((count == 1 ? QStringLiteral("%1 Frame") : QStringLiteral("%1 Frames")).arg(count));
    recentre();
    emit framesChanged();
}

void GifGeneratorView::refreshPreview() {
    // The preview's controls are shown only once the current frame has a decoded thumbnail. The
    // progress bar is excluded here because it follows exporting_ alone.
    const bool shown = gifCurrentFrameFile_ && gifCurrentFrameFile_->thumbnailImage;
    for (QWidget* w : preview_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w != progress_) w->setVisible(shown);
    progress_->setVisible(exporting_);
    preview_->setVisible(shown || exporting_);
    if (shown) static_cast<FramePicture*>(picture_)->setImage(*gifCurrentFrameFile_->thumbnailImage);
    clearButton_->setVisible(bool(gifCurrentFrameFile_));
    exportButton_->setEnabled(!exporting_);
    // Export and Close stay disabled until exportDone clears exporting_.
    closeButton_->setEnabled(!exporting_);  // the export ends with a message first
    recentre();
}

void GifGeneratorView::recentre() {
    // The panel grows with its frames and preview; it stays centred over the window.
    adjustSize();
    if (QWidget* p = parentWidget()) {
        QRect r(QPoint(0, 0), size());
        r.moveCenter(p->rect().center());
        move(r.topLeft());
    }
}

void GifGeneratorView::panelAppeared() {
    // Frames already gathered are kept when the panel is shown again.
    if (!frameFileList_.empty()) return;
    loadFrames();
}

void GifGeneratorView::loadFrames() {
    frameFileList_.clear();
    framesUpdated();
    if (!app::folderLocations()) {
        util::printLine("NO Archive Library yet");
        // With no folder locations yet, the load is retried after retryDelayMs until they exist.
        // The cleared list stays empty meanwhile.
        QTimer::singleShot(retryDelayMs, this, [this] { loadFrames(); });
        return;
    }
    ArchiveListView* list = archive();
    if (!list || !list->firstFile()) return;
    const QUuid first = list->firstFile()->id;
    // Each PNG is inserted at the front, up to and including the list's first file. The frames
    // therefore end up in the reverse of the list's order. If the first file is not found, every
    // PNG in the list is taken.
    for (const LibraryFilePtr& item : list->fileList()) {
        if (item->type == LibraryFileType::PNG) frameFileList_.insert(frameFileList_.begin(), item);
        if (item->id == first) break;
    }
    framesUpdated();
    startPreviewTimer();
}

void GifGeneratorView::loadPreviousFrames(int count) {
    ArchiveListView* list = archive();
    if (list) {
        const LibraryFilePtr first = frameFileList_.empty() ? nullptr : frameFileList_.front();
        // An empty frame list starts already past the front frame, so the first `count` PNGs of
        // the archive list are taken. Otherwise PNGs are skipped until the current front frame is
        // found by id, and the next `count` PNGs go in front. For a list A, B, C with front B and
        // count 1, C is put before B. If the front frame is no longer in the list, nothing is
        // added.
        bool passed = !first;
        int inserted = 0;
        for (const LibraryFilePtr& item : list->fileList()) {
            if (inserted >= count) break;
            if (item->type != LibraryFileType::PNG) continue;
            if (!passed) {
                passed = item->id == first->id;
                continue;
            }
            frameFileList_.insert(frameFileList_.begin(), item);
            ++inserted;
        }
        framesUpdated();
    }
    startPreviewTimer();
}

void GifGeneratorView::snapshotCaptured(const app::Notification& notification) {
    const QUrl url = urlOf(notification);
    if (url.isEmpty()) return;
    // Each announcement gets its own entry, so one URL announced twice gives two entries, and each
    // delayed call marks one of them due.
    pending_.push_back({url, false});
    QTimer::singleShot(appendDelayMs, this, [this, url] { appendPending(url); });
}

void GifGeneratorView::appendPending(const QUrl& url) {
    // The frame is the archive list's own item for that file; when the list has not added it
    // yet, capturedFileInserted brings it later.
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.url == url && !p.due; });
    if (it == pending_.end()) return;
    it->due = true;
    ArchiveListView* list = archive();
    if (!list) return;
    // If the list does not hold the item yet, the entry stays due. The later capturedFileInserted
    // then finds it through appendCapturedItem.
    if (LibraryFilePtr item = list->itemForUrl(url)) appendCapturedItem(item);
}

void GifGeneratorView::appendCapturedItem(const LibraryFilePtr& item) {
    if (!item->url) return;
    // Only a file announced while this panel was open, once its 0.1 s have passed.
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&](const Pending& p) { return p.url == *item->url && p.due; });
    // Inserted items that were never announced, or whose delay has not passed, are ignored here.
    // The delayed appendPending picks those up instead.
    if (it == pending_.end()) return;
    pending_.erase(it);
    const bool present = std::any_of(frameFileList_.begin(), frameFileList_.end(),
                                     [&](const LibraryFilePtr& f) { return f->id == item->id; });
    // The pending entry is used up even when the frame is already listed, so a duplicate leaves
    // nothing behind.
    if (present) return;
    frameFileList_.push_back(item);
    framesUpdated();
    startPreviewTimer();
}

void GifGeneratorView::startPreviewTimer() {
    stopPreviewTimer();
    // The timer is restarted from zero at the current interval in milliseconds, at least 1. For
    // example, an interval of 0.35 s gives 350 ms.
    timer_.start(std::max(1, int(std::lround(gifInterval_ * 1000))));
}

void GifGeneratorView::stopPreviewTimer() { timer_.stop(); }

void GifGeneratorView::advancePreview() {
    auto it = gifCurrentFrameFile_
                  ? std::find_if(frameFileList_.begin(), frameFileList_.end(),
                                 [&](const LibraryFilePtr& f) { return f->id == gifCurrentFrameFile_->id; })
                  : frameFileList_.end();
    // The current frame is found by id, not by position, so removals and insertions do not confuse
    // it. If the current frame was removed, or the last frame was shown, playback wraps to the
    // front. An empty list sets no current frame, which hides the preview.
    if (it != frameFileList_.end() && std::next(it) != frameFileList_.end())
        gifCurrentFrameFile_ = *std::next(it);
    else
        gifCurrentFrameFile_ = frameFileList_.empty() ? nullptr : frameFileList_.front();
    refreshPreview();
}

void GifGeneratorView::clearFrames() {
    // gifCurrentFrameFile_ is kept here. The next timer tick finds the list empty, sets it to null
    // and hides the preview.
    frameFileList_.clear();
    framesUpdated();
}

void GifGeneratorView::removeFrame(const LibraryFilePtr& frame) {
    auto it = std::find_if(frameFileList_.begin(), frameFileList_.end(),
                           [&](const LibraryFilePtr& f) { return f->id == frame->id; });
    if (it == frameFileList_.end()) return;
    // If the removed frame was the current one, the next tick starts again from the front.
    frameFileList_.erase(it);
    framesUpdated();
}

void GifGeneratorView::setSliderValue(double value) {
    // The clamp applies only to the interval. The slider's own range bounds the position set
    // below.
    gifInterval_ = 1.5 - std::clamp(value, 0.0, 1.4);
    const int steps = int(std::lround(value * 100));
    if (slider_->value() != steps) {
        // The signal blocker stops setValue from emitting valueChanged and calling this function
        // again.
        const QSignalBlocker block(slider_);
        slider_->setValue(steps);
    }
    startPreviewTimer();
}

void GifGeneratorView::showExportPanel() {
    if (exporting_) return;
    auto* panel = new ExportPanel(this, QStringLiteral("Export GIF"));
    panel->setObjectName(QStringLiteral("exportPanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setWindowModality(Qt::NonModal);
    const auto folders = app::folderLocations();
    // The panel starts in the root folder when folder locations exist, otherwise in the home
    // folder.
    panel->setDirectory(folders ? folders->rootFolderURL : QDir::homePath());
    panel->selectFile(QStringLiteral("export.gif"));
    QPointer<GifGeneratorView> self(this);
    panel->onChosen = [self](const QString& file) {
        if (!self) return;
        self->stopPreviewTimer();
        self->exportGif(file);
    };
    // The panel's usual save path emits fileSelected. The quote path in ExportPanel::accept calls
    // onChosen itself. Either way, exportGif runs once.
    connect(panel, &QFileDialog::fileSelected, this, [panel](const QString& file) { panel->onChosen(file); });
    exportPanel_ = panel;
    panel->show();
}

void GifGeneratorView::exportGif(const QString& target) {
    // A second export is refused while one runs. exportButton_ is disabled as well.
    if (frameFileList_.empty() || target.isEmpty() || exporting_) return;
    std::vector<GifFrameInput> inputs;
    for (const LibraryFilePtr& f : frameFileList_) inputs.push_back({localPath(f->url), f->description()});
    // A copy of the frame list is passed to the task, so result.written indexes still point at the
    // exported frames even if the column changes during the export.
    std::vector<LibraryFilePtr> frames = frameFileList_;
    GifEncoderOptions options = encoderOptions;
    options.intervalSeconds = gifInterval_;

    exporting_ = true;
    stopExport_ = std::make_shared<std::atomic<bool>>(false);
    progress_->setRange(0, int(inputs.size()));
    progress_->setValue(0);
    refreshPreview();
    std::shared_ptr<MainThreadHandover> handover = handover_;
    QThreadPool::globalInstance()->start([this, handover, target, inputs, frames, options, stop = stopExport_] {
        GifExportResult result = writeGif(
            target, inputs, options,
            [this, handover](int done, int) { handover->post([this, done] { progress_->setValue(done); }); },
            stop.get());
        handover->post([this, result, frames] { exportDone(result, frames); });
    });
}

void GifGeneratorView::exportDone(const GifExportResult& result, const std::vector<LibraryFilePtr>& frames) {
    exporting_ = false;
    lastExport_ = result;
    refreshPreview();
    QString skipped;
    if (!result.skipped.isEmpty())
        skipped = QStringLiteral("\n\nLeft out, their pictures could not be read: ") + result.skipped.join(QStringLiteral(", "));

    auto* alert = new QMessageBox(this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setObjectName(QStringLiteral("exportAlert"));
    resultAlert_ = alert;
    if (!result.ok) {
        util::printLine("GIF export failed:", result.error.toStdString());
        alert->setIcon(QMessageBox::Warning);
        alert->setText(QStringLiteral("Export Failed"));
        alert->setInformativeText(result.error + skipped);
        showTextsPlain(*alert);
        alert->addButton(QMessageBox::Ok);
        alert->open();
        emit exportFinished(false);
        return;
    }
    exportedFrames_.clear();
    // Only the frames that were actually written are offered for deletion. Skipped frames are left
    // on disk.
    for (int i : result.written) exportedFrames_.push_back(frames[size_t(i)]);
    showingDeleteAlert_ = true;
    alert->setText(QStringLiteral("Export Successful!"));
    alert->setInformativeText(QStringLiteral("Do you want to DELETE original snapshots from your computer?") + skipped);
    showTextsPlain(*alert);
    QPushButton* del = alert->addButton(QStringLiteral("DELETE"), QMessageBox::AcceptRole);
    QPushButton* keep = alert->addButton(QStringLiteral("Keep"), QMessageBox::RejectRole);
    // Keep is the default button, so pressing Enter keeps the snapshots.
    alert->setDefaultButton(keep);
    connect(alert, &QMessageBox::finished, this, [this, alert, del] {
        showingDeleteAlert_ = false;
        const bool deleting = alert->clickedButton() == del;
        // After the alert has finished closing: either answer may destroy this panel.
        QTimer::singleShot(0, this, [this, deleting] {
            if (deleting)
                deleteOriginals();
            else
                close();
        });
    });
    alert->open();
    emit exportFinished(true);
}

void GifGeneratorView::deleteOriginals() {
    // The snapshots in the GIF leave the disk and the archive list; the next GIF starts from the
    // next snapshot taken.
    // A snapshot whose file stays (its folder refuses) stays listed too, and the window says so.
    ArchiveListView* list = archive();
    QStringList kept, causes;
    for (const LibraryFilePtr& frame : exportedFrames_) {
        const QString path = localPath(frame->url);
        // removeEntryFromDisk returns an empty string on success and the cause text otherwise.
        // Each distinct cause is reported once.
        if (const QString failure = removeEntryFromDisk(path); !failure.isEmpty()) {
            kept << path;
            if (!causes.contains(failure)) causes << failure;
            continue;
        }
        if (list) list->removeFromFileList(frame->id);
    }
    if (!kept.isEmpty())
        app::reportFailure(QStringLiteral("Could not delete:"), kept.join(QStringLiteral(", ")),
                           causes.join(QStringLiteral("; ")));
    exportedFrames_.clear();
    frameFileList_.clear();
    gifCurrentFrameFile_.reset();
    // Clearing the list's first file makes the next loadFrames start from snapshots taken after
    // this point.
    if (list) list->clearFirstFile();
    framesUpdated();
    refreshPreview();
    // Last: the root view may destroy this panel in answer.
    app::post(nt::OpenGifGenerator);
}

// This close does not hide the widget itself. It posts OpenGifGenerator and leaves removing the
// panel to whoever answers that notification, as deleteOriginals also does.
void GifGeneratorView::close() { app::post(nt::OpenGifGenerator); }

}  // namespace qv::library
