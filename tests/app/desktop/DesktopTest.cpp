// The real program under a real window manager: every launch opens full screen as the window
// manager sees it (_NET_WM_STATE and the window's place), leaving full screen returns to the normal
// frame, the folder panel comes up in front of the window with the keyboard (also when the stored
// folder no longer works, in both editions) and stays there, and the desktop's keys quit and toggle
// full screen whatever has the focus. A start of either edition removes what a killed run recorded
// and left in the library, and nothing else there. Whatever answers on the program's port 9080 is
// the program the test started, also while another program holds that port on the machine.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/desktop/Desktop.h"
#include "support/EntriesToldApart.h"
#include "support/KilledImport.h"
#include "support/OwnNetwork.h"
#include "support/ScopedEnv.h"

using qv::test::Desktop;
using qv::test::eventually;
using qv::test::Launch;

namespace {

constexpr const char* kFullScreen = "_NET_WM_STATE_FULLSCREEN";
const QRect kFirstFrame(320, 140, 1280, 800);  // 1280 x 800 centred on 1920 x 1080

// Each edition keeps its settings in a file of its own name.
QString settingsPath(const QString& configHome, const QString& edition = "quorvane") {
    return configHome + "/Quorvane/" + edition + ".json";
}

QJsonObject readSettings(const QString& configHome, const QString& edition = "quorvane") {
    QFile f(settingsPath(configHome, edition));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// The stored save folder, as the program keeps its bookmark data.
void storeFolderData(const QString& configHome, const QByteArray& data, const QString& edition = "quorvane") {
    QDir().mkpath(configHome + "/Quorvane");
    QJsonObject s = readSettings(configHome, edition);
    s["bookmark_folder"] = QJsonObject{{"base64", QString::fromLatin1(data.toBase64())}};
    QFile f(settingsPath(configHome, edition));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(s).toJson());
}

void storeFolder(const QString& configHome, const QString& folder) { storeFolderData(configHome, folder.toUtf8()); }

std::optional<QRect> savedFrame(const QString& configHome, const QString& edition = "quorvane") {
    const QStringList v = readSettings(configHome, edition).value("window_frame Quorvane").toString().split(' ');
    if (v.size() != 4) return std::nullopt;
    return QRect(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt());
}

// Both editions: the program, and its settings' name.
const struct {
    const char* name;
    const char* program;
    const char* settings;
} kEditions[] = {{"Vemo", QV_PROGRAM, "quorvane"}, {"Wendle", QV_PROGRAM_WENDLE, "quorvane-wendle"}};

bool isFullScreen(const Desktop& d, const QString& w) {
    const auto g = d.geometry(w);
    return d.wmState(w).contains(kFullScreen) && g && *g == QRect(QPoint(0, 0), d.size());
}

// Out of full screen at the normal frame (the window manager may shift it by its decorations).
bool isNormalAt(const Desktop& d, const QString& w, const QRect& frame) {
    const auto g = d.geometry(w);
    return !d.wmState(w).contains(kFullScreen) && g && g->size() == frame.size() &&
           (g->topLeft() - frame.topLeft()).manhattanLength() <= 48;
}

std::string describe(const Desktop& d, const QString& w) {
    const auto g = d.geometry(w);
    return ("state [" + d.wmState(w).join(' ') + "] frame " +
            (g ? QString("%1,%2 %3x%4").arg(g->x()).arg(g->y()).arg(g->width()).arg(g->height()) : QString("none")))
        .toStdString();
}

// Why a launch shows no main window: whether the program still runs or how it ended, and what it
// printed (of its standard error, the end).
std::string noWindow(Launch& launch) {
    const bool runs = launch.running();
    const QProcess& p = launch.process();
    return std::string("no main window; the program ") +
           (runs                                    ? std::string("still runs")
            : p.exitStatus() == QProcess::CrashExit ? std::string("crashed")
                                                    : "ended with status " + std::to_string(p.exitCode())) +
           " and printed:\n" + launch.output().toStdString() + "\nand on its standard error:\n" +
           launch.errors().right(4000).toStdString();
}

// The windows shown on the desktop, by id and name.
std::string shownWindows(const Desktop& d) {
    QStringList shown;
    for (const QString& id : d.tool("xdotool", {"search", "--onlyvisible", "--name", "."}).split('\n', Qt::SkipEmptyParts))
        shown << id + " \"" + d.tool("xdotool", {"getwindowname", id}) + "\"";
    return shown.join(", ").toStdString();
}

// Keys as the teacher types them, into the focused window.
void keys(const Desktop& d, const QString& w, const QString& combination) {
    d.tool("xdotool", {"windowfocus", "--sync", w});
    d.tool("xdotool", {"key", "--clearmodifiers", combination});
}

}  // namespace

