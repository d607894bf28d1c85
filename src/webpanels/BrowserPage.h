#pragma once
// The browser panel's page: its dialogs, new windows, links of other schemes and console lines.
// Defined by role: BrowserPage.cpp (set-up, quitting, refusals, navigation, the console),
// BrowserPageDialogs.cpp (boxes and their stop), BrowserPageWindows.cpp (new windows).
// Main thread only.
#include <QElapsedTimer>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>

#include <functional>
#include <memory>
#include <vector>

#include "webpanels/BrowserDialogs.h"

class QTimer;
class QWebEngineNewWindowRequest;
class QWebEngineProfile;

namespace qv::webpanels {

// The page of the browser: its JavaScript panels, file chooser, new windows and links of other
// schemes. A new window goes to the desktop's browser only when the teacher's own click or key
// asked for it; a page's script alone opens nothing (one line is printed for each page that
// tried). A link of a scheme no page here shows ("mailto:", another program's) goes to the
// desktop's program for it only when the teacher clicked it and then agreed.
//
// No page holds the program in its dialogs: from the second dialog that follows another within
// a few seconds, the box offers to stop the page's dialogs; once the teacher took the offer, the
// page's further dialogs are answered at once, an alert with nothing, a confirm with "Cancel"
// and a prompt with no text, until a load the teacher asked for has replaced the page
// (teacherLoads). Nor does a page hold the program when it quits: from the moment quitting
// begins, every page's dialogs are answered so, and a box open then is closed.
//
// A refusal a page meets again and again (a window without a click, an address of another
// scheme, a print of a page that is not the PDF viewer) is printed once for each page it shows.
//
// A page never holds a window of its own: its window.open gives it none (windowOpenGuardScript),
// and the engine's new windows are never shown (their addresses go as above). The first window
// of a page that the teacher's click sent to the desktop's browser is said in the panel
// (sayInPanel), once for each page shown: a page that meant to write into it does nothing else.
// A window the page still got hold of (through a frame its guard has not reached yet) shares
// the page's renderer, where the page may run on in it without end. Such a window (one without
// an address) is kept by the program for the page, hidden, never shown and going nowhere, up to
// keptWindowsBound of them, until the teacher's next load: what runs in it is the page's own, its
// dialogs answered at once and its console lines counted as the page's. (A window nobody keeps
// leaves what it asks for piling up in the web engine's side of the program, unanswered.)
//
// A page is judged by what it costs itself, never by the program's memory as a whole (the
// teacher's recording or snapshots meanwhile are none of the page's). From a window request
// until the page answers a script again, its renderer is watched for what it costs, not for its
// silence (a page may compute for minutes, or wait while the teacher reads its box): it is ended
// (the panel says why, with "Load again") only when it swells, its renderer's resident memory
// grown by rendererGrowthMiB over what it held at the request; or when it floods, asking for
// more than floodPerSecond windows and dialogs within a second (its kept windows' included),
// faster than anyone could click or read.
// A page that is not on screen has its dialogs answered at once, as a stopped page's are.
//
// A page's console lines are printed ("js: ...") up to consoleLinesShown and consoleDocumentBytes
// for each document the page shows, and up to consolePageBytes for all the documents it shows
// until the teacher's next load (a page that reloads itself or goes on by itself draws on the
// same allowance); a line longer than consoleLineBytes is cut there and says how much was left
// out. The rest are counted only, and their number is printed in one line once the page goes on
// to another document or goes (once the page's allowance is spent, at the teacher's next load or
// as the page goes). What a flood cost the program is handed back once it has stopped.
//
// Every line costs the program its passage through the web engine, printed or not, and a page
// can write them faster than the program takes them (they pile up in the program meanwhile, and
// hold up everything else the engine brings, the teacher's next page too). So past
// consoleFloodPerSecond lines within a second (more than a document may print at all, so that
// nothing printed is lost by it) no more lines are taken from the document: the
// program says so in its console, and the document's console is made silent (its methods do
// nothing any more). The lines are counted twice: as they reach the program, and by the page's
// own console methods as the page writes them (consoleGuardScript), which go quiet at the same
// mark and tell the program so; a program left too little time by a busy machine takes them
// more slowly than they are written, and would otherwise hear of the flood only once they had
// piled up in it. A document whose lines still come that fast once it was made silent, or
// that has not let it be made silent within consoleSilenceWaitMs, has its renderer ended (the
// panel says why), as a flood of windows is.
class BrowserPage : public QWebEnginePage {
    Q_OBJECT
public:
    BrowserPage(QWebEngineProfile* profile, QObject* parent = nullptr);
    ~BrowserPage() override;

