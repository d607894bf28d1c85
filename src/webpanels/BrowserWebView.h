#pragma once
// The browser panel's page view: a transparent web view that loads the panel's start page (the
// search engine, the online or offline lessons, or the PDF viewer), typed addresses and PDF
// files, removes page backgrounds and inverts colours on request, answers the page's alert,
// confirm, prompt and file requests through BrowserDialogs, sends new-window links the teacher
// clicked to the desktop's browser, says so in the panel when the page's renderer ended, saves
// and prints the PDF viewer's document (PdfViewerActions), and after every finished load writes
// the page's state back into its panel.
// It publishes itself in qv::app::browserWebView when it is first shown. Main thread only.
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "webpanels/BrowserPage.h"

class QTimer;
class QWebEngineDownloadRequest;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;

namespace qv::webpanels {

class BrowserPageDocuments;
class BrowserView;
class LoadDeadline;

class BrowserWebView : public QWidget {
    Q_OBJECT
public:
    BrowserWebView(BrowserView* browserView, QWidget* parent = nullptr);
    ~BrowserWebView() override;

    // Where the pages' dialogs and new windows go, for every browser (the desktop by default).
    static void setDialogs(std::shared_ptr<BrowserDialogs> dialogs);
    static BrowserDialogs& dialogs();

    BrowserView* browserView() const { return browserView_; }
    QWebEngineView* wkWebView() const { return view_; }
    // True from the first show on, false after the panel's close button.
    bool showingBrowser() const { return showingBrowser_; }
    void setShowingBrowser(bool showing) { showingBrowser_ = showing; }

    // Publishes this view in browserWebView; the first call also loads the start page.
    void updateView();
    // The start page the panel's state asks for.
    QUrl startPage() const;

    // The panel's Back and Forward: loads the teacher asked for, after which the page's dialogs
    // show again.
    void goBack();
    void goForward();

    // Typed text or a bookmark's address: "http://" goes in front unless it begins with
    // "http://" or "https://" (exactly so); text that is then no valid address is ignored. An
    // address of the program's own scheme is never rewritten: the PDF viewer with a document
    // opened in this run loads as it is, and any other is refused, the panel saying why. Returns
    // why nothing loads (empty when it loads).
    QString loadURL(const QString& text);
    // The address loadURL loads for `text`, none when it is no valid address.
    static std::optional<QUrl> typedAddress(const QString& text);
    // The page's address as the teacher knows it: for a PDF a page led to, the address the page
    // linked to (never the viewer's internal one, nor where a redirect took the engine); else the
    // page view's own.
    QString pageAddress() const;
    // Whether the page shown is a PDF a form's POST made: its address alone makes a page of the
    // site (often its form again), not this document.
    bool pageMadeByPost() const;
    // Switches the panel to PDF mode and shows the local file `path` in the PDF viewer.
    void openPDF(const QString& path);
    // Shows the local file `path` in the PDF viewer as a page the panel went on to (a PDF a page
    // led to): the panel's Back returns to the page.
    void openPageDocument(const QString& path);

    // A line the panel says over the page (plain text) until the teacher's next load or its
    // close button; empty: none.
    void say(const QString& text);
    QString saying() const;
    // Whether a PDF a page led to is arriving (the panel then says so, with its progress and a
    // Cancel).
    bool fetchingDocument() const;
    // Evaluates a script in the page; result and errors are ignored.
    void evaluateScript(const QString& script);
    // Evaluates a script that may take the page's backgrounds away (or give them back), then has
    // the page drawn whole again (redrawWholePage), so that the camera shows where it went.
    void evaluateBackgroundScript(const QString& script);
    // The opacity the whole page is shown at over what lies below (the panel's transparency),
    // clamped to 0..1: text, pictures and the page's own background alike. It belongs to the
    // view, so it holds across the page's loads.
    void setPageOpacity(double opacity);
    double pageOpacity() const { return opacity_; }

    // The page as shown, at the view's size in points, at full opacity (a composition applies
    // pageOpacity() itself); `completion` gets a null picture when none can be had. Runs later on
    // the main thread, exactly once.
    void takeSnapshot(std::function<void(const QImage& picture)> completion);
    // The view that holds the page view (the panel's page area).
    QWidget* container() const { return parentWidget(); }

    // The finished-load handling (also called by the engine's reports).
    void didFinishNavigation();

    // How long a load may go without anything arriving before the rest of it is stopped (60 s):
    // a page that shows something of it is then handled as finished, else reported as failed.
    void setLoadTimeout(int ms);

    // What the panel says when the page's renderer ended so.
    static QString endedText(QWebEnginePage::RenderProcessTerminationStatus status, int code);

signals:
    // After the finished-load handling ran (tests wait on it).
    void navigationFinished(const QUrl& url);
    void navigationFailed(const QUrl& url);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void reportLoading(const QWebEngineLoadingInfo& info);
    // Over the blank page: why it stopped, and "Load again".
    void rendererEnded(QWebEnginePage::RenderProcessTerminationStatus status, int code);
    // Puts the panel's word on an ended page over it, with Load again.
    void showEnded(const QString& text);
    void loadTimedOut();
    void load(const QUrl& url);
    // A download the engine began for a page: the viewer's own document is saved where the
    // teacher says; a PDF a page led to is taken as the engine downloads it (BrowserPageDocuments)
    // and shown, until the page goes on; any other is said and not kept.
    void pageDownload(QWebEngineDownloadRequest* download);
    // Where the panel's line goes: along the page's top, as high as its text needs.
    QRect noticeFrame() const;
    // The panel's line with the progress of the PDF `name` arriving and its Cancel.
    void sayArriving(const QString& name, qint64 received, qint64 total);
    void showNotice(const QString& text, bool arriving);
    // The PDF under way is given up (the page went on, or the teacher cancelled it).
    void abandonDocument();

    // A load failed: the address field names the page that failed where it is now the page's.
    void showFailedAddress(const QUrl& url);
    // Over the viewer, back at a PDF whose kept copy has gone: why, and the link that fetches it.
    void sayWhenDocumentGone();

    // The page's latest load as the teacher or the page began it (a link, a typed address, a
    // form) and where redirects took it since.
    struct FollowedLink {
        QUrl link;
        QUrl reached;
        bool form = false;
    };
    class MainFrameRequests;

    BrowserView* browserView_;
    QWebEngineProfile* profile_;
    MainFrameRequests* requests_;
    FollowedLink followed_;
    QWebEngineView* view_;
    BrowserPage* page_;
    LoadDeadline* loadDeadline_;
    QWidget* ended_ = nullptr;  // shown while the page's renderer has ended
    QWidget* notice_ = nullptr;  // what the panel says over the page
    BrowserPageDocuments* documents_;
    double opacity_ = 1.0;
    bool showingBrowser_ = false;
    bool loadedStartPage_ = false;
    bool closing_ = false;
};

}  // namespace qv::webpanels
