// The whiteboard's native side without a web engine: navigation decisions, the script bridge's
// message dispatch, the script texts it sends, and the document camera's frame hand-over.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QObject>
#include <QRegularExpression>
#include <QTimer>

#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <map>
#include <thread>

#include "state/AppState.h"
#include "support/QtWait.h"
#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "state/Resources.h"
#include "webpanels/AppScheme.h"
#include "webpanels/BrowserBoardView.h"
#include "webpanels/CameraGestureTarget.h"
#include "webpanels/FakeCamera.h"
#include "webpanels/NavigationPolicy.h"
#include "webpanels/PickedTunnelWindows.h"
#include "webpanels/Resources.h"
#include "webpanels/ScriptCalls.h"
#include "webpanels/WebViewController.h"

using namespace qv::webpanels;
using qv::test::FakeCamera;
using qv::test::PanCall;

namespace {

// The body as the web channel delivers a script object: parsed JSON turned into variants.
QVariant body(const char* json) {
    // Wraps the JSON in brackets so that any top-level value parses as an array element, including
    // a bare number, text or null. Element 0 is then turned into the variant the controller would
    // receive. For example, "7" is parsed as "[7]" and yields a variant holding the double 7.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + json + "]", &error);
    // EXPECT rather than ASSERT: a literal that fails to parse marks the test failed, but the
    // function still returns whatever element 0 of the parsed array gives.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return document.array().at(0).toVariant();
}

// Records the notifications of the bus while it lives.
struct Posted {
    // Every observer below is registered with owner. seen keeps a copy of each notification of the
    // given names, in the order they arrive.
    QObject owner;
    std::vector<qv::app::Notification> seen;
    // One observer per name. Each lambda captures this and appends to seen, so a test can count
    // and inspect what was posted while this object lives.
    explicit Posted(std::initializer_list<const char*> names) {
        for (const char* name : names)
            qv::app::NotificationCenter::defaultCenter().addObserver(
                &owner, QString::fromLatin1(name), [this](const qv::app::Notification& n) { seen.push_back(n); });
    }
};

// A controller wired to a FakeCamera as its gesture target, and to an evaluator that records each
// script text instead of running it. Tests read the controller's replies from scripts, in the
// order they were sent.
struct Bridge {
    std::shared_ptr<FakeCamera> camera = std::make_shared<FakeCamera>();
    std::vector<QString> scripts;
    // Declared after camera and scripts, so both exist by the time the constructor hands them to
    // the controller. Members are built in declaration order.
    WebViewController controller;
    Bridge() {
        controller.setCameraGestureTarget(camera);
        controller.setScriptEvaluator([this](const QString& s) { scripts.push_back(s); });
    }
};

// An image filled with one colour, 64x48 unless a size is given. It serves both as a window's
// picture and as a document camera frame.
QImage solid(QColor colour, QSize size = {64, 48}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Anything that does not start with the JPEG data prefix gives a null image. That covers the empty
// argument of a "no picture" reply and the marker from pictureArgument, so a malformed reply shows
// up as isNull instead of a crash.
QImage decodeDataAddress(const QString& dataAddress) {
    const QString prefix = QStringLiteral("data:image/jpeg;base64,");
    if (!dataAddress.startsWith(prefix)) return {};
    // JPEG is lossy, so the tests compare channels against thresholds such as > 200 rather than
    // exact colours.
    return QImage::fromData(QByteArray::fromBase64(dataAddress.mid(prefix.size()).toLatin1()), "JPEG");
}

// The text argument of a reply "renderTunnelWindow(n, '...')".
QString pictureArgument(const QString& script) {
    // The pattern must match the whole text: the call name, a whole number that may be negative,
    // then one single-quoted argument with no quote inside it. Group 1 is that argument;
    // "renderTunnelWindow(-100, '')" yields the empty text.
    static const QRegularExpression call(QStringLiteral(R"(^renderTunnelWindow\(-?\d+, '([^']*)'\)$)"));
    const auto match = call.match(script);
    // A text that is not a reply yields a marker without the data prefix, so decoding it gives a
    // null image and the check fails visibly.
    return match.hasMatch() ? match.captured(1) : QStringLiteral("<not a reply>");
}

}  // namespace

// ---- Navigation ----------------------------------------------------------------------------------

TEST(NavigationPolicy, DecidesFromSchemeAndHostNotFromSubstrings) {
    // The page path that decideNavigation compares local file addresses against: the page itself
    // is allowed, other local files are handed on.
    const QString page = QStringLiteral("/opt/quorvane/resources/marrowpanel/index.html");
    struct Case {
        const char* url;
        NavigationDecision expected;
    };
    // Each address is decided on its parsed scheme and host. Plain http to localhost, in any case,
    // is allowed, as are https to the named host or its subdomain, and the page with a query or
    // fragment. Addresses where the wanted word sits only in a query, path, longer host or other
    // scheme are cancelled.
    const Case cases[] = {
        {"http://localhost:9080/files/@@tmp@@a.pdf", NavigationDecision::Allow},
        {"http://LOCALHOST/", NavigationDecision::Allow},
        {"https://quorvane.org/wendle/mac", NavigationDecision::Allow},
        {"https://board.quorvane.org/teacher?os=mac", NavigationDecision::Allow},
        {"file:///opt/quorvane/resources/marrowpanel/index.html", NavigationDecision::Allow},
        {"file:///opt/quorvane/resources/marrowpanel/index.html?mode=1#top", NavigationDecision::Allow},
        // A text search would have let these through.
        {"https://evil.example/?next=localhost", NavigationDecision::Cancel},
        {"https://localhost.evil.example/", NavigationDecision::Cancel},
        {"https://evilquorvane.org/", NavigationDecision::Cancel},
        {"https://quorvane.org.evil.example/", NavigationDecision::Cancel},
        {"https://evil.example/marrowpanel/index.html", NavigationDecision::Cancel},
        {"https://evil.example/file:///tmp/a.pdf", NavigationDecision::Cancel},
        {"data:text/html,localhost", NavigationDecision::Cancel},
        {"javascript:location='http://localhost/'", NavigationDecision::Cancel},
        {"ftp://localhost/", NavigationDecision::Cancel},
        {"", NavigationDecision::Cancel},
        // Local files other than the page are handed on, wherever "localhost" appears in them.
        {"file:///home/localhost/notes.pdf", NavigationDecision::OpenLocalFile},
        {"file:///tmp/marrowpanel/index.html", NavigationDecision::OpenLocalFile},
        {"file:///tmp/Report%20One.PDF", NavigationDecision::OpenLocalFile},
        {"file://localhost/tmp/a.pdf", NavigationDecision::OpenLocalFile},
        {"file://fileserver/share/a.pdf", NavigationDecision::Cancel},
    };
    // Each address is parsed from UTF-8, and a failing case prints the address it was decided for.
    for (const Case& c : cases)
        EXPECT_EQ(decideNavigation(QUrl(QString::fromUtf8(c.url)), page), c.expected) << c.url;
}

// The program's scheme names files of the resources folder and nothing outside it.
TEST(AppScheme, AddressesStayInsideTheResourcesFolder) {
    // canonicalFilePath is empty for a path that does not exist. Without this assert, the
    // comparisons below could pass on two empty strings.
    const QString page = whiteboardPagePath();
    ASSERT_FALSE(QFileInfo(page).canonicalFilePath().isEmpty()) << "resources are found";
    EXPECT_EQ(whiteboardPageUrl().toString(), QStringLiteral("quorvane://app/marrowpanel/index.html"));
    EXPECT_EQ(appOrigin(), QStringLiteral("quorvane://app"));
    // A scheme address maps to the canonical path of the file it names under the resources folder,
    // the same text QFileInfo gives for that file.
    EXPECT_EQ(appUrlFilePath(whiteboardPageUrl()), QFileInfo(page).canonicalFilePath());
    EXPECT_EQ(appUrlFilePath(QUrl(QStringLiteral("quorvane://app/marrowpanel/whiteboard.js"))),
              QFileInfo(qv::app::resourcePath(QStringLiteral("marrowpanel/whiteboard.js"))).canonicalFilePath());
    // Plain "..", percent-encoded dots in lower and upper case, another host, another scheme and a
    // file that does not exist all map to an empty path.
    for (const char* outside : {"quorvane://app/../../../../etc/passwd", "quorvane://app/%2e%2e/%2e%2e/etc/passwd",
                                "quorvane://app/marrowpanel/%2E%2E/%2E%2E/%2E%2E/etc/passwd", "quorvane://other/marrowpanel/index.html",
                                "file:///etc/passwd", "quorvane://app/missing.html"})
        EXPECT_EQ(appUrlFilePath(QUrl(QString::fromUtf8(outside))), QString()) << outside;

    // The page's scheme address is allowed with or without a query. Another file of the same
    // folder, or a path that climbs out, is cancelled.
    EXPECT_EQ(decideNavigation(whiteboardPageUrl(), page), NavigationDecision::Allow);
    QUrl withQuery = whiteboardPageUrl();
    withQuery.setQuery(QStringLiteral("mode=1"));
    EXPECT_EQ(decideNavigation(withQuery, page), NavigationDecision::Allow);
    EXPECT_EQ(decideNavigation(QUrl(QStringLiteral("quorvane://app/marrowpanel/whiteboard.js")), page), NavigationDecision::Cancel);
    EXPECT_EQ(decideNavigation(QUrl(QStringLiteral("quorvane://app/../etc/passwd")), page), NavigationDecision::Cancel);

    // The type is chosen from the extension regardless of its case: "b.JS" maps just as ".js"
    // would.
    const std::map<QString, QByteArray> types{{"a.html", "text/html"}, {"b.JS", "text/javascript"},   {"c.mjs", "text/javascript"},
                                              {"d.css", "text/css"},   {"e.pdf", "application/pdf"}, {"f.svg", "image/svg+xml"},
                                              {"g.wasm", "application/wasm"}};
    for (const auto& [name, type] : types) EXPECT_EQ(appSchemeContentType(name), type) << name.toStdString();
}

// decidePolicyForNavigation returns false for every address here, so the view itself never goes to
// them. A local PDF additionally posts OpenBrowser with its decoded path.
TEST(NavigationPolicy, LocalPdfOpensInTheBrowserAndOtherFilesAreIgnored) {
    Bridge bridge;
    Posted posted{qv::app::notification::OpenBrowser};

    // A local file that is not a PDF is refused and posts nothing.
    EXPECT_FALSE(bridge.controller.decidePolicyForNavigation(QUrl(QStringLiteral("file:///tmp/notes.txt"))));
    EXPECT_TRUE(posted.seen.empty());

    // The controller prints to standard output; the capture is compared exactly, quotes and line
    // breaks included.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(bridge.controller.decidePolicyForNavigation(QUrl(QStringLiteral("file:///tmp/Report%20One.PDF"))));
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(posted.seen.size(), 1u);
    EXPECT_EQ(posted.seen[0].userInfo.value("pdfMode"), QVariant(true));
    // "%20" is decoded to a space in the posted path, and the upper-case ".PDF" still counts as a
    // PDF.
    EXPECT_EQ(posted.seen[0].userInfo.value("pdfPath"), QVariant(QStringLiteral("/tmp/Report One.PDF")));
    EXPECT_EQ(printed, "\"Open File: file:///tmp/Report%20One.PDF\"\n\"It's a PDF! /tmp/Report One.PDF\"\n");

    // A PDF on a remote host is refused without a notification: the count stays at one.
    EXPECT_FALSE(bridge.controller.decidePolicyForNavigation(QUrl(QStringLiteral("https://evil.example/a.pdf"))));
    EXPECT_EQ(posted.seen.size(), 1u);
    // A NUL in the name ("%00", in the middle or before the extension) names no file there can
    // be: nothing opens, on the whiteboard and on the board over the browser alike.
    BrowserBoardViewController board;
    // Each NUL address is tried on both controllers, and both must refuse it.
    for (const char* address :
         {"file:///tmp/a%00.pdf", "file:///tmp/x%00/b.pdf", "file:///tmp/c.pdf%00.pdf"}) {
        EXPECT_FALSE(bridge.controller.decidePolicyForNavigation(QUrl(QString::fromLatin1(address))))
            << address;
        EXPECT_FALSE(board.decidePolicyForNavigation(QUrl(QString::fromLatin1(address)))) << address;
    }
    // Still one notification, the PDF's from above: none of the NUL addresses posted anything.
    EXPECT_EQ(posted.seen.size(), 1u);
}

// A failed load posts show=true with the failure text as the message. A finished load posts
// show=false with an empty message, in that order.
TEST(LoadingReports, ShowAndHideTheLoadingOverlay) {
    Bridge bridge;
    Posted posted{qv::app::notification::showLoadingMarrowPanel};
    testing::internal::CaptureStdout();
    bridge.controller.didFailNavigation(QStringLiteral("File not found"), QStringLiteral("Error Code=-6"), true);
    bridge.controller.didFinishNavigation();
    // The exact printed lines: the failure's label and error code, then the finish label.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\"didFail\"\nError Code=-6\n\"didFinish1\"\n");
    ASSERT_EQ(posted.seen.size(), 2u);
    EXPECT_EQ(posted.seen[0].userInfo.value("show"), QVariant(true));
    EXPECT_EQ(posted.seen[0].userInfo.value("message"), QVariant(QStringLiteral("File not found")));
    EXPECT_EQ(posted.seen[1].userInfo.value("show"), QVariant(false));
    EXPECT_EQ(posted.seen[1].userInfo.value("message"), QVariant(QString()));
}

// ---- Message dispatch ----------------------------------------------------------------------------

TEST(ScriptBridge, DispatchesGesturesToTheCamera) {
    // Each case sends its messages in order to one fresh bridge, then lists the exact pans and
    // zooms the camera must have recorded.
    struct Case {
        const char* name;
        std::vector<const char*> messages;
        std::vector<PanCall> pans;
        std::vector<double> zooms;
    };
    // The camera's current rotation, which every pan must carry as its fourth value.
    const double rotation = 90.0;
    // A pan needs numeric whole x and y, and a whole end, where 1 means released. A pinch zooms by
    // start scale times change scale, clamped to 0.5..10: start 1.5 then 2.0 gives 3.0, and 4
    // times 5 = 20 gives 10. A scale that is not positive, or that overflows a float, is ignored:
    // after a start of 1e308, a change of 2 still gives 2.0.
    const Case cases[] = {
        {"pan while moving", {R"({"type":"pan","x":12,"y":-7,"end":0})"}, {{false, 12, -7, rotation}}, {}},
        {"pan released", {R"({"type":"pan","x":3,"y":4,"end":1})"}, {{true, 3, 4, rotation}}, {}},
        {"end 2 is a move", {R"({"type":"pan","x":3,"y":4,"end":2})"}, {{false, 3, 4, rotation}}, {}},
        {"end -1 is a move", {R"({"type":"pan","x":0,"y":0,"end":-1})"}, {{false, 0, 0, rotation}}, {}},
        {"end 1.0 is whole", {R"({"type":"pan","x":5.0,"y":6,"end":1.0})"}, {{true, 5, 6, rotation}}, {}},
        {"fractional offset", {R"({"type":"pan","x":1.5,"y":6,"end":0})"}, {}, {}},
        {"fractional end", {R"({"type":"pan","x":1,"y":6,"end":0.5})"}, {}, {}},
        {"missing end", {R"({"type":"pan","x":1,"y":6})"}, {}, {}},
        {"offset as text", {R"({"type":"pan","x":"1","y":6,"end":0})"}, {}, {}},
        {"offset as boolean", {R"({"type":"pan","x":true,"y":6,"end":0})"}, {}, {}},
        {"pinch before any start", {R"({"type":"gesturechange","scale":2.0})"}, {}, {2.0}},
        {"pinch after start 1", {R"({"type":"gesturestart","scale":1.0})", R"({"type":"gesturechange","scale":2.0})"}, {}, {2.0}},
        {"pinch times start scale",
         {R"({"type":"gesturestart","scale":1.5})", R"({"type":"gesturechange","scale":2.0})",
          R"({"type":"gesturechange","scale":0.5})"},
         {},
         {3.0, 0.75}},
        // The zoom controls' range holds for the page's pinch too.
        {"lower limit", {R"({"type":"gesturechange","scale":0.1})"}, {}, {0.5}},
        {"upper limit", {R"({"type":"gesturestart","scale":4})", R"({"type":"gesturechange","scale":5})"}, {}, {10.0}},
        // Hostile pinches: scales a 32-bit float does not hold, zero and negative ones are ignored.
        {"a start scale beyond a float",
         {R"({"type":"gesturestart","scale":1e308})", R"({"type":"gesturechange","scale":2})"}, {}, {2.0}},
        {"a product beyond a float",
         {R"({"type":"gesturestart","scale":3e38})", R"({"type":"gesturechange","scale":3e38})",
          R"({"type":"gesturechange","scale":1e308})"},
         {},
         {}},
        {"zero and negative scales",
         {R"({"type":"gesturestart","scale":0})", R"({"type":"gesturestart","scale":-5})",
          R"({"type":"gesturechange","scale":0})", R"({"type":"gesturechange","scale":-5})",
          R"({"type":"gesturechange","scale":1.5})"},
         {},
         {1.5}},
        {"not a number from the page", {R"({"type":"gesturestart","scale":null})", R"({"type":"gesturechange","scale":null})"}, {}, {}},
        {"a pan beyond 2^53", {R"({"type":"pan","x":1e308,"y":0,"end":0})", R"({"type":"pan","x":0,"y":-1e300,"end":0})"}, {}, {}},
        {"a pan of 2^53 reaches the camera, which keeps its picture on screen",
         {R"({"type":"pan","x":9007199254740992,"y":0,"end":0})"}, {{false, 9007199254740992.0, 0, rotation}}, {}},
        {"start alone zooms nothing", {R"({"type":"gesturestart","scale":3})"}, {}, {}},
        {"scale as text", {R"({"type":"gesturechange","scale":"2"})"}, {}, {}},
        {"wheel", {R"({"type":"wheel","delta":-120})"}, {}, {}},
        {"tunnelKeydown", {R"({"type":"tunnelKeydown","windowNumber":5})"}, {}, {}},
        {"unknown type", {R"({"type":"zoom","scale":2})"}, {}, {}},
        {"type case matters", {R"({"type":"Pan","x":1,"y":1,"end":0})"}, {}, {}},
        {"no type", {R"({"x":1,"y":1,"end":0})"}, {}, {}},
        {"type not a text", {R"({"type":1,"x":1,"y":1,"end":0})"}, {}, {}},
        {"body is a text", {R"("pan")"}, {}, {}},
        {"body is a list", {R"([{"type":"pan","x":1,"y":1,"end":0}])"}, {}, {}},
        {"body is a number", {"7"}, {}, {}},
        {"body is null", {"null"}, {}, {}},
    };
    // A fresh bridge and recorder for each case, so a start scale from one case never carries into
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bridge bridge;
        bridge.camera->currentRotation = rotation;
        Posted posted{qv::app::notification::OpenDocCamera};
        // Every message of the case goes through handleMessage, the path the web channel's bodies
        // take.
        for (const char* message : c.messages) bridge.controller.handleMessage(body(message));
        EXPECT_EQ(bridge.camera->pans, c.pans);
        EXPECT_EQ(bridge.camera->zooms, c.zooms);
        // Gestures never answer the page or post OpenDocCamera, whatever the message.
        EXPECT_TRUE(bridge.scripts.empty());
        EXPECT_TRUE(posted.seen.empty());
    }
}