    // Dialogs show again, none of them with the offer.
    void allowDialogs();
    // A load the teacher asked for begins: a page whose dialogs are stopped keeps them stopped
    // until another document has taken its place (a page still running its loop cannot show a
    // box meanwhile); any other page's dialogs show again at once. A stopped page that loops
    // without a pause and so keeps the new page out (one of its own site comes into its busy
    // renderer) has its renderer ended after stuckPageMs, and `load` makes the load again.
    void teacherLoads(std::function<void()> load = {});
    static inline int stuckPageMs = 3000;
    // True once after the page's renderer was ended for the teacher's load.
    bool takeEndedStuck();
    // True once after the page's renderer was ended while it was watched after a window request.
    bool takeEndedRunaway();
    // What the panel says when the page's renderer was ended so.
    QString endedRunawayText() const;
    static inline qint64 rendererGrowthMiB = 512;
    static inline int floodPerSecond = 25;
    static inline int keptWindowsBound = 8;
    // Windows kept for the page now.
    int keptWindows() const { return int(keptWindows_.size()); }
    // What the panel says when the teacher's click sent one of the page's windows to the desktop's
    // browser.
    static QString windowSentOutText();
    bool dialogsStopped() const { return dialogsStopped_; }
    // How long after a dialog closed the next one comes with the offer to stop them (3 s; a test
    // on a busy machine may allow more).
    static inline int successiveDialogMs = 3000;

    // Quitting: every page's dialogs are answered at once from now on, and the boxes open are
    // closed. Begins by itself when the application is asked to quit (the main window's close,
    // Ctrl+Q); `false` ends it, for a program that goes on after all.
    static void setQuitting(bool quitting);
    static bool quitting();

    // Console lines printed for each document shown, and the bytes (UTF-8) printed of a line, of
    // a document and of the page until the teacher's next load.
    static inline int consoleLinesShown = 300;
    static inline qsizetype consoleLineBytes = 2000;
    static inline qsizetype consoleDocumentBytes = 128 * 1024;
    static inline qsizetype consolePageBytes = 512 * 1024;
    // Console lines of the document shown that were left out so far.
    int consoleLinesLeftOut() const { return consoleLeftOut_; }
    static inline int consoleFloodPerSecond = 1000;
    static inline int consoleSilenceWaitMs = 15000;
    // True once no more console lines are taken from the document shown.
    bool consoleSilenced() const { return consoleSilence_ != Silence::taking; }

