// The browser panel over the live camera is see-through wherever its page draws no background:
// after an opaque page in the same panel, and once Background Removal takes an opaque page's
// background away. Judged by the pixels the X screen shows and by the snapshot's pixels.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImageReader>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/ContentView.h"
#include "app/integration/PageInput.h"
#include "app/rootview/RootView.h"
#include "app/rootview/RootViewParts.h"
#include "capture/CameraController.h"
#include "server/FileServing.h"
#include "server/HttpServer.h"
#include "state/AppState.h"
#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "support/ContentWindow.h"
#include "support/LocalServer.h"
#include "support/QtWait.h"
#include "webpanels/BrowserView.h"
#include "webpanels/BrowserWebView.h"
#include "webpanels/WebView.h"

using namespace qv::app;
using qv::test::evaluate;
using qv::test::waitUntil;
namespace nt = qv::app::notification;

namespace {

QImage onScreen(QWidget& window) {
    return QGuiApplication::primaryScreen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

bool near(QColor a, QColor b, int tolerance = 28) {
    return qAbs(a.red() - b.red()) < tolerance && qAbs(a.green() - b.green()) < tolerance &&
           qAbs(a.blue() - b.blue()) < tolerance;
}

// How much of `area` in `shown` is what `below` shows there: the camera through the page.
struct Through {
    int matching = 0, compared = 0;
    bool holds() const { return compared > 100 && matching * 20 >= compared * 19; }
    std::string text() const { return std::to_string(matching) + " of " + std::to_string(compared) + " pixels"; }
};
Through cameraThrough(const QImage& shown, const QImage& below, const QRect& area) {
    Through t;
    const QRect r = area.intersected(shown.rect()).intersected(below.rect());
    for (int y = r.top(); y <= r.bottom(); y += 4)
        for (int x = r.left(); x <= r.right(); x += 4) {
            ++t.compared;
            t.matching += near(shown.pixelColor(x, y), below.pixelColor(x, y));
        }
    return t;
}

void writePage(const QString& path, const QByteArray& html) {
    QFile page(path);
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(html);
}

}  // namespace

// The main window with its camera running, a save folder of its own, and a local server for the
// pages the tests write into `site`.
class BrowserOverCamera : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        auto folders = std::make_shared<FolderLocations>(FolderLocations::forSaveFolder(save.path()));
        QDir().mkpath(folders->imagesFolderURL);
        setFolderLocations(folders);
        pages.router.addRoute(std::nullopt, "/:path", qv::server::fileShareHandler(site.path().toStdString(), {"index.html"}));
        ASSERT_TRUE(qv::test::startServer(pages, 0));
        auto& center = NotificationCenter::defaultCenter();
        center.addObserver(&observer, nt::CameraStarted, [this](const Notification&) { started = true; });
        center.addObserver(&observer, nt::ImageCaptured,
                           [this](const Notification& n) { captured = n.userInfo.value("url").toUrl(); });
        content = qv::test::showContentWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(waitUntil([&] { return started && sharedCameraController && sharedCameraController->isSessionRunning(); }, 30000));
        ASSERT_TRUE(waitUntil([&] { return sharedCameraController->framesReceived() > 5; }, 20000));
    }
    void TearDown() override {
        if (browser) {
            browser->setEnableRemoveBackground(false);
            browser->setInverted(false);
        }
        NotificationCenter::defaultCenter().removeObservers(&observer);
        setFolderLocations(nullptr);
        pages.stop();
    }

    QImage takeSnapshot() {
        captured.clear();
        sharedCameraController->capturePhoto();
        EXPECT_TRUE(waitUntil([&] { return captured.isValid(); }, 20000));
        return QImageReader(captured.toLocalFile()).read().convertToFormat(QImage::Format_RGB32);
    }
    // The browser panel, open and wide.
    void openBrowser() {
        area = content->rootView()->cameraArea();
        browser = qv::test::openBrowserPanel(area);
        ASSERT_TRUE(browser);
        ASSERT_TRUE(waitUntil([&] { return area->browserPanel()->width() > 700; }, 10000));
    }
    void load(const QString& name) {
        ASSERT_TRUE(qv::test::loadInPanel(browser, QString("localhost:%1/%2").arg(pages.localPort()).arg(name), name));
    }
    QWebEnginePage* page() const { return browser->browserWebView()->wkWebView()->page(); }
    // A point of the page on screen (window coordinates) and in a snapshot, where the page lies
    // 10 points higher.
    QPoint onScreenAt(QPoint inPage) const { return browser->pageArea()->mapTo(&window, inPage); }
    QPoint inSnapshotAt(QPoint inPage) const {
        return browser->pageArea()->mapTo(whiteboardWebView->parentWidget(), inPage) - QPoint(0, 10);
    }

    QTemporaryDir config, save, site;
    qv::server::HttpServer pages;
    QObject observer;
    bool started = false;
    QUrl captured;
    QWidget window;
    ContentView* content = nullptr;
    CameraArea* area = nullptr;
    qv::webpanels::BrowserView* browser = nullptr;
};

