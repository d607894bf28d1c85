/*
 * Builds the browser panel's widget. A header row holds navigation, the address or a lessons
 * title, and tool buttons. Below it, a page area stacks the browsed page and an annotation board
 * in one grid cell, and a corner grip sits on top. Most actions go through the app-wide views in
 * app::, and are skipped when those are absent. The settings and bookmark pop-ups are Popover
 * widgets; hiding one runs a callback that clears its show flag. Setters emit stateChanged(), and
 * those that change what is shown call refresh(), which sets visibility and images and then ends
 * in layoutPage().
 */
#include "webpanels/BrowserView.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <cmath>

#include "state/AppState.h"
#include "state/QtPrint.h"
#include "webpanels/BrowserBoardView.h"
#include "webpanels/BrowserBookmarkView.h"
#include "webpanels/BrowserImages.h"
#include "webpanels/BrowserScripts.h"
#include "webpanels/BrowserWebView.h"
#include "webpanels/ScriptCalls.h"

namespace qv::webpanels {

namespace {

const QColor headerColor(128, 128, 128, 204);  // gray at opacity 0.8

// A popover: a frameless pop-up that closes on a click outside and reports it.
class Popover : public QWidget {
public:
    // Qt::Popup makes the widget close when the user clicks outside it, and that close arrives at
    // hideEvent.
    Popover(QWidget* parent, std::function<void()> dismissed, qreal cornerRadius = 8)
        : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint),
          dismissed_(std::move(dismissed)),
          cornerRadius_(cornerRadius) {
        // Lets the corners outside the rounded rectangle that paintEvent draws stay see-through.
        setAttribute(Qt::WA_TranslucentBackground);
    }

    // Opens below the centre of `anchor`'s bottom edge, and stays there whenever the anchor or
    // anything it lies in moves or changes size (the panel follows its window out of full screen,
    // the window is moved).
    void presentAt(QWidget* anchor) {
        // Filters are installed only when the anchor changes, so presenting again at the same
        // anchor adds none.
        if (anchor_ != anchor) {
            anchor_ = anchor;
            // Walks from the anchor up through its parents and stops at the first window, since
            // moving any of them moves the anchor on screen.
            for (QWidget* w = anchor; w; w = w->parentWidget()) {
                w->installEventFilter(this);
                if (w->isWindow()) break;
            }
        }
        // The size is settled first, so the width() that place() centres on is current.
        adjustSize();
        place();
        show();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(headerColor);
        p.drawRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    }
    // Runs for any hiding, whether from an outside click or from hide(), so the owner's flag
    // follows either way.
    void hideEvent(QHideEvent* e) override {
        QWidget::hideEvent(e);
        if (dismissed_) dismissed_();
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        // A window moved and then resized sends two events. The first queues one placement and
        // sets placing_, which stops the second from queuing another; the queued call then runs
        // after both events.
        if ((e->type() == QEvent::Move || e->type() == QEvent::Resize) && isVisible() && !placing_) {
            // Once the change is whole: a window's move and resize come one after the other.
            placing_ = true;
            QMetaObject::invokeMethod(this, [this] {
                placing_ = false;
                if (isVisible()) place();
            }, Qt::QueuedConnection);
        }
        return QWidget::eventFilter(watched, e);
    }

private:
    void place() {
        if (!anchor_) return;
        // Anchor 40 wide and 30 high at global (100, 10) gives (120, 40). A popover 200 wide then
        // moves to (20, 40).
        const QPoint bottomCentre = anchor_->mapToGlobal(QPoint(anchor_->width() / 2, anchor_->height()));
        move(bottomCentre.x() - width() / 2, bottomCentre.y());
    }

    std::function<void()> dismissed_;
    qreal cornerRadius_;
    QPointer<QWidget> anchor_;
    bool placing_ = false;
};

// The invisible corner grip: it takes the pointer (also over a transparent page) and leaves the
// drag to the panel's host, which resizes from here.
class CornerGrip : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(255, 0, 0, 3));  // red at opacity 0.01
    }
};

// Removes float drift: 1.0 + 0.1 + 0.1 gives 1.2000000000000002, which becomes 1.2.
double roundedZoom(double z) { return std::round(z * 1000.0) / 1000.0; }

QLabel* boldLabel(const QString& text) {
    auto* label = new QLabel(text);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

}  // namespace