    // Refusals printed once for each page shown (each address, and each load the teacher asked for).
    enum class Refusal { newWindow, otherScheme, print };
    // Prints `text` (and `url`) unless that refusal was printed for the page shown already.
    void tellRefusal(Refusal refusal, const QString& text, const QUrl& url);

signals:
    // A line for the panel to say over the page.
    void sayInPanel(const QString& text);

protected:
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                          QString* result) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    class KeptWindow;
    // A console line of the page or of one of its kept windows.
    void takeConsoleLine(JavaScriptConsoleMessageLevel level, const QString& message, int line, const QString& source);
    // Counts a line against the console's rate; true when it is not taken.
    bool consoleFlooded();
    void silenceConsole();
    // Prints how many console lines of the document shown were left out (once the page's
    // allowance is spent, keeps the number back), and counts afresh.
    void endConsoleLines();
    // The teacher's load: prints the number kept back, and gives the page a new allowance.
    void renewConsoleAllowance();
    // The flood has stopped: the memory it took is handed back.
    void consoleFloodStopped();
    void requestNewWindow(QWebEngineNewWindowRequest& request);
    // A window without an address, which the page may hold and run on in: kept for it.
    void keepWindow(QWebEngineNewWindowRequest& request);
    void letKeptWindowsGo(size_t count = size_t(-1));
    // After the page asked for a window: watches its renderer until the page answers again.
    void watchAfterWindow();
    // A window or a dialog of the page: past floodPerSecond within a second, the renderer is
    // ended (true).
    bool countWhileWatched();
    void checkWatchedRenderer();
    enum class Runaway { none, swelled, flooded, consoleFlooded };  // why a renderer was ended
    void endWatchedRenderer(Runaway why);
    // True the first time for `kind` (a Refusal, or sentOutTold) on the page shown.
    bool firstForPage(unsigned kind);
    static constexpr unsigned sentOutTold = 8;
    // Before a dialog: false when the page's dialogs are stopped (the dialog is answered at
    // once); else whether the box carries the offer. After it: what the teacher chose.
    bool beginDialog(StopDialogsOffer& offer);
    void endDialog(const StopDialogsOffer& offer);
    // While the stop is held across a load: asks the page which document it shows.
    void checkReplaced();
    void pageReplaced();
    void endStuckPage();
    // An address the teacher's click asked for, in the page or for a new window: the desktop's
    // browser for a web page, the desktop's program for another scheme once the teacher agreed,
    // nothing for any other.
    void openClicked(const QUrl& url);

    unsigned toldRefusals_ = 0;  // the refusals printed already for the page at toldFor_
    QUrl toldFor_;
    bool dialogsStopped_ = false;
    QElapsedTimer sinceDialog_;  // since the page's last dialog closed
    std::shared_ptr<int> hold_;  // the teacher's load the stop is held across; none: not held
    QTimer* replacedCheck_;
    static constexpr int replacedCheckMs = 50;
    QTimer* stuckCheck_;
    std::function<void()> loadAgain_;  // the teacher's load, made again once the renderer ended
    int answeredWhileHeld_ = 0;        // dialogs answered at once since the hold began
    bool heldPageAnswered_ = false;    // the held page answered a script: it is not stuck
    bool endedStuck_ = false;          // its renderer was ended here
    Runaway endedRunaway_ = Runaway::none;  // its renderer was ended while watched, and why
    Runaway lastRunaway_ = Runaway::none;
    // The watch after a window request: the renderer, what it held then, whether the page answered.
    QTimer* rendererCheck_;
    static constexpr int rendererCheckMs = 200;
    qint64 watchedRenderer_ = 0;
    qint64 watchedFromBytes_ = 0;
    std::shared_ptr<bool> watchAnswered_;
    int watchedLoads_ = 0;
    QElapsedTimer floodSecond_;  // since the first window or dialog counted in this second
    int floodCount_ = 0;
    int loadsStarted_ = 0;
    int consoleLines_ = 0;             // console lines of the document shown
    qsizetype consoleBytes_ = 0;       // bytes of them printed
    int consoleLeftOut_ = 0;           // of them, left out
    qsizetype consolePageBytes_ = 0;   // bytes printed since the teacher's last load
    int consolePageLeftOut_ = 0;       // lines left out of earlier documents, not yet printed
    QUrl consoleOf_;                   // the document they came from
    QTimer* consoleFlood_;             // while lines are left out: whether they still come
    const QString consoleFloodLine_;   // what the page's console guard writes at a flood
    quint64 consoleLeftOutEver_ = 0;   // lines left out in the page's life
    quint64 consoleLeftOutSeen_ = 0;   // of them, at the flood check before
    QElapsedTimer consoleSecond_;      // since the first line counted in this second
    int consoleInSecond_ = 0;
    enum class Silence { taking, silencing, silenced };  // of the document shown
    Silence consoleSilence_ = Silence::taking;
    QElapsedTimer silenceAsked_;
    std::shared_ptr<int> silenceFor_;  // the document asked to be silent; none: no answer awaited
    std::vector<std::unique_ptr<QWebEnginePage>> keptWindows_;
    std::vector<std::unique_ptr<QWebEnginePage>> goingWindows_;  // let go, deleted at the next turn
};

}  // namespace qv::webpanels