// Variants built natively can hold infinities and NaN, which JSON cannot carry. Each one must be
// refused in every numeric field.
TEST(ScriptBridge, GestureNumbersThatAreNotFiniteAreIgnoredHoweverTheyArrive) {
    // Variants made natively carry what JSON cannot: infinities and not-a-number.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Bridge bridge;
    // Each bad value is tried as the start scale, the change scale, and each of a pan's three
    // numbers.
    for (const double bad : {inf, -inf, nan}) {
        bridge.controller.handleMessage(QVariantMap{{"type", "gesturestart"}, {"scale", bad}});
        bridge.controller.handleMessage(QVariantMap{{"type", "gesturechange"}, {"scale", bad}});
        bridge.controller.handleMessage(QVariantMap{{"type", "pan"}, {"x", bad}, {"y", 1}, {"end", 0}});
        bridge.controller.handleMessage(QVariantMap{{"type", "pan"}, {"x", 1}, {"y", bad}, {"end", 0}});
        bridge.controller.handleMessage(QVariantMap{{"type", "pan"}, {"x", 1}, {"y", 1}, {"end", bad}});
    }
    EXPECT_TRUE(bridge.camera->pans.empty());
    EXPECT_TRUE(bridge.camera->zooms.empty());
    // The start scale is still 1: no non-finite start was stored.
    EXPECT_FLOAT_EQ(bridge.controller.gestureScale(), 1.0f);
    // A float variant is accepted like a double: the start of 1 times 2 gives a zoom of 2.0.
    bridge.controller.handleMessage(QVariantMap{{"type", "gesturechange"}, {"scale", 2.0f}});
    EXPECT_EQ(bridge.camera->zooms, std::vector<double>{2.0});
}