TEST(FullScreenOnTheDesktop, TwentyLaunchesOpenFullScreenAndQuittingKeepsTheNormalFrame) {
    Desktop desktop;
    ASSERT_TRUE(desktop.ready()) << "no virtual desktop with a window manager";
    QTemporaryDir config, folder;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("launch " + std::to_string(i + 1));
        // The first launch has no folder yet; the others find the one stored.
        if (i == 1) storeFolder(config.path(), folder.path());
        Launch launch(desktop, config.path());
        ASSERT_TRUE(launch.started());
        const auto w = launch.waitForWindow();
        ASSERT_TRUE(w) << noWindow(launch);
        if (i > 0) {
            std::string why;
            EXPECT_TRUE(launch.serverIsItsOwn(&why)) << why;
        }
        EXPECT_TRUE(eventually([&] { return isFullScreen(desktop, *w); }, 30000)) << describe(desktop, *w);
        // With no folder the program asks for one in a panel that takes the keyboard when it
        // comes (the window manager gives it at once, the program asks for it again once it sees
        // the panel shown, which on a busy machine can be seconds later). The teacher's Alt+F4
        // then closes the panel, and the program stays.
        if (i == 0) {
            std::optional<QString> panel;
            ASSERT_TRUE(eventually([&] {
                panel = desktop.findWindow("^Please choose a folder");
                return panel && desktop.activeWindow() == *panel;
            }, 30000)) << "the folder panel never opened with the keyboard; shown: " << shownWindows(desktop)
                       << "; the keyboard with " << desktop.activeWindow().toStdString();
            desktop.tool("xdotool", {"key", "--clearmodifiers", "alt+F4"});
            ASSERT_TRUE(eventually([&] { return !desktop.findWindow("^Please choose a folder"); }, 30000))
                << "Alt+F4 did not close the folder panel; shown: " << shownWindows(desktop);
            EXPECT_TRUE(launch.running()) << "closing the folder panel ended the program";
        }
        // Quit as the teacher does: the window manager's Alt+F4 (it closes the window), or Ctrl+Q.
        keys(desktop, *w, i % 2 ? "ctrl+q" : "alt+F4");
        ASSERT_TRUE(launch.waitForExit(30000)) << "the program did not end; shown: " << shownWindows(desktop)
                                               << "; the keyboard with " << desktop.activeWindow().toStdString()
                                               << ", the main window " << w->toStdString();
        EXPECT_EQ(launch.process().exitCode(), 0);
        // What is kept is the normal frame, never the full-screen one.
        EXPECT_EQ(savedFrame(config.path()), std::optional<QRect>(kFirstFrame));
        if (i > 0) {
            EXPECT_TRUE(readSettings(config.path()).contains("bookmark_folder"));
        }
    }
}

