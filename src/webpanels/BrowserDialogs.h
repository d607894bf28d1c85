#pragma once
// The desktop services the in-app browser asks on behalf of its pages: the answers to a page's
// alert, confirm and prompt, the file chooser for its file inputs, the desktop's own browser
// for links that want a new window, the desktop's program for a link of another scheme, and the
// save and print dialogs of the PDF viewer. The program uses the desktop backend; tests install
// their own (BrowserWebView::setDialogs). Main thread only.
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QPrinter;
class QWidget;

namespace qv::webpanels {

// The offer a page's dialog carries from the page's second dialog in a short time on: to stop the
// page's further dialogs. A box that shows the offer sets `taken` when the teacher accepted it.
struct StopDialogsOffer {
    bool offered = false;
    bool taken = false;
};

class BrowserDialogs {
public:
    virtual ~BrowserDialogs() = default;
    // An application-modal alert with "OK"; returns once it closed.
    virtual void alert(QWidget* parent, const QString& message, StopDialogsOffer& stop) = 0;
    // "OK" and "Cancel": true when "OK" closed it.
    virtual bool confirm(QWidget* parent, const QString& message, StopDialogsOffer& stop) = 0;
    // A text field ("Enter here", starting empty) and "Submit": the text it held, "" included.
    virtual QString prompt(QWidget* parent, const QString& message, StopDialogsOffer& stop) = 0;
    // One file (never a folder); none when the user cancelled.
    virtual std::optional<QString> chooseFile(QWidget* parent) = 0;
    // Opens the address with the desktop's default handler (its web browser, mail program, ...).
    virtual void openExternally(const QUrl& url) = 0;
    // Whether a link the teacher clicked, of a scheme no page of the browser shows ("mailto:",
    // another program's own), may go to the program the desktop has for it: true when the
    // teacher agreed. (A message box naming the address unless a backend has its own.)
    virtual bool confirmOpenExternally(QWidget* parent, const QUrl& url);
    // Where a document is to be saved, starting at `suggestedPath`; none when the user cancelled.
    // (Qt's save dialog unless a backend has its own.)
    virtual std::optional<QString> chooseSavePath(QWidget* parent, const QString& suggestedPath);
    // Closes the boxes of the calls above still open, each answered as its Cancel would (the
    // program quits). (The boxes made here, unless a backend has its own.)
    virtual void closeOpenDialogs();
    // The system's print dialog for a document of `pageCount` pages, set up on `printer`: true
    // when the user chose to print. (Qt's print dialog unless a backend has its own.)
    virtual bool choosePrinter(QWidget* parent, QPrinter& printer, int pageCount);
};

// Qt's message boxes, file dialog and QDesktopServices.
std::shared_ptr<BrowserDialogs> desktopBrowserDialogs();

}  // namespace qv::webpanels