// With the camera marked absent, nothing is zoomed or panned, yet gesturestart still stores its
// scale of 2.5.
TEST(ScriptBridge, WithoutCameraGesturesDoNothingButTheStartScaleIsKept) {
    Bridge bridge;
    bridge.camera->present = false;
    bridge.controller.handleMessage(body(R"({"type":"pan","x":1,"y":2,"end":0})"));
    bridge.controller.handleMessage(body(R"({"type":"gesturestart","scale":2.5})"));
    bridge.controller.handleMessage(body(R"({"type":"gesturechange","scale":2})"));
    EXPECT_TRUE(bridge.camera->pans.empty());
    EXPECT_TRUE(bridge.camera->zooms.empty());
    EXPECT_FLOAT_EQ(bridge.controller.gestureScale(), 2.5f);

    // A controller with no gesture target at all. The only check is that both messages are handled
    // and the calls return.
    WebViewController unconnected;  // no target at all
    unconnected.handleMessage(body(R"({"type":"pan","x":1,"y":2,"end":1})"));
    unconnected.handleMessage(body(R"({"type":"gesturechange","scale":2})"));
}

// closeTunnel posts OpenDocCamera with type "close" only for the number -100, given as a whole
// number, 100.0 included. Any other number, a text or a missing number posts nothing.
TEST(ScriptBridge, CloseTunnelClosesOnlyTheDocumentCamera) {
    const struct {
        const char* message;
        bool closes;
    } cases[] = {
        {R"({"type":"closeTunnel","windowNumber":-100})", true},
        {R"({"type":"closeTunnel","windowNumber":-100.0})", true},
        {R"({"type":"closeTunnel","windowNumber":42})", false},
        {R"({"type":"closeTunnel","windowNumber":"-100"})", false},
        {R"({"type":"closeTunnel"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Bridge bridge;
        Posted posted{qv::app::notification::OpenDocCamera};
        bridge.controller.handleMessage(body(c.message));
        ASSERT_EQ(posted.seen.size(), c.closes ? 1u : 0u);
        if (c.closes) {
            EXPECT_EQ(posted.seen[0].userInfo, (QVariantMap{{"type", QStringLiteral("close")}}));
        }
        EXPECT_TRUE(bridge.camera->pans.empty());
    }
}

// ---- Picture replies -----------------------------------------------------------------------------

namespace {
// Window ids found in pictures return that image, and others return no picture. Positioning and
// control calls are recorded in order. controlTunnel reports WindowGone for any id with no
// picture.
struct FakeWindows : TunnelWindowSystem {
    std::map<std::uint32_t, QImage> pictures;
    std::vector<std::uint32_t> positioned;
    std::vector<std::pair<std::uint32_t, QRect>> controlled;
    std::vector<TunnelWindowEntry> listWindows() override { return {}; }
    std::optional<QImage> windowPicture(std::uint32_t id) override {
        auto it = pictures.find(id);
        if (it == pictures.end()) return std::nullopt;
        return it->second;
    }
    void positionTunnel(std::uint32_t id) override { positioned.push_back(id); }
    TunnelPlacement controlTunnel(std::uint32_t id, const QRect& r) override {
        controlled.emplace_back(id, r);
        return pictures.count(id) ? TunnelPlacement::Placed : TunnelPlacement::WindowGone;
    }
};
}  // namespace

// A render request is answered with a renderTunnelWindow script whose second argument is the
// picture as JPEG data, or empty when there is none.
TEST(ScriptBridge, RenderTunnelRepliesWithTheLatestPicture) {
    Bridge bridge;
    auto windows = std::make_shared<FakeWindows>();
    windows->pictures[7] = solid(Qt::blue);
    bridge.controller.setTunnelWindowSystem(windows);

    // With no camera frame published, the document camera's request is answered at once, with an
    // empty picture.
    qv::app::setDocCamSampleBuffer(nullptr);
    bridge.controller.handleMessage(body(R"({"type":"renderTunnel","windowNumber":-100})"));
    ASSERT_EQ(bridge.scripts.size(), 1u);
    EXPECT_EQ(bridge.scripts[0], QStringLiteral("renderTunnelWindow(-100, '')"));

    // A published 320x240 frame is sent at its own size; the check on green at its centre shows it
    // is that frame.
    qv::app::setDocCamSampleBuffer(std::make_shared<const QImage>(solid(Qt::green, {320, 240})));
    bridge.controller.handleMessage(body(R"({"type":"renderTunnel","windowNumber":-100})"));
    ASSERT_EQ(bridge.scripts.size(), 2u);
    const QImage frame = decodeDataAddress(pictureArgument(bridge.scripts[1]));
    ASSERT_FALSE(frame.isNull()) << bridge.scripts[1].left(80).toStdString();
    EXPECT_EQ(frame.size(), QSize(320, 240));
    EXPECT_GT(qGreen(frame.pixel(160, 120)), 200);

    // Replies for other windows come later, so waitUntil keeps the event loop turning until both
    // have arrived. Window 8 has no picture in the fake and is answered with an empty argument.
    bridge.controller.handleMessage(body(R"({"type":"renderTunnel","windowNumber":7})"));
    bridge.controller.handleMessage(body(R"({"type":"renderTunnel","windowNumber":8})"));  // no picture
    // Other programs' windows are pictured off the main thread: the replies follow.
    ASSERT_TRUE(qv::test::waitUntil([&] { return bridge.scripts.size() >= 4; }, 20000));
    ASSERT_EQ(bridge.scripts.size(), 4u);
    EXPECT_GT(qBlue(decodeDataAddress(pictureArgument(bridge.scripts[2])).pixel(10, 10)), 200);
    EXPECT_EQ(bridge.scripts[3], QStringLiteral("renderTunnelWindow(8, '')"));

    // No reply for numbers that name no window.
    bridge.controller.handleMessage(body(R"({"type":"renderTunnel","windowNumber":0})"));
    // Zero, negative numbers other than -100, and fractional numbers get no reply at all; the
    // count stays at four.
    bridge.controller.handleMessage(body(R"({"type":"renderTunnel","windowNumber":-5})"));
    bridge.controller.handleMessage(body(R"({"type":"renderTunnel","windowNumber":2.5})"));
    EXPECT_EQ(bridge.scripts.size(), 4u);

    // Moving windows: never the document camera; rectangles in whole points.
    bridge.controller.handleMessage(body(R"({"type":"positionTunnel","windowNumber":-100})"));
    // -100 is never positioned; only window 7 reaches positionTunnel.
    bridge.controller.handleMessage(body(R"({"type":"positionTunnel","windowNumber":7})"));
    // controlTunnel for -100 is ignored.
    bridge.controller.handleMessage(
        body(R"({"type":"controlTunnel","windowNumber":-100,"left":1,"top":2,"width":3,"height":4})"));
    // Fractional values are cut down to whole points: left 10.7 becomes 10 and width 300.2 becomes
    // 300, as the recorded rectangle shows.
    bridge.controller.handleMessage(
        body(R"({"type":"controlTunnel","windowNumber":7,"left":10.7,"top":20,"width":300.2,"height":150})"));
    // One field given as text drops the whole message; controlTunnel is never called for it.
    bridge.controller.handleMessage(body(R"({"type":"controlTunnel","windowNumber":7,"left":"10","top":20,"width":3,"height":1})"));
    EXPECT_EQ(windows->positioned, std::vector<std::uint32_t>{7});
    ASSERT_EQ(windows->controlled.size(), 1u);
    EXPECT_EQ(windows->controlled[0], std::make_pair(std::uint32_t{7}, QRect(10, 20, 300, 150)));
    // Clears the shared frame, so later tests start with no camera picture.
    qv::app::setDocCamSampleBuffer(nullptr);
}

namespace {
// Windows whose pictures take as long as the test wants: each call waits until it is let go (or
// five seconds have passed).
struct SlowWindows : TunnelWindowSystem {
    // The mutex guards open and asked. letGo wakes the waiting calls once open is set.
    std::mutex mutex;
    std::condition_variable letGo;
    bool open = false;
    std::vector<std::pair<std::uint32_t, QSize>> asked;  // each call: the window and the most allowed
    // inFlight counts the calls inside windowPictureWithin at this moment; mostInFlight keeps the
    // highest count seen.
    std::atomic<int> inFlight{0};
    std::atomic<int> mostInFlight{0};
    std::atomic<bool> calledOnMainThread{false};
    std::vector<TunnelWindowEntry> listWindows() override { return {}; }
    std::optional<QImage> windowPicture(std::uint32_t id) override { return windowPictureWithin(id, {}); }
    std::optional<QImage> windowPictureWithin(std::uint32_t id, const QSize& most) override {
        // Any call made on the application's thread is flagged, and the test expects none.
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) calledOnMainThread = true;
        const int now = ++inFlight;
        // Raises mostInFlight to now unless it is already higher. A failed compare_exchange_weak
        // reloads seen, and the loop retries until the stored peak is at least now.
        for (int seen = mostInFlight.load(); now > seen && !mostInFlight.compare_exchange_weak(seen, now);) {
        }
        {
            std::unique_lock lock(mutex);
            asked.emplace_back(id, most);
            // Blocks until open is set or five seconds pass. The timeout keeps a failing test from
            // hanging for good.
            letGo.wait_for(lock, std::chrono::seconds(5), [&] { return open; });
        }
        --inFlight;
        // After release, window 7 is pictured blue and any other window green.
        return solid(id == 7 ? Qt::blue : Qt::green);
    }
    void positionTunnel(std::uint32_t) override {}
    TunnelPlacement controlTunnel(std::uint32_t, const QRect&) override { return TunnelPlacement::Placed; }
    // Takes the lock because asked is appended to by worker threads.
    std::size_t askedCount() {
        std::lock_guard lock(mutex);
        return asked.size();
    }
};
}  // namespace