TEST(FullScreenOnTheDesktop, LeavingReturnsToTheNormalFrameByF11AndEscWhereverTheFocusIs) {
    Desktop desktop;
    ASSERT_TRUE(desktop.ready()) << "no virtual desktop with a window manager";
    QTemporaryDir config, folder;
    storeFolder(config.path(), folder.path());
    Launch launch(desktop, config.path());
    const auto w = launch.waitForWindow();
    ASSERT_TRUE(w);
    std::string why;
    EXPECT_TRUE(launch.serverIsItsOwn(&why)) << why;
    ASSERT_TRUE(eventually([&] { return isFullScreen(desktop, *w); }, 30000)) << describe(desktop, *w);

    // F11 leaves full screen for the normal frame, and enters it again.
    keys(desktop, *w, "F11");
    EXPECT_TRUE(eventually([&] { return isNormalAt(desktop, *w, kFirstFrame); }, 15000)) << describe(desktop, *w);
    keys(desktop, *w, "F11");
    EXPECT_TRUE(eventually([&] { return isFullScreen(desktop, *w); }, 15000)) << describe(desktop, *w);

    // A click on the picture gives the whiteboard page the keyboard; Esc still leaves full screen.
    desktop.tool("xdotool", {"mousemove", "--sync", "900", "420", "click", "1"});
    QThread::msleep(500);
    keys(desktop, *w, "Escape");
    EXPECT_TRUE(eventually([&] { return isNormalAt(desktop, *w, kFirstFrame); }, 15000)) << describe(desktop, *w);
    // Esc out of full screen does nothing more: the F11 typed after it (keys are taken in order)
    // enters full screen, as it would not had Esc changed the window.
    keys(desktop, *w, "Escape");
    keys(desktop, *w, "F11");
    EXPECT_TRUE(eventually([&] { return isFullScreen(desktop, *w); }, 15000)) << describe(desktop, *w);
    keys(desktop, *w, "F11");
    EXPECT_TRUE(eventually([&] { return isNormalAt(desktop, *w, kFirstFrame); }, 15000)) << describe(desktop, *w);

    // A frame the teacher moved the window to is the one it returns to, and the one kept.
    desktop.tool("xdotool", {"windowmove", "--sync", *w, "200", "120"});
    ASSERT_TRUE(eventually([&] {
        const auto g = desktop.geometry(*w);
        return g && (g->topLeft() - QPoint(200, 120)).manhattanLength() <= 48;
    }, 15000)) << describe(desktop, *w);
    const QRect moved = *desktop.geometry(*w);
    keys(desktop, *w, "F11");
    EXPECT_TRUE(eventually([&] { return isFullScreen(desktop, *w); }, 15000)) << describe(desktop, *w);
    keys(desktop, *w, "F11");
    EXPECT_TRUE(eventually([&] { return isNormalAt(desktop, *w, moved); }, 15000)) << describe(desktop, *w);

    // Ctrl+Q, with the page still holding the keyboard, ends the program as closing it does.
    keys(desktop, *w, "ctrl+q");
    ASSERT_TRUE(launch.waitForExit(30000)) << "Ctrl+Q did not end the program";
    EXPECT_EQ(launch.process().exitCode(), 0);
    const auto saved = savedFrame(config.path());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), moved.size());
    EXPECT_LE((saved->topLeft() - moved.topLeft()).manhattanLength(), 48);
    EXPECT_TRUE(readSettings(config.path()).contains("bookmark_folder"));
}