BrowserView::BrowserView(const QString& address, bool canGoBack, bool canGoForward, bool pdfMode, bool lessonsMode,
                         double opacityValue, std::function<void()> onClosed, QWidget* parent)
    : QWidget(parent),
      address_(address),
      opacityValue_(opacityValue),
      canGoBack_(canGoBack),
      canGoForward_(canGoForward),
      pdfMode_(pdfMode),
      lessonsMode_(lessonsMode),
      onClosed_(std::move(onClosed)) {
    setObjectName(QStringLiteral("browserView"));
    // Background Removal starts from the app-wide value, unlike Invert Color below.
    toggleModel_.enableRemoveBackground = app::enableRemoveBackground;
    // Each showing starts with Invert Color off, also when the app-wide inversion is still on
    // from an earlier one; the pages keep following the app-wide value (every finished load
    // applies it), and switching Invert Color to that value changes nothing.
    toggleModel_.inverted = false;

    // Header.
    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("browserHeader"));
    header_->setAutoFillBackground(true);
    QPalette hp = header_->palette();
    hp.setColor(QPalette::Window, headerColor);
    hp.setColor(QPalette::WindowText, Qt::white);
    hp.setColor(QPalette::Text, Qt::white);
    header_->setPalette(hp);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    pdfTitle_ = new QLabel(QStringLiteral("PDF Viewer"), header_);
    pdfTitle_->setObjectName(QStringLiteral("pdfTitle"));
    row->addWidget(pdfTitle_);

    navigation_ = new QWidget(header_);
    auto* nav = new QHBoxLayout(navigation_);
    nav->setContentsMargins(0, 0, 0, 0);
    nav->setSpacing(0);
    nav->addSpacing(5);
    search_ = new BrowserImageButton(QStringLiteral("google_icon"), 24, 2, navigation_);
    back_ = new BrowserImageButton(QStringLiteral("arrow_left"), 24, 2, navigation_);
    forward_ = new BrowserImageButton(QStringLiteral("arrow_right"), 24, 2, navigation_);
    nav->addWidget(search_);
    nav->addWidget(back_);
    nav->addWidget(forward_);
    nav->addSpacing(30);
    addressField_ = new QLineEdit(navigation_);
    addressField_->setObjectName(QStringLiteral("addressField"));
    addressField_->setPlaceholderText(QStringLiteral(" Enter url at here:"));
    addressField_->setFrame(false);
    QFont titleFont = addressField_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    addressField_->setFont(titleFont);
    addressField_->setStyleSheet(QStringLiteral("QLineEdit { color: white; background: transparent; border: 1px solid "
                                                "white; } QLineEdit[text=\"\"] { color: white; }"));
    QPalette ap = addressField_->palette();
    ap.setColor(QPalette::PlaceholderText, Qt::white);
    addressField_->setPalette(ap);
    addressField_->setMinimumWidth(120);
    nav->addWidget(addressField_, 1);
    title_ = new QLabel(navigation_);
    title_->setObjectName(QStringLiteral("lessonsTitle"));
    title_->setFont(titleFont);
    title_->setTextFormat(Qt::PlainText);
    title_->setToolTip(QStringLiteral("Toggle offline mode in settings and re-open lessons."));
    nav->addWidget(title_);
    row->addWidget(navigation_, 1);
    row->addSpacing(100);

    annotate_ = new BrowserImageButton(QStringLiteral("toolbar_freehand"), 28, 3, header_);
    bookmark_ = new BrowserImageButton(QStringLiteral("toolbar_bookmark"), 28, 3, header_);
    settingsButton_ = new BrowserImageButton(QStringLiteral("toolbar_settings"), 28, 3, header_);
    zoomIn_ = new BrowserImageButton(QStringLiteral("toolbar_zoom_in"), 28, 3, header_);
    zoomOut_ = new BrowserImageButton(QStringLiteral("toolbar_zoom_out"), 28, 3, header_);
    close_ = new BrowserImageButton(QStringLiteral("close"), 28, 3, header_);
    for (QWidget* w : {static_cast<QWidget*>(annotate_), static_cast<QWidget*>(bookmark_),
                       static_cast<QWidget*>(settingsButton_), static_cast<QWidget*>(zoomIn_),
                       static_cast<QWidget*>(zoomOut_), static_cast<QWidget*>(close_)})
        row->addWidget(w);
    row->addSpacing(10);

    connect(search_, &QAbstractButton::clicked, this, &BrowserView::openSearchEngine);
    connect(back_, &QAbstractButton::clicked, this, &BrowserView::goBack);
    connect(forward_, &QAbstractButton::clicked, this, &BrowserView::goForward);
    // textEdited fires only for the user's edits, so setAddress's setText does not feed back into
    // this.
    connect(addressField_, &QLineEdit::textEdited, this, [this](const QString& text) { address_ = text; });
    connect(addressField_, &QLineEdit::returnPressed, this, &BrowserView::commitAddress);
    // The board gets the script built by allowAnnotationCall for the new state, and
    // enableAnnotation_ follows it.
    connect(annotate_, &QAbstractButton::clicked, this, [this] {
        if (enableAnnotation_)
            setAnnotation(false, allowAnnotationCall(false));
        else
            setAnnotation(true, allowAnnotationCall(true));
    });
    connect(bookmark_, &QAbstractButton::clicked, this, [this] { setShowBookmark(true); });
    connect(settingsButton_, &QAbstractButton::clicked, this, [this] { setShowPopoverSettings(true); });
    connect(zoomIn_, &QAbstractButton::clicked, this, &BrowserView::zoomIn);
    connect(zoomOut_, &QAbstractButton::clicked, this, &BrowserView::zoomOut);
    connect(close_, &QAbstractButton::clicked, this, &BrowserView::close);

    // Page area: the browsed page and the board page on each other.
    pageArea_ = new QWidget(this);
    pageArea_->setObjectName(QStringLiteral("browserPageArea"));
    page_ = new BrowserWebView(this, pageArea_);
    board_ = new BrowserBoardView(pageArea_);
    auto* layers = new QGridLayout(pageArea_);
    layers->setContentsMargins(0, 0, 0, 0);
    layers->addWidget(page_, 0, 0);
    layers->addWidget(board_, 0, 0);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    column->addWidget(pageArea_, 1);

    grip_ = new CornerGrip(this);
    grip_->setObjectName(QStringLiteral("cornerGrip"));
    grip_->setFixedSize(32, 32);
    // Sets the first visibility of the title, address, buttons and layers from the modes given.
    refresh();
}

