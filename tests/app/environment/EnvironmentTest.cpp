// Adding a variable to the environment moves it: a thread that reads the environment meanwhile (a
// camera's pipeline does as it starts) reads memory that is gone. So once the program's threads
// run, nothing adds to it: what the web engine sets as it starts is there before them.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QTest>
#include <QWidget>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app/ContentView.h"
#include "capture/CameraController.h"
#include "state/AppState.h"
#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "support/ContentWindow.h"
#include "support/QtWait.h"

namespace {

std::atomic<bool> watching{false};
std::mutex addedMutex;
std::vector<std::string> added;  // the variables added while watching

}  // namespace

// Every library's setenv comes here first (Qt's qputenv among them).
extern "C" int setenv(const char* name, const char* value, int overwrite) {
    using Real = int (*)(const char*, const char*, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "setenv"));
    if (watching && name && !std::getenv(name)) {
        const std::lock_guard lock(addedMutex);
        added.emplace_back(name);
    }
    return real(name, value, overwrite);
}

TEST(ProgramEnvironment, NothingIsAddedOnceTheWindowsThreadsRun) {
    qv::test::TemporaryFolders temp;
    ASSERT_TRUE(temp.makeAndSet());
    if (qEnvironmentVariableIsEmpty("QUORVANE_SYNTHETIC_DEVICES"))
        qputenv("QUORVANE_SYNTHETIC_DEVICES", QV_TEST_FIXTURES_DIR "/synthetic-devices.json");
    bool pageLoaded = false;
    QObject observer;
    qv::app::NotificationCenter::defaultCenter().addObserver(
        &observer, qv::app::notification::showLoadingMarrowPanel,
        [&](const qv::app::Notification& n) { pageLoaded = !n.userInfo.value("show").toBool(); });
    watching = true;
    {
        QWidget window;
        qv::test::showContentWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The camera runs and the board's page has come (or failed: no outside host answers here).
        ASSERT_TRUE(qv::test::waitUntil(
            [] { return qv::app::sharedCameraController && qv::app::sharedCameraController->isSessionRunning(); }, 30000));
        ASSERT_TRUE(qv::test::waitUntil([&] { return pageLoaded; }, 60000));
    }
    watching = false;
    const std::lock_guard lock(addedMutex);
    std::string names;
    for (const std::string& name : added) names += name + " ";
    EXPECT_TRUE(added.empty()) << "added to the environment while the window's threads ran: " << names;
}