// The window list (the bar's Browsers > Plenwick, clicked with the real pointer) takes the window
// out of full screen to maximised. From there F11 and Esc go in and out of full screen many times,
// and every time the window comes back maximised and wholly on the screen, the bar with it, and
// stays there; un-maximised by its title bar it takes its normal frame on the screen, and that
// normal frame (never a screen-sized one) is what is kept.
TEST(FullScreenOnTheDesktop, AfterTheWindowListEveryWayOutOfFullScreenLandsOnTheScreen) {
    // The screen the fault was met on; the first normal frame is 1280 x 800 centred on it.
    Desktop desktop({2560, 1440});
    ASSERT_TRUE(desktop.ready()) << "no virtual desktop with a window manager";
    const auto& wendle = kEditions[1];
    QTemporaryDir config, folder;
    storeFolderData(config.path(), folder.path().toUtf8(), wendle.settings);
    // With a camera: the bar offers Browsers once one runs.
    Launch launch(desktop, config.path(), wendle.program, QV_TEST_FIXTURES_DIR "/synthetic-devices.json");
    const auto w = launch.waitForWindow();
    ASSERT_TRUE(w) << noWindow(launch);
    ASSERT_TRUE(eventually([&] { return isFullScreen(desktop, *w); }, 30000)) << describe(desktop, *w);
    ASSERT_TRUE(eventually([&] { return launch.output().contains("Main Camera:"); }, 60000))
        << "no camera started:\n" << launch.output().toStdString();

    const QRect screen(QPoint(0, 0), desktop.size());
    const auto maximisedOnScreen = [&] {
        const QStringList state = desktop.wmState(*w);
        const auto g = desktop.geometry(*w);
        return !state.contains(kFullScreen) && state.contains("_NET_WM_STATE_MAXIMIZED_VERT") &&
               state.contains("_NET_WM_STATE_MAXIMIZED_HORZ") && g && screen.contains(*g) && g->width() == screen.width() &&
               g->height() > screen.height() - 100;
    };
    // Holds now and for a second on: nothing of the program's moves the window after the window
    // manager has placed it.
    const auto steadily = [&](const std::function<bool()>& condition) {
        if (!eventually(condition, 15000)) return false;
        for (int i = 0; i < 10; ++i) {
            QThread::msleep(100);
            if (!condition()) return false;
        }
        return true;
    };

    // The bar lies centred at the foot of the full-screen window: Browsers, then Plenwick in the
    // row that opens above it.
    const QPoint browsers(screen.center().x() - 110, screen.bottom() - 34);
    const QPoint plenwick(screen.center().x() - 150, screen.bottom() - 104);
    const auto click = [&](QPoint at) {
        desktop.tool("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    };
    click(browsers);
    ASSERT_TRUE(eventually([&] { return isFullScreen(desktop, *w); }, 5000)) << describe(desktop, *w);
    click(plenwick);
    ASSERT_TRUE(steadily(maximisedOnScreen))
        << "the window list (Browsers at " << browsers.x() << "," << browsers.y() << ", then Plenwick at " << plenwick.x()
        << "," << plenwick.y() << ") did not leave the window maximised on the screen: " << describe(desktop, *w);

    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        keys(desktop, *w, "F11");
        ASSERT_TRUE(eventually([&] { return isFullScreen(desktop, *w); }, 15000)) << describe(desktop, *w);
        keys(desktop, *w, round % 2 ? "F11" : "Escape");
        ASSERT_TRUE(steadily(maximisedOnScreen)) << describe(desktop, *w);
    }

    // openbox un-maximises a window on a double click on its title bar: the normal frame, on the
    // screen, never the maximised one.
    const QRect maximised = *desktop.geometry(*w);
    desktop.tool("xdotool", {"mousemove", "--sync", QString::number(maximised.center().x()),
                             QString::number(maximised.top() - 8), "click", "--repeat", "2", "--delay", "80", "1"});
    const auto normalOnScreen = [&] {
        const QStringList state = desktop.wmState(*w);
        const auto g = desktop.geometry(*w);
        return !state.contains(kFullScreen) && !state.contains("_NET_WM_STATE_MAXIMIZED_VERT") && g &&
               screen.contains(*g) && g->size() == QSize(1280, 800);
    };
    ASSERT_TRUE(steadily(normalOnScreen)) << "un-maximised: " << describe(desktop, *w);
    const QRect normal = *desktop.geometry(*w);
    keys(desktop, *w, "F11");
    ASSERT_TRUE(eventually([&] { return isFullScreen(desktop, *w); }, 15000)) << describe(desktop, *w);
    keys(desktop, *w, "F11");
    EXPECT_TRUE(steadily([&] { return normalOnScreen() && isNormalAt(desktop, *w, normal); })) << describe(desktop, *w);

    keys(desktop, *w, "ctrl+q");
    ASSERT_TRUE(launch.waitForExit(30000)) << "Ctrl+Q did not end the program";
    const auto saved = savedFrame(config.path(), wendle.settings);
    ASSERT_TRUE(saved) << "no frame kept";
    EXPECT_EQ(saved->size(), QSize(1280, 800));
    EXPECT_TRUE(screen.contains(*saved)) << saved->x() << "," << saved->y();
}

TEST(FullScreenOnTheDesktop, WithNoWindowManagerTheWindowStillCoversTheScreenAndLeavesIt) {
    // A bare X server: nobody acts on the full-screen state (nor keeps _NET_WM_STATE up to date),
    // so the window has to cover the screen by itself, and come back to its normal frame when full
    // screen is left. What counts is where the window is.
    Desktop desktop({1920, 1080}, Desktop::WindowManager::none);
    ASSERT_TRUE(desktop.ready()) << "no virtual display";
    QTemporaryDir config, folder;
    storeFolder(config.path(), folder.path());
    Launch launch(desktop, config.path());
    const auto w = launch.waitForWindow();
    ASSERT_TRUE(w);
    std::string why;
    EXPECT_TRUE(launch.serverIsItsOwn(&why)) << why;
    const auto at = [&](const QRect& frame) { return eventually([&] { return desktop.geometry(*w) == frame; }, 30000); };
    const QRect screen(QPoint(0, 0), desktop.size());
    EXPECT_TRUE(at(screen)) << describe(desktop, *w);
    keys(desktop, *w, "F11");
    EXPECT_TRUE(at(kFirstFrame)) << describe(desktop, *w);
    keys(desktop, *w, "F11");
    EXPECT_TRUE(at(screen)) << describe(desktop, *w);
    keys(desktop, *w, "ctrl+q");
    ASSERT_TRUE(launch.waitForExit(30000)) << "Ctrl+Q did not end the program";
    EXPECT_EQ(savedFrame(config.path()), std::optional<QRect>(kFirstFrame));
}

TEST(FolderPanelOnTheDesktop, StaysAboveTheFullScreenWindowAfterAClickOnThePicture) {
    Desktop desktop;
    ASSERT_TRUE(desktop.ready()) << "no virtual desktop with a window manager";
    QTemporaryDir config;
    Launch launch(desktop, config.path());
    const auto w = launch.waitForWindow();
    ASSERT_TRUE(w);
    ASSERT_TRUE(eventually([&] { return isFullScreen(desktop, *w); }, 30000)) << describe(desktop, *w);
    std::optional<QString> panel;
    ASSERT_TRUE(eventually([&] { return (panel = desktop.findWindow("^Please choose a folder")).has_value(); }, 30000))
        << "the folder panel never opened";
    const auto panelFrame = desktop.geometry(*panel);
    ASSERT_TRUE(panelFrame);

    // A click on the camera picture, away from the panel.
    const QPoint away = panelFrame->left() > 200 ? QPoint(100, 300) : QPoint(1800, 300);
    desktop.tool("xdotool", {"mousemove", "--sync", QString::number(away.x()), QString::number(away.y()), "click", "1"});
    QThread::msleep(1000);
    const QStringList order = desktop.stacking();
    EXPECT_TRUE(desktop.findWindow("^Please choose a folder").has_value()) << "the panel is gone";
    EXPECT_GT(order.indexOf(*panel), order.indexOf(*w)) << "the panel fell behind the window: " << order.join(' ').toStdString();
    EXPECT_TRUE(isFullScreen(desktop, *w)) << describe(desktop, *w);
}

TEST(FolderPanelOnTheDesktop, AStoredFolderThatNoLongerWorksIsAskedInFrontInBothEditions) {
    Desktop desktop;
    ASSERT_TRUE(desktop.ready()) << "no virtual desktop with a window manager";
    QByteArray deleted;
    {
        QTemporaryDir gone;
        deleted = gone.path().toUtf8();
    }
    const struct {
        const char* name;
        QByteArray data;
    } stored[] = {{"a folder since deleted", deleted}, {"data that cannot be read", QByteArray("\xff\xfe\x00q", 4)}};
    for (const auto& edition : kEditions) {
        for (const auto& value : stored) {
            SCOPED_TRACE(std::string(edition.name) + ", " + value.name);
            QTemporaryDir config;
            storeFolderData(config.path(), value.data, edition.settings);
            Launch launch(desktop, config.path(), edition.program);
            ASSERT_TRUE(launch.started());
            const auto w = launch.waitForWindow();
            ASSERT_TRUE(w) << noWindow(launch);
            std::optional<QString> panel;
            ASSERT_TRUE(eventually([&] { return (panel = desktop.findWindow("^Please choose a folder")).has_value(); }, 30000))
                << "the folder panel never opened";
            // Asked at once, and still in front, with the keyboard, over the full-screen window
            // 8 s after the launch and later.
            for (const qint64 at : {8000, 12000}) {
                QThread::msleep(std::max<qint64>(0, at - launch.sinceStart()));
                const QStringList order = desktop.stacking();
                EXPECT_TRUE(isFullScreen(desktop, *w)) << at << " ms: " << describe(desktop, *w);
                EXPECT_EQ(desktop.activeWindow().toStdString(), panel->toStdString())
                    << at << " ms: the folder panel has not the keyboard";
                EXPECT_EQ(order.value(order.size() - 1).toStdString(), panel->toStdString())
                    << at << " ms: the folder panel is not on top: " << order.join(' ').toStdString() << ", panel " << panel->toStdString();
                EXPECT_EQ(desktop.transientFor(*panel).toStdString(), w->toStdString())
                    << "the panel does not belong to the main window";
            }
            // scripts/screenshots keeps a picture of the screen as the teacher meets it.
            if (const QString dir = qEnvironmentVariable("QV_SCREENSHOT_DIR"); !dir.isEmpty() && value.data == deleted)
                desktop.tool("import", {"-window", "root",
                                        QDir(dir).filePath(QString("folder-question-%1.png").arg(edition.settings))});
            EXPECT_TRUE(launch.output().contains("Bookmark Access Fails: ")) << launch.output().toStdString();
            EXPECT_EQ(desktop.tool("xdotool", {"search", "--onlyvisible", "--name", "^Please choose a folder"}).split('\n').size(), 1)
                << "more than one folder panel";
        }
    }
}

// A start of either edition removes from "~library" what a killed run recorded and left there (a
// copy on its way in, the slides of a presentation being made) and nothing else: the teacher's
// files and folder that merely look like working files stay. Where the file system cannot tell what
// the killed run made from files made later under those names, it stays too, and is said.
TEST(LeftoversOnTheDesktop, LookAlikesInTheLibrarySurviveAStartOfEitherEdition) {
    Desktop desktop;
    ASSERT_TRUE(desktop.ready()) << "no virtual desktop with a window manager";
    const QStringList lookAlikes{".notes.ABC123.part", ".plan.copy-abc123.part",
                                 ".Lesson.slides-abc123/draft.txt", ".photo.png.copy-x9Y8z7.part",
                                 "photo.png"};
    for (const auto& edition : kEditions) {
        SCOPED_TRACE(edition.name);
        QTemporaryDir config, data, temp, save;
        const qv::test::ScopedEnv dataHome("XDG_DATA_HOME", data.path().toUtf8()),
            tmp("TMPDIR", temp.path().toUtf8());
        const QString library = save.filePath("Quorvane/~library");
        ASSERT_TRUE(QDir().mkpath(library));
        for (const QString& name : lookAlikes) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(library + "/" + name).path()));
            QFile f(library + "/" + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
            f.write("the teacher's");
        }
        // The program's own code, killed as it copied a picture and made slides.
        const QStringList killed = qv::test::leaveKilledImport(library);
        ASSERT_EQ(killed.size(), 2);
        const bool told = qv::test::entriesToldApartIn(
            QFile::encodeName(library).toStdString(), "checking that what a killed run left is removed",
            "checking that what a killed run left stays and is said");
        storeFolderData(config.path(), save.path().toUtf8(), edition.settings);

        Launch launch(desktop, config.path(), edition.program);
        ASSERT_TRUE(launch.started());
        ASSERT_TRUE(launch.waitForWindow()) << noWindow(launch);
        std::string why;
        EXPECT_TRUE(launch.serverIsItsOwn(&why)) << why;
        // Printed once each, after they went (or where they stay).
        const QString said = told ? "Removed what an interrupted run left behind: "
                                  : "Left in place, as nothing shows it is what an interrupted run left and "
                                    "not a file made later under its name: ";
        const auto saidOf = [&](const QString& path) {
            return launch.output().split('\n').filter(said + path).size();
        };
        EXPECT_TRUE(eventually([&] { return saidOf(killed[0]) == 1 && saidOf(killed[1]) == 1; }, 60000))
            << launch.output().toStdString();
        for (const QString& path : killed)
            EXPECT_EQ(QFileInfo::exists(path), !told)
                << path.toStdString() << "\nrecords: "
                << QDir(data.filePath("Quorvane/unfinished"))
                       .entryList(QDir::Files | QDir::Hidden)
                       .join(' ')
                       .toStdString()
                << "\nlibrary: "
                << QDir(library).entryList(QDir::AllEntries | QDir::Hidden).join(' ').toStdString();
        for (const QString& name : lookAlikes) {
            QFile f(library + "/" + name);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly) && f.readAll() == "the teacher's") << name.toStdString();
        }
    }
}