// The popovers are children of this view, so deleting them here takes them out before Qt deletes
// the remaining children.
BrowserView::~BrowserView() {
    if (settings_) delete settings_;
    if (bookmarks_) delete bookmarks_;
}

// Matches on each button's current image name. The freehand names are also checked separately, so
// both the off and on names find annotate_ whichever image it shows.
BrowserImageButton* BrowserView::button(const QString& image) const {
    for (BrowserImageButton* b : {search_, back_, forward_, annotate_, bookmark_, settingsButton_, zoomIn_, zoomOut_, close_})
        if (b->image() == image) return b;
    if (image == QLatin1String("toolbar_freehand") || image == QLatin1String("toolbar_freehand_on")) return annotate_;
    return nullptr;
}

void BrowserView::setAddress(const QString& address) {
    address_ = address;
    // The field is set only on a change, so the user's cursor is not reset by the same text.
    if (addressField_->text() != address) addressField_->setText(address);
    emit stateChanged();
}

void BrowserView::setOpacityValue(double value) {
    // Keeps the slider's range: 1.3 becomes 1.0 and 0.1 becomes 0.2.
    opacityValue_ = std::clamp(value, 0.2, 1.0);
    page_->setPageOpacity(opacityValue_);
    emit stateChanged();
}

void BrowserView::setShowPopoverSettings(bool shown) {
    // Stops re-entry: hide() below runs the dismissal callback, which finds the flag already false
    // and emits nothing.
    if (showPopoverSettings_ == shown) return;
    showPopoverSettings_ = shown;
    if (shown) {
        // Made once and kept, so the switches keep their widgets between showings.
        if (!settings_) settings_ = makeSettingsPopover();
        presentPopover(settings_, settingsButton_);
    } else if (settings_) {
        settings_->hide();
    }
    emit stateChanged();
}

void BrowserView::setShowBookmark(bool shown) {
    if (showBookmark_ == shown) return;
    showBookmark_ = shown;
    if (shown) {
        // Each presentation reads the bookmarks anew.
        if (bookmarks_) bookmarks_->deleteLater();
        bookmarks_ = makeBookmarkPopover();
        presentPopover(bookmarks_, bookmark_);
    } else if (bookmarks_) {
        bookmarks_->hide();
    }
    emit stateChanged();
}

// The cast holds because both popovers come from makeSettingsPopover and makeBookmarkPopover,
// which make them as Popover.
void BrowserView::presentPopover(QWidget* popover, QWidget* anchor) { static_cast<Popover*>(popover)->presentAt(anchor); }