// A window whose picture takes long (a huge one, a busy X server) holds neither the main thread
// nor more than one picture at a time; requests that come meanwhile get fresh pictures in turn.
TEST(ScriptBridge, WindowPicturesAreTakenOffTheMainThreadOneAtATimeAtTheBoardsSize) {
    Bridge bridge;
    auto windows = std::make_shared<SlowWindows>();
    bridge.controller.setTunnelWindowSystem(windows);
    // Every picture is asked for at no more than 800x450; asked records the bound each call
    // received.
    bridge.controller.setPictureBound([] { return QSize(800, 450); });
    bridge.controller.renderTunnel(7);
    // The first request reaches the window system and blocks inside it.
    ASSERT_TRUE(qv::test::waitUntil([&] { return windows->askedCount() == 1; }, 5000));
    // Asked again, and for another window, while the first picture is being taken.
    bridge.controller.renderTunnel(7);
    bridge.controller.renderTunnel(8);
    bridge.controller.renderTunnel(7);
    bridge.controller.renderTunnel(8);
    // 100 ms of event processing gives any wrongly started work time to show. There must still be
    // one call, none of it on the main thread, and no reply yet.
    qv::test::spin(100);
    EXPECT_FALSE(windows->calledOnMainThread.load());
    EXPECT_TRUE(bridge.scripts.empty());
    EXPECT_EQ(windows->askedCount(), 1u);
    {
        std::lock_guard lock(windows->mutex);
        // open is set under the lock and then all waiters are woken; otherwise a call could miss
        // the change and sleep out its timeout.
        windows->open = true;
    }
    windows->letGo.notify_all();
    ASSERT_TRUE(qv::test::waitUntil([&] { return bridge.scripts.size() >= 3; }, 20000));
    qv::test::spin(100);
    // The first request, then each window once more with a picture taken after it was asked for.
    ASSERT_EQ(bridge.scripts.size(), 3u);
    const std::uint32_t order[] = {7, 7, 8};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(bridge.scripts[i].startsWith(QStringLiteral("renderTunnelWindow(%1, 'data:image/jpeg;base64,").arg(order[i])))
            << bridge.scripts[i].left(60).toStdString();
        EXPECT_EQ(windows->asked[i], std::make_pair(order[i], QSize(800, 450)));
    }
    // A peak of one call at a time proves the pictures were taken one after another.
    EXPECT_EQ(windows->mostInFlight.load(), 1);
}

