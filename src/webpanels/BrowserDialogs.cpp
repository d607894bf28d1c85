#include "webpanels/BrowserDialogs.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPointer>
#include <QPrinter>
#include <QVBoxLayout>

namespace qv::webpanels {

namespace {

// A page's text under the box's main text, shown as the characters it is (the box would take
// text that looks like markup as markup, pictures of local files included).
void setPlainInformativeText(QMessageBox& box, const QString& text) {
    box.setInformativeText(text);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

// With the offer, a check box under the text stops the page's further dialogs. (It goes in
// before anything is added to the box's layout, which the box lays out anew for it.)
QMessageBox* makeAlert(QWidget* parent, const QString& message, const StopDialogsOffer& stop) {
    auto* box = new QMessageBox(parent);
    box->setWindowModality(Qt::ApplicationModal);
    box->setIcon(QMessageBox::NoIcon);
    box->setText(QString());  // the main text stays empty; the page's message is the detail
    setPlainInformativeText(*box, message);
    if (stop.offered) box->setCheckBox(new QCheckBox(QStringLiteral("Prevent this page from creating additional dialogs")));
    return box;
}

// The boxes open now: all are closed at once when the program quits.
QList<QPointer<QMessageBox>>& openBoxes() {
    static QList<QPointer<QMessageBox>> boxes;
    return boxes;
}

// Shows `box` until it closes. False when it went meanwhile, with the window it belonged to: its
// owner then holds no box any more.
bool execBox(QMessageBox* box) {
    QPointer<QMessageBox> alive(box);
    openBoxes().append(alive);
    box->exec();
    openBoxes().removeAll(alive);
    openBoxes().removeAll(nullptr);
    return !alive.isNull();
}

// A box of our own, made with `new`, that its parent may take along as it goes.
using OwnBox = std::unique_ptr<QMessageBox>;

bool execWithOffer(OwnBox& box, StopDialogsOffer& stop) {
    if (!execBox(box.get())) {
        (void)box.release();  // destroyed with its parent
        return false;
    }
    stop.taken = box->checkBox() && box->checkBox()->isChecked();
    return true;
}

class DesktopBrowserDialogs : public BrowserDialogs {
public:
    void alert(QWidget* parent, const QString& message, StopDialogsOffer& stop) override {
        OwnBox box(makeAlert(parent, message, stop));
        box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        execWithOffer(box, stop);
    }

    bool confirm(QWidget* parent, const QString& message, StopDialogsOffer& stop) override {
        OwnBox box(makeAlert(parent, message, stop));
        QAbstractButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        return execWithOffer(box, stop) && box->clickedButton() == ok;
    }

    QString prompt(QWidget* parent, const QString& message, StopDialogsOffer& stop) override {
        OwnBox box(makeAlert(parent, message, stop));
        auto* field = new QLineEdit;
        field->setPlaceholderText(QStringLiteral("Enter here"));
        field->setFixedSize(300, 24);
        QAbstractButton* submit = box->addButton(QStringLiteral("Submit"), QMessageBox::AcceptRole);
        // The message box has no accessory slot: the field goes below its text (and the offer),
        // the buttons move down a row under it.
        auto* grid = qobject_cast<QGridLayout*>(box->layout());
        auto* buttons = box->findChild<QDialogButtonBox*>();
        const int at = grid && buttons ? grid->indexOf(buttons) : -1;
        if (at >= 0) {
            int row = 0, column = 0, rows = 1, columns = 1;
            grid->getItemPosition(at, &row, &column, &rows, &columns);
            grid->removeWidget(buttons);
            grid->addWidget(field, row, 1, 1, grid->columnCount() - 1);
            grid->addWidget(buttons, row + 1, column, rows, columns);
        } else if (grid) {
            grid->addWidget(field, grid->rowCount(), 0, 1, grid->columnCount());
        }
        field->setFocus();
        // Closed otherwise (the program quits): no text.
        return execWithOffer(box, stop) && box->clickedButton() == submit ? field->text() : QString();
    }

    std::optional<QString> chooseFile(QWidget* parent) override {
        const QString chosen = QFileDialog::getOpenFileName(parent);
        if (chosen.isEmpty()) return std::nullopt;
        return chosen;
    }

    void openExternally(const QUrl& url) override { QDesktopServices::openUrl(url); }
};

}  // namespace

std::optional<QString> BrowserDialogs::chooseSavePath(QWidget* parent, const QString& suggestedPath) {
    const QString chosen =
        QFileDialog::getSaveFileName(parent, QStringLiteral("Save PDF"), suggestedPath, QStringLiteral("PDF (*.pdf)"));
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

bool BrowserDialogs::confirmOpenExternally(QWidget* parent, const QUrl& url) {
    OwnBox box(new QMessageBox(parent));
    box->setWindowModality(Qt::ApplicationModal);
    box->setIcon(QMessageBox::Question);
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Open this link with another program?"));
    setPlainInformativeText(*box, url.toDisplayString());
    QAbstractButton* open = box->addButton(QStringLiteral("Open"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    if (!execBox(box.get())) {
        (void)box.release();
        return false;
    }
    return box->clickedButton() == open;
}

void BrowserDialogs::closeOpenDialogs() {
    for (const QPointer<QMessageBox>& box : QList<QPointer<QMessageBox>>(openBoxes()))
        if (box) box->done(QDialog::Rejected);
}

bool BrowserDialogs::choosePrinter(QWidget* parent, QPrinter& printer, int pageCount) {
    QPrintDialog dialog(&printer, parent);
    dialog.setMinMax(1, pageCount);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    return dialog.exec() == QDialog::Accepted;
}

std::shared_ptr<BrowserDialogs> desktopBrowserDialogs() { return std::make_shared<DesktopBrowserDialogs>(); }

}  // namespace qv::webpanels