QWidget* BrowserView::makeSettingsPopover() {
    auto* popover = new Popover(this, [this] {
        if (showPopoverSettings_) {
            showPopoverSettings_ = false;
            emit stateChanged();
        }
    });
    popover->setObjectName(QStringLiteral("browserSettings"));
    QPalette p = popover->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    popover->setPalette(p);
    auto* column = new QVBoxLayout(popover);
    column->setContentsMargins(10, 10, 10, 15);

    auto* transparency = new QHBoxLayout;
    transparency->addWidget(boldLabel(QStringLiteral("Transparency:")));
    transparency->addStretch();
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(QStringLiteral("transparencySlider"));
    // Thousandths of opacity: 0.2 to 1.0 maps to 200 to 1000, and 0.55 gives 550.
    slider->setRange(200, 1000);
    slider->setValue(int(std::lround(opacityValue_ * 1000)));
    slider->setFixedWidth(80);
    // Connected after setValue, so setting the starting value does not call setOpacityValue.
    connect(slider, &QSlider::valueChanged, this, [this](int v) { setOpacityValue(v / 1000.0); });
    transparency->addWidget(slider);
    transparency->addStretch();
    column->addLayout(transparency);

    auto switchRow = [](const QString& text, QCheckBox* box) {
        auto* rowWidget = new QWidget;
        auto* row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(0, 0, 0, 0);
        QLabel* label = boldLabel(text);
        label->setFixedWidth(150);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(label);
        row->addStretch();
        row->addWidget(box);
        row->addStretch();
        return rowWidget;
    };
    removeSwitch_ = new QCheckBox;
    removeSwitch_->setObjectName(QStringLiteral("removeBackgroundSwitch"));
    removeSwitch_->setChecked(toggleModel_.enableRemoveBackground);
    column->addWidget(switchRow(QStringLiteral("Background Removal:"), removeSwitch_));
    invertSwitch_ = new QCheckBox;
    invertSwitch_->setObjectName(QStringLiteral("invertSwitch"));
    invertSwitch_->setChecked(toggleModel_.inverted);
    invertRow_ = switchRow(QStringLiteral("Invert Color:"), invertSwitch_);
    column->addWidget(invertRow_);
    // Invert Color is offered only while backgrounds are removed.
    invertRow_->setVisible(toggleModel_.enableRemoveBackground);
    // Connected after setChecked, so the starting states do not call the setters.
    connect(removeSwitch_, &QCheckBox::toggled, this, [this](bool on) { setEnableRemoveBackground(on); });
    connect(invertSwitch_, &QCheckBox::toggled, this, [this](bool on) { setInverted(on); });
    return popover;
}

QWidget* BrowserView::makeBookmarkPopover() {
    // As wide as the bookmark stack, with its rounded corners; 5 below it.
    auto* popover = new Popover(
        this,
        [this] {
            if (showBookmark_) {
                showBookmark_ = false;
                emit stateChanged();
            }
        },
        BrowserBookmarkView::cornerRadius);
    popover->setObjectName(QStringLiteral("browserBookmarks"));
    auto* column = new QVBoxLayout(popover);
    column->setContentsMargins(0, 0, 0, 5);
    // The popover takes the layout's exact size, and adjustSize on listChanged grows or shrinks it
    // with the list.
    column->setSizeConstraint(QLayout::SetFixedSize);
    bookmarkView_ = new BrowserBookmarkView(popover);
    column->addWidget(bookmarkView_, 0, Qt::AlignHCenter);
    connect(bookmarkView_, &BrowserBookmarkView::listChanged, popover, [popover] { popover->adjustSize(); });
    return popover;
}

void BrowserView::setNavigationState(bool canGoBack, bool canGoForward) {
    canGoBack_ = canGoBack;
    canGoForward_ = canGoForward;
    refresh();
    emit stateChanged();
}

void BrowserView::setPdfMode(bool pdfMode) {
    pdfMode_ = pdfMode;
    refresh();
    emit stateChanged();
}

void BrowserView::openSearchEngine() {
    setAddress(QString::fromLatin1(searchEngineHost));
    if (app::browserWebView) app::browserWebView->loadURL(address_);
}

void BrowserView::goBack() {
    if (app::browserWebView) app::browserWebView->goBack();
}

void BrowserView::goForward() {
    if (app::browserWebView) app::browserWebView->goForward();
}

void BrowserView::commitAddress() {
    address_ = addressField_->text();
    // Pressing Return again on the same address loads nothing. address_ is still updated to the
    // field's text.
    if (address_ == preAddress_) return;
    if (app::browserWebView) app::browserWebView->loadURL(address_);
    preAddress_ = address_;
}

void BrowserView::setAnnotation(bool enabled, const QString& script) {
    enableAnnotation_ = enabled;
    // The flag and the button image change even when no board view exists to run the script.
    if (app::browserBoardView) app::browserBoardView->evaluateScript(script);
    refresh();
    emit stateChanged();
}