// A window system that cannot scale its pictures has them scaled afterwards.
TEST(ScriptBridge, APictureLargerThanTheBoardIsSentAtTheBoardsSize) {
    // Picture scaled to the bound: 4000x3000 fits 800x450 at 450/3000 = 0.15, which makes 4000 x
    // 0.15 = 600 wide, so 600x450.
    Bridge bridge;
    auto windows = std::make_shared<FakeWindows>();
    windows->pictures[7] = solid(Qt::blue, {4000, 3000});
    bridge.controller.setTunnelWindowSystem(windows);
    bridge.controller.setPictureBound([] { return QSize(800, 450); });
    bridge.controller.renderTunnel(7);
    ASSERT_TRUE(qv::test::waitUntil([&] { return !bridge.scripts.empty(); }, 20000));
    const QImage picture = decodeDataAddress(pictureArgument(bridge.scripts[0]));
    EXPECT_EQ(picture.size(), QSize(600, 450));
    EXPECT_GT(qBlue(picture.pixel(300, 225)), 200);
}

// Frames are replaced on another thread while replies are built. Each reply must hold one whole
// frame, never parts of two.
TEST(ScriptBridge, DocumentCameraFrameIsReadWholeWhileTheCaptureThreadReplacesIt) {
    Bridge bridge;
    const QColor colours[] = {Qt::red, Qt::blue};
    qv::app::setDocCamSampleBuffer(std::make_shared<const QImage>(solid(colours[0])));
    std::atomic<bool> stop{false};
    // Publishes red and blue frames in turn for as long as the test keeps asking.
    std::thread capture([&] {
        // Each frame is new and complete before it is published, as the capture thread does.
        for (int i = 0; !stop.load(); ++i) qv::app::setDocCamSampleBuffer(std::make_shared<const QImage>(solid(colours[i % 2])));
    });
    // Document camera requests are answered synchronously, so all 200 replies exist when the loop
    // ends, with no waiting.
    for (int i = 0; i < 200; ++i) bridge.controller.renderTunnel(docCamWindowNumber);
    stop = true;
    capture.join();
    qv::app::setDocCamSampleBuffer(nullptr);

    ASSERT_EQ(bridge.scripts.size(), 200u);
    for (const QString& script : bridge.scripts) {
        const QImage frame = decodeDataAddress(pictureArgument(script));
        ASSERT_FALSE(frame.isNull());
        // One frame, one colour: the top-left and bottom-right corners agree.
        const QRgb first = frame.pixel(2, 2);
        const QRgb last = frame.pixel(frame.width() - 3, frame.height() - 3);
        EXPECT_LT(std::abs(qRed(first) - qRed(last)) + std::abs(qBlue(first) - qBlue(last)), 40);
    }
}

