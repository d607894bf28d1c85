/*
 * Draws one shared library item as a cell: its picture is clipped to a rounded frame with a type
 * label and corner controls, and its name sits below. Mouse moves set the hover state that decides
 * which corner control shows. Press, move and release share pressed_, dragging_ and pressPos_, so
 * a drag never also counts as a click. A click may tap, toggle the favorite or ask for deletion.
 * Deletion removes the entry from disk first and calls onRemoved only on success, except for "gif"
 * sources. pictureChanged must run whenever the item's picture or problem changes.
 */
#include "library/ThumbnailView.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "library/LibraryImages.h"
#include "library/PlainTextAlert.h"
#include "library/Removal.h"
#include "state/Failures.h"
#include "util/Print.h"

namespace qv::library {

namespace {
constexpr int kCornerRadius = 10;
constexpr int kControlInset = 5;
constexpr int kSpacer = 5;
// The frame starts this far down and the cell adds the same below, so the 2-pixel border stroke is
// not cut off.
constexpr int kTop = 2;  // room for the thumbnail's border
}  // namespace

// fileSource_ picks the delete flow: "gif" removes at once, other sources ask first. "library"
// only changes the wording; both still remove from disk.
ThumbnailView::ThumbnailView(QString fileSource, bool showFav, LibraryFilePtr libraryFileItem, Action onRemoved,
                             Action onClicked, QWidget* parent)
    : QWidget(parent),
      fileSource_(std::move(fileSource)),
      showFav_(showFav),
      libraryFileItem_(std::move(libraryFileItem)),
      onRemoved_(std::move(onRemoved)),
      onClicked_(std::move(onClicked)) {
    setObjectName(QStringLiteral("thumbnailCell"));
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    pictureChanged();
}

void ThumbnailView::pictureChanged() {
    // A placeholder says why it stands in for the picture (escaped: the reason holds a file name).
    if (libraryFileItem_ && libraryFileItem_->thumbnailProblem)
        setToolTip(QStringLiteral("<p>%1</p>").arg(libraryFileItem_->thumbnailProblem->toHtmlEscaped()));
    else
        setToolTip(QString());
    update();
}

ThumbnailView::~ThumbnailView() {
    // The alert's parent is the window, not this cell, so a cell dropped while asking schedules it
    // away here.
    if (deleteAlert_) deleteAlert_->deleteLater();
}

bool ThumbnailView::hasPicture() const { return libraryFileItem_ && libraryFileItem_->thumbnailImage.has_value(); }

// Without a picture the cell is only the name line plus kSpacer tall; the width is the frame plus
// 20.
QSize ThumbnailView::sizeHint() const {
    const int nameHeight = fontMetrics().height();
    return {thumbnailWidth + 20, (hasPicture() ? kTop + thumbnailHeight + kTop : 0) + nameHeight + kSpacer};
}

// Static, so a list can size rows before any cell exists; it is the same sum sizeHint gives with a
// picture.
int ThumbnailView::heightWithPicture(const QFont& font) {
    return kTop + thumbnailHeight + kTop + QFontMetrics(font).height() + kSpacer;
}

// An empty rect without a picture also empties hoverControlRect, so such a cell takes no taps or
// control clicks.
QRect ThumbnailView::thumbnailRect() const {
    if (!hasPicture()) return {};
    return QRect((width() - thumbnailWidth) / 2, kTop, thumbnailWidth, thumbnailHeight);
}

QRect ThumbnailView::hoverControlRect() const {
    const QRect t = thumbnailRect();
    if (t.isEmpty()) return {};
    return QRect(t.left() + kControlInset, t.top() + kControlInset, controlSize, controlSize);
}

// The delete and favorite buttons exclude each other through showFav_; the favorited marker needs
// no hover.
bool ThumbnailView::showsDeleteButton() const { return hasPicture() && hovered_ && !showFav_; }
bool ThumbnailView::showsFavoriteButton() const { return hasPicture() && hovered_ && showFav_; }
bool ThumbnailView::showsFavoritedMarker() const { return hasPicture() && libraryFileItem_->isFavorited; }

void ThumbnailView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    int y = 0;
    if (hasPicture()) {
        const QRect t = thumbnailRect();
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(t), kCornerRadius, kCornerRadius);
        p.save();
        p.setClipPath(rounded);
        // Scaled to fill the frame, the overflow cut off evenly.
        const QImage& image = *libraryFileItem_->thumbnailImage;
        // The image covers the frame: a 400 x 300 image in a 256 x 144 frame becomes 256 x 192,
        // and 24 pixels are cut at the top and bottom.
        const QSize filled = image.size().scaled(t.size(), Qt::KeepAspectRatioByExpanding);
        const QRect target(t.center().x() - filled.width() / 2 + 1, t.center().y() - filled.height() / 2 + 1,
                           filled.width(), filled.height());
        p.drawImage(target, image);
        // The type label over the top-right corner, 5 left and 5 down.
        QFont bold = font();
        bold.setBold(true);
        p.setFont(bold);
        const QString label = rawValue(libraryFileItem_->type);
        const QFontMetrics fm(bold);
        QRect labelRect(0, 0, fm.horizontalAdvance(label) + 4, fm.height());
        // The label is anchored to the frame's top-right corner, so it moves with the frame, not
        // with the image.
        labelRect.moveTopRight(QPoint(t.right() - 5, t.top() + 5));
        p.fillRect(labelRect, Qt::black);
        p.setPen(Qt::white);
        p.drawText(labelRect, Qt::AlignCenter, label);
        // The clip is lifted before the border is stroked, so the stroke's outer half is not cut
        // away.
        p.restore();
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(rounded);