TEST_F(BrowserOverCamera, PagesWithoutBackgroundShowTheCameraOnScreenAndInTheSnapshot) {
    // An opaque page with words all over it, and a page that draws nothing but one word at its top.
    QByteArray words;
    for (int i = 0; i < 40; ++i) words += "Yellow page words over the whole page. ";
    writePage(site.filePath("yellow.html"), "<html><body style='margin:0;background:rgb(255,230,0);font:32px sans-serif'>" +
                                                words + "</body></html>");
    writePage(site.filePath("clear.html"), "<html><body style='margin:0;font:16px sans-serif'>Clear</body></html>");
    writePage(site.filePath("opaque.html"),
              "<html><body style='margin:0;background:rgb(255,230,0);font:16px sans-serif'>Opaque</body></html>");
    // The camera's still test picture, on screen and in a snapshot, before the panel opens.
    const QImage cameraOnScreen = onScreen(window);
    const QImage cameraSnapshot = takeSnapshot();
    ASSERT_FALSE(cameraSnapshot.isNull());

    openBrowser();

    // Below the page's first line, inside the corner grip and the edges; in the snapshot the page
    // lies 10 points higher than on screen.
    auto pageOnScreen = [&] {
        return QRect(browser->pageArea()->mapTo(&window, QPoint(0, 0)), browser->pageArea()->size()).adjusted(40, 60, -40, -40);
    };
    auto pageInSnapshot = [&] {
        const QWidget* board = whiteboardWebView->parentWidget();
        return QRect(browser->pageArea()->mapTo(board, QPoint(0, 0)), browser->pageArea()->size())
            .translated(0, -10)
            .adjusted(40, 60, -40, -40);
    };
    QImage screen;
    Through seen;
    auto screenShowsCamera = [&](bool expected) {
        return waitUntil([&] {
            screen = onScreen(window);
            seen = cameraThrough(screen, cameraOnScreen, pageOnScreen());
            return seen.holds() == expected;
        }, 20000);
    };

    // The opaque page hides the camera.
    load("yellow.html");
    EXPECT_TRUE(screenShowsCamera(false)) << "the yellow page on screen: " << seen.text() << " camera";

    // The next page draws no background: the camera shows through it, on screen and in the
    // snapshot, without the yellow or the words of the page before.
    load("clear.html");
    EXPECT_TRUE(screenShowsCamera(true)) << "the clear page on screen: " << seen.text() << " camera";
    qv::test::saveWindowPicture(window, "browser-see-through.png");
    seen = cameraThrough(takeSnapshot(), cameraSnapshot, pageInSnapshot());
    EXPECT_TRUE(seen.holds()) << "the clear page in the snapshot: " << seen.text() << " camera";

    // Background Removal takes an opaque page's background away: the camera again.
    load("opaque.html");
    EXPECT_TRUE(screenShowsCamera(false)) << "the opaque page: " << seen.text() << " camera";
    browser->setEnableRemoveBackground(true);
    ASSERT_TRUE(waitUntil([&] {
        return evaluate(page(), "getComputedStyle(document.body).backgroundColor").toString() == "rgba(0, 0, 0, 0)";
    }, 10000));
    EXPECT_TRUE(screenShowsCamera(true)) << "the page without its background on screen: " << seen.text() << " camera";
    seen = cameraThrough(takeSnapshot(), cameraSnapshot, pageInSnapshot());
    EXPECT_TRUE(seen.holds()) << "the page without its background in the snapshot: " << seen.text() << " camera";
}

// A snapshot shows the browser's page in the colours the screen shows it in, whichever of
// Background Removal and Invert Color are on: a page the screen shows inverted is never inverted
// a second time in the snapshot.
TEST_F(BrowserOverCamera, ASnapshotShowsThePageInTheColoursOfTheScreen) {
    // A square of a link's blue, drawn by a border (Background Removal keeps borders).
    writePage(site.filePath("square.html"), "<html><body style='margin:0;background:white'>"
                                            "<div style='position:absolute;left:80px;top:80px;width:0;height:0;"
                                            "border:100px solid rgb(0,0,169)'></div></body></html>");
    openBrowser();
    load("square.html");
    const QPoint inSquare(180, 180);
    struct Case {
        bool removal, invert;
        bool screenInverted;  // the page's filter: on with Background Removal and Invert Color
    };
    // In this order each step changes one switch, as the teacher does.
    const Case cases[] = {
        {false, false, false},
        {true, false, false},
        {true, true, true},
        {false, true, false},  // off: the page loads again without any filter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "removal " << c.removal << ", invert " << c.invert);
        browser->setEnableRemoveBackground(c.removal);
        browser->setInverted(c.invert);
        // The panel may be a little see-through: blue over the camera, or yellow once inverted.
        auto looksInverted = [](QColor colour) { return colour.red() > colour.blue() + 80; };
        auto looksBlue = [](QColor colour) { return colour.blue() > colour.red() + 60; };
        QColor shown;
        ASSERT_TRUE(waitUntil([&] {
            shown = onScreen(window).pixelColor(onScreenAt(inSquare));
            return c.screenInverted ? looksInverted(shown) : looksBlue(shown);
        }, 20000)) << "on screen: " << shown.name().toStdString();
        if (c.screenInverted) qv::test::saveWindowPicture(window, "browser-snapshot-inverted-screen.png");
        const QImage snapshot = takeSnapshot();
        ASSERT_FALSE(snapshot.isNull());
        const QColor saved = snapshot.pixelColor(inSnapshotAt(inSquare));
        EXPECT_TRUE(near(saved, shown)) << "on screen " << shown.name().toStdString() << ", in the snapshot "
                                        << saved.name().toStdString();
    }
}