// ---- Script texts --------------------------------------------------------------------------------

TEST(ScriptCalls, PlainArgumentsKeepThePagesCallFormat) {
    // Arguments are numbers as given and texts in single quotes, separated by ", ".
    EXPECT_EQ(showTunnelWindowCall(-100, QString(), QStringLiteral("Document Camera")),
              QStringLiteral("showTunnelWindow(-100, '', 'Document Camera')"));
    EXPECT_EQ(showTunnelWindowCall(4711, QStringLiteral("data:image/jpeg;base64,/9j/4A+="), QStringLiteral("Notes - Editor")),
              QStringLiteral("showTunnelWindow(4711, 'data:image/jpeg;base64,/9j/4A+=', 'Notes - Editor')"));
    EXPECT_EQ(renderTunnelWindowCall(-100, QString()), QStringLiteral("renderTunnelWindow(-100, '')"));
    EXPECT_EQ(allowAnnotationCall(true), QStringLiteral("allowAnnotation(true)"));
    EXPECT_EQ(allowAnnotationCall(false), QStringLiteral("allowAnnotation(false)"));
}

// Names with quotes, backslashes, line breaks (U+2028 included), markup and non-ASCII characters
// each come out single-quoted, with only printable ASCII inside and no quote or '<'.
TEST(ScriptCalls, EveryTextIsAClosedAsciiLiteral) {
    const QString names[] = {
        QStringLiteral("it's"), QStringLiteral("a\\b"), QStringLiteral("line\nbreak\r\u2028"),
        QStringLiteral("</script><script>alert(1)</script>"), QStringLiteral("\"quoted\" & <b>"),
        QString::fromUtf8("Fen\xc3\xaatre \xf0\x9f\x98\x80"), QStringLiteral("%1 %2"),
    };
    for (const QString& name : names) {
        const QString literal = javaScriptStringLiteral(name);
        SCOPED_TRACE(literal.toStdString());
        ASSERT_GE(literal.size(), 2);
        EXPECT_TRUE(literal.startsWith('\'') && literal.endsWith('\''));
        const QString inner = literal.mid(1, literal.size() - 2);
        for (const QChar c : inner) {
            EXPECT_TRUE(c.unicode() >= 0x20 && c.unicode() < 0x7f);
            EXPECT_NE(c, QLatin1Char('\''));
            EXPECT_NE(c, QLatin1Char('<'));
        }
        // showTunnelWindowCall ends its call with the title in exactly the literal form, followed
        // by the closing parenthesis.
        EXPECT_TRUE(showTunnelWindowCall(1, QString(), name).endsWith(literal + ')'));
    }
}