        // Hover controls at the top-left corner.
        const QRect c = hoverControlRect();
        if (showsDeleteButton()) p.drawPixmap(c, libraryImage(QStringLiteral("close"), c.size()));
        if (showsFavoriteButton()) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::gray);
            p.drawEllipse(c);
            p.drawPixmap(c.adjusted(4, 4, -4, -4), libraryImage(QStringLiteral("favorite"), c.size() - QSize(8, 8)));
        }
        // The marker is drawn last, so on a hovered favorited item it covers the favorite button.
        if (showsFavoritedMarker()) {
            p.setPen(Qt::NoPen);
            p.setBrush(hoverColor);
            p.drawEllipse(c);
            p.drawPixmap(c.adjusted(4, 4, -4, -4), libraryImage(QStringLiteral("favorite"), c.size() - QSize(8, 8)));
        }
        // The name line starts just below the frame; without a picture it starts at the top.
        y = t.bottom() + kTop;
    }
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QRect nameRect(0, y, width(), fontMetrics().height());
    // Elided to 2 pixels of margin on each side.
    p.drawText(nameRect, Qt::AlignHCenter | Qt::AlignVCenter,
               fontMetrics().elidedText(libraryFileItem_->description(), Qt::ElideRight, width() - 4));
}

void ThumbnailView::setHovered(bool hovered) {
    // Repaints only on a real change, since every mouse move calls this.
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    update();
}

void ThumbnailView::leaveEvent(QEvent* event) {
    setHovered(false);
    QWidget::leaveEvent(event);
}

void ThumbnailView::mousePressEvent(QMouseEvent* event) {
    // Presses that are not left-button, or that land on a cell without a picture, go to the base
    // class and leave the press state as it was.
    if (event->button() != Qt::LeftButton || !hasPicture()) return QWidget::mousePressEvent(event);
    pressed_ = thumbnailRect().contains(event->position().toPoint());
    dragging_ = false;
    pressPos_ = event->position().toPoint();
}

void ThumbnailView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    setHovered(thumbnailRect().contains(pos));
    // Starts at most one drag per press, and only for a press inside the picture with the left
    // button still held.
    if (!pressed_ || dragging_ || !(event->buttons() & Qt::LeftButton)) return;
    if ((pos - pressPos_).manhattanLength() < QApplication::startDragDistance()) return;
    QMimeData* data = dragMimeData();
    // An item without a url gives no drag data, so the press stays armed and its release can still
    // click.
    if (!data) return;
    dragging_ = true;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const QImage& image = *libraryFileItem_->thumbnailImage;
    drag->setPixmap(QPixmap::fromImage(image.scaled(thumbnailWidth, thumbnailHeight, Qt::KeepAspectRatio)));
    // exec blocks until the drop; dragging_ stays set, so the release that follows is not taken
    // for a click.
    drag->exec(Qt::CopyAction);
    pressed_ = false;
}