// The program's server is its own also while another program holds port 9080 on the machine (as
// a running copy of the program or another test run does): its pages then talk to the program
// that was started, never to that other one.
TEST(ServerOnTheDesktop, ThePortIsTheProgramsOwnWhileAnotherProgramHoldsItOnTheMachine) {
    if (!Launch::ownNetwork())
        GTEST_SKIP() << "this machine gives no network of its own; every launch with a folder proves who holds its port";
    Desktop desktop;
    ASSERT_TRUE(desktop.ready()) << "no virtual desktop with a window manager";
    // Held here, on the machine's own network (or already held by someone else: as good). Taken
    // as the server takes it: connections of an earlier user of the port that wait out their
    // TIME_WAIT do not stand in the way, while a listener still does.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    const int one = 1;
    ASSERT_EQ(::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9080);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool heldHere = ::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(holder, 4) == 0;
    EXPECT_TRUE(heldHere || !qv::test::listenersOnPort(::getpid(), 9080).empty());
    QTemporaryDir config, folder;
    storeFolder(config.path(), folder.path());
    Launch launch(desktop, config.path());
    ASSERT_TRUE(launch.waitForWindow()) << noWindow(launch);
    std::string why;
    EXPECT_TRUE(launch.serverIsItsOwn(&why)) << why;
    ::close(holder);
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