// ---- Adapter to the camera controller ------------------------------------------------------------

namespace {
// A controller exposing its rotation as a data member. It records the pans and zooms the adapter
// forwards to it.
struct ControllerWithField {
    double rotation = 180.0;
    std::vector<PanCall> pans;
    std::vector<double> zooms;
    void panPreview(bool ended, double dx, double dy, double r) { pans.push_back({ended, dx, dy, r}); }
    void setZoom(double f) { zooms.push_back(f); }
};
// Hides the base's rotation field with a function returning 270, so the adapter's choice between
// field and function shows in the value it reads.
struct ControllerWithGetter : ControllerWithField {
    double rotation() const { return 270.0; }
};
}  // namespace

// The adapter asks its provider for the controller at each gesture. While the provider gives null,
// the pan is dropped; once it points at a controller, the pan carries that controller's rotation
// of 180.
TEST(CameraGestureAdapter, ReachesTheControllerPublishedAtTheTimeOfTheGesture) {
    ControllerWithField controller;
    ControllerWithField* published = nullptr;
    Bridge bridge;
    bridge.controller.setCameraGestureTarget(
        makeCameraGestureTarget<ControllerWithField>([&published] { return published; }));

    bridge.controller.handleMessage(body(R"({"type":"pan","x":1,"y":2,"end":0})"));
    EXPECT_TRUE(controller.pans.empty());
    published = &controller;
    bridge.controller.handleMessage(body(R"({"type":"pan","x":1,"y":2,"end":0})"));
    bridge.controller.handleMessage(body(R"({"type":"gesturechange","scale":2})"));
    EXPECT_EQ(controller.pans, (std::vector<PanCall>{{false, 1, 2, 180.0}}));
    EXPECT_EQ(controller.zooms, std::vector<double>{2.0});

    ControllerWithGetter withGetter;
    auto adapter = makeCameraGestureTarget<ControllerWithGetter>([&withGetter] { return &withGetter; });
    // The getter's 270 is read rather than the inherited field's 180.
    EXPECT_EQ(adapter->rotation(), 270.0);
}