void ThumbnailView::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasPressed = pressed_ && !dragging_;
    pressed_ = false;
    dragging_ = false;
    if (event->button() != Qt::LeftButton || !wasPressed) return;
    const QPoint pos = event->position().toPoint();
    // The control area is tested first, so a click on a shown control does not also tap.
    if (hoverControlRect().contains(pos)) {
        // The favorited marker lies above the hover control.
        if (showsFavoritedMarker()) return setFavorited(false);
        if (showsFavoriteButton()) return setFavorited(true);
        if (showsDeleteButton()) return requestDeletion();
    }
    // A click in the corner when no control is shown falls through to a tap.
    if (thumbnailRect().contains(pos)) tap();
}

void ThumbnailView::tap() {
    util::printLine("clicked Image");
    if (onClicked_) onClicked_();
}

void ThumbnailView::setFavorited(bool favorited) {
    const bool changed = libraryFileItem_->isFavorited != favorited;
    libraryFileItem_->isFavorited = favorited;
    refresh_ = !refresh_;
    update();
    // The signal fires only on a real change; the repaint happens either way.
    if (changed) emit favoritedChanged();
}

QMimeData* ThumbnailView::dragMimeData() const {
    if (!libraryFileItem_->url) return nullptr;
    auto* data = new QMimeData;
    QUrl url = *libraryFileItem_->url;
    // A folder (a converted presentation) travels without its trailing slash, as file managers expect.
    url = QUrl::fromLocalFile(localPath(url));
    data->setUrls({url});
    return data;
}

void ThumbnailView::requestDeletion() {
    // GIF frames go without asking and without touching the disk here; onRemoved decides what
    // happens to them.
    if (fileSource_ == QLatin1String("gif")) {
        if (onRemoved_) onRemoved_();
        return;
    }
    // The shared pointer keeps the item alive for the confirmation, even if its list drops it
    // meanwhile.
    deletingLibraryFile_ = libraryFileItem_;
    showingDeleteAlert_ = true;

    const bool library = fileSource_ == QLatin1String("library");
    auto* alert = new QMessageBox(window());
    // Frees the box once it closes; the destructor covers a cell that goes first.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setObjectName(QStringLiteral("deleteAlert"));
    alert->setIcon(QMessageBox::Warning);
    alert->setText(library ? QStringLiteral("Are you sure you want to remove this file from the plimsk bar?")
                           : QStringLiteral("Are you sure you want to delete this file?"));
    const QString name = deletingLibraryFile_->description();
    alert->setInformativeText(library ? name : name + QStringLiteral("\n\n This will DELETE the file from your computer."));
    showTextsPlain(*alert);
    QPushButton* yes = alert->addButton(QStringLiteral("Yes"), QMessageBox::AcceptRole);
    alert->addButton(QMessageBox::Cancel);
    alert->setDefaultButton(yes);
    deleteAlert_ = alert;
    // Whatever button is chosen, the handler does nothing once the cell is gone.
    QPointer<ThumbnailView> self(this);
    connect(alert, &QMessageBox::finished, this, [self, alert, yes] {
        if (!self) return;
        self->showingDeleteAlert_ = false;
        if (alert->clickedButton() == yes) self->deleteConfirmed();
    });
    // open() shows the box window-modal and returns at once; the answer arrives through finished.
    alert->open();
}

void ThumbnailView::deleteConfirmed() {
    if (!deletingLibraryFile_) return;
    // An item without a url skips the disk and is still removed from its list.
    const QString path = localPath(deletingLibraryFile_->url);
    // A converted presentation is a folder, removed whole; a link (to a folder or a file) is
    // removed itself, never what it points to. Where the file stays, so does its entry, and the
    // window says why.
    if (!path.isEmpty()) {
        const QString failure = removeEntryFromDisk(path);
        if (!failure.isEmpty()) {
            // Returning before onRemoved keeps the entry listed while its file remains.
            app::reportFailure(QStringLiteral("Could not delete:"), path, failure);
            return;
        }
    }
    // onRemoved may drop this cell: it is the last thing done here.
    if (onRemoved_) onRemoved_();
}

}  // namespace qv::library