void BrowserView::zoomIn() {
    if (!app::browserWebView) return;
    QWebEngineView* view = app::browserWebView->wkWebView();
    // Worked example: 1.0 becomes 1.1, and then 1.2.
    view->setZoomFactor(roundedZoom(view->zoomFactor() + 0.1));
}

void BrowserView::zoomOut() {
    if (!app::browserWebView) return;
    QWebEngineView* view = app::browserWebView->wkWebView();
    double z = roundedZoom(view->zoomFactor() - 0.1);
    // Never below 1.0: 1.05 minus 0.1 gives 0.95, which becomes 1.0.
    if (z < 1.0) z = 1.0;
    view->setZoomFactor(z);
}

void BrowserView::close() {
    if (app::browserWebView) {
        // The page is emptied before the browser is marked as not showing, and only then is the
        // owner told.
        app::browserWebView->wkWebView()->setHtml(QString());
        app::browserWebView->setShowingBrowser(false);
    }
    if (onClosed_) onClosed_();
}

void BrowserView::setEnableRemoveBackground(bool enabled) {
    // The pages are touched only when the value changes. The switch, the row and the signal below
    // are kept in step either way.
    if (enabled != toggleModel_.enableRemoveBackground) {
        util::printLine(QStringLiteral("enableRemoveBackground ") + (enabled ? QStringLiteral("true") : QStringLiteral("false")));
        app::enableRemoveBackground = enabled;
        if (app::browserWebView) {
            if (!enabled)
                app::browserWebView->wkWebView()->reload();  // the page gets its backgrounds back
            else
                app::browserWebView->evaluateBackgroundScript(updateInvertCall(app::invertColor, true));
        }
    }
    toggleModel_.enableRemoveBackground = enabled;
    if (removeSwitch_ && removeSwitch_->isChecked() != enabled) removeSwitch_->setChecked(enabled);
    if (invertRow_) {
        invertRow_->setVisible(enabled);
        // The popover is resized because the invert row just appeared or disappeared.
        if (settings_) settings_->adjustSize();
    }
    emit stateChanged();
}

void BrowserView::setInverted(bool inverted) {
    // Compared with the app-wide value rather than toggleModel_, so pages are scripted only when
    // the app-wide inversion really changes.
    if (inverted != app::invertColor) {
        app::invertColor = inverted;
        if (app::browserWebView) app::browserWebView->evaluateBackgroundScript(updateInvertCall(inverted));
    }
    toggleModel_.inverted = inverted;
    // Checked first, so a toggle from the switch itself does not call this again through toggled.
    if (invertSwitch_ && invertSwitch_->isChecked() != inverted) invertSwitch_->setChecked(inverted);
    emit stateChanged();
}

void BrowserView::refresh() {
    pdfTitle_->setVisible(pdfMode_);
    navigation_->setVisible(!pdfMode_);
    search_->setVisible(!lessonsMode_);
    addressField_->setVisible(!lessonsMode_);
    title_->setVisible(lessonsMode_);
    title_->setText(QStringLiteral("Wendle Lessons ") + (app::globalOfflineMode ? QStringLiteral("(Offline)") : QString()));
    // A direction with no history is dimmed to half opacity instead of hidden.
    back_->setImageOpacity(canGoBack_ ? 1.0 : 0.5);
    forward_->setImageOpacity(canGoForward_ ? 1.0 : 0.5);
    annotate_->setImage(enableAnnotation_ ? QStringLiteral("toolbar_freehand_on") : QStringLiteral("toolbar_freehand"));
    bookmark_->setVisible(!pdfMode_ && !lessonsMode_);
    zoomIn_->setVisible(!pdfMode_);
    zoomOut_->setVisible(!pdfMode_);
    layoutPage();
}

void BrowserView::layoutPage() {
    // The board lies in front and takes the pointer only while annotating.
    board_->setAttribute(Qt::WA_TransparentForMouseEvents, !enableAnnotation_);
    board_->wkWebView()->setAttribute(Qt::WA_TransparentForMouseEvents, !enableAnnotation_);
    if (QWidget* proxy = board_->wkWebView()->focusProxy())
        proxy->setAttribute(Qt::WA_TransparentForMouseEvents, !enableAnnotation_);
    if (enableAnnotation_)
        board_->raise();
    else
        page_->raise();
    // Keeps the 32 by 32 grip at the bottom-right corner above both layers. For a view 800 by 600
    // it sits at (768, 568).
    grip_->move(width() - grip_->width(), height() - grip_->height());
    grip_->raise();
}

void BrowserView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The grip's corner position depends on the new size.
    layoutPage();
}

}  // namespace qv::webpanels