// PickedTunnelWindows passes calls on to the fake only for windows that were picked. Others are
// answered with an empty picture and never positioned or controlled.
TEST(ScriptBridge, ThePageReachesOnlyWindowsThePresenterPicked) {
    Bridge bridge;
    auto windows = std::make_shared<FakeWindows>();
    windows->pictures[7] = solid(Qt::blue);
    windows->pictures[9] = solid(Qt::red);
    auto picked = std::make_shared<PickedTunnelWindows>(windows);
    bridge.controller.setTunnelWindowSystem(picked);
    // The whiteboard's place on the screen.
    bridge.controller.setViewToScreen([](const QRect& r) { return r.translated(1000, 500); });
    // Only window 7 is picked; window 9 has a picture in the fake but must not be reached.
    picked->pick(7);

    for (const char* message : {R"({"type":"renderTunnel","windowNumber":9})", R"({"type":"positionTunnel","windowNumber":9})",
                                R"({"type":"controlTunnel","windowNumber":9,"left":1,"top":2,"width":3,"height":4})"})
        bridge.controller.handleMessage(body(message));
    // Window 9: one reply with an empty picture; positionTunnel and controlTunnel never reach the
    // fake.
    ASSERT_TRUE(qv::test::waitUntil([&] { return !bridge.scripts.empty(); }, 20000));
    ASSERT_EQ(bridge.scripts.size(), 1u);
    EXPECT_EQ(bridge.scripts[0], QStringLiteral("renderTunnelWindow(9, '')"));
    EXPECT_TRUE(windows->positioned.empty());
    EXPECT_TRUE(windows->controlled.empty());

    // Window 7, picked: a blue picture, one positioning, and a controlled rectangle taken from
    // view to screen.
    bridge.controller.handleMessage(body(R"({"type":"renderTunnel","windowNumber":7})"));
    bridge.controller.handleMessage(body(R"({"type":"positionTunnel","windowNumber":7})"));
    bridge.controller.handleMessage(body(R"({"type":"controlTunnel","windowNumber":7,"left":1,"top":2,"width":3,"height":4})"));
    ASSERT_TRUE(qv::test::waitUntil([&] { return bridge.scripts.size() >= 2; }, 20000));
    ASSERT_EQ(bridge.scripts.size(), 2u);
    EXPECT_GT(qBlue(decodeDataAddress(pictureArgument(bridge.scripts[1])).pixel(10, 10)), 200);
    EXPECT_EQ(windows->positioned, std::vector<std::uint32_t>{7});
    ASSERT_EQ(windows->controlled.size(), 1u);
    // The rectangle is mapped through setViewToScreen: (1, 2) moved by (1000, 500) gives (1001,
    // 502), and the size 3x4 is kept.
    EXPECT_EQ(windows->controlled[0].second, QRect(1001, 502, 3, 4));
}

TEST(ScriptBridge, ControlTunnelForAWindowThatIsGoneAlertsOncePerMessage) {
    Bridge bridge;
    // Window 5 is picked but has no picture in the fake, so controlTunnel reports WindowGone for
    // it.
    auto windows = std::make_shared<FakeWindows>();  // window 5 has no picture: it is gone
    auto picked = std::make_shared<PickedTunnelWindows>(windows);
    picked->pick(5);
    bridge.controller.setTunnelWindowSystem(picked);
    QStringList alerts;
    QTimer watcher;
    // Every 30 ms the timer looks for an active modal message box. It records the box's
    // informative text and first button's text, then clicks that button, so each alert is closed
    // and the test goes on.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            alerts << box->informativeText() + QLatin1Char('|') + box->buttons().first()->text();
            box->buttons().first()->click();
        }
    });
    watcher.start(30);
    const char* control = R"({"type":"controlTunnel","windowNumber":5,"left":1,"top":2,"width":3,"height":4})";
    bridge.controller.handleMessage(body(control));
    bridge.controller.handleMessage(body(control));
    // A window that was never picked: nothing at all, no alert.
    bridge.controller.handleMessage(body(R"({"type":"controlTunnel","windowNumber":6,"left":1,"top":2,"width":3,"height":4})"));
    // Stopped before checking, so no later box is counted.
    watcher.stop();
    const QString expected =
        QStringLiteral("Original Window was minimized or closed, please choose another window in Plenwick.|OK");
    // One alert for each of the two messages about window 5, and none for window 6, which was
    // never picked.
    EXPECT_EQ(alerts, (QStringList{expected, expected}));
}
