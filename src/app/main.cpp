#include <QApplication>
#include <QSettings>
#include <QStyleFactory>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/AppDelegate.h"
#include "helpers/NiceButtonStyle.h"
#include "state/AppState.h"
#include "util/BuildInfo.h"
#include "util/Memory.h"
#include "util/Print.h"
#include "webpanels/AppScheme.h"
#include "webpanels/WebRendering.h"

int main(int argc, char** argv) {
    qv::util::capAllocatorArenas();  // before any thread starts
    qv::app::setApplicationId(QStringLiteral(QV_APP_ID));
    // The program's pages are served from a scheme of their own, known before the application starts.
    qv::webpanels::registerAppScheme();
    // Web views drawn in software keep the window a plain raster window: a camera frame repaints
    // only the camera, and the window is never created anew (which would forget full screen).
    qv::webpanels::prepareWebRendering();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QApplication::setApplicationName(QStringLiteral(QV_SETTINGS_NAME));
    QApplication::setApplicationVersion(QString::fromUtf8(qv::util::build::shortVersion));
    QApplication::setStyle(new qv::app::NoFocusRingStyle(QStyleFactory::create(QStringLiteral("Fusion"))));

    int status = 0;
    {
        qv::app::AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        status = app.exec();
        delegate.applicationWillTerminate();
    }
    // The application waits for every worker of the shared pool as it ends, without limit. One held
    // longer than this (a write to a stalled disk, say) is left to end with the process instead:
    // what it leaves half made is cleaned at the next start.
    constexpr int quitWaitMs = 10000;
    if (!QThreadPool::globalInstance()->waitForDone(quitWaitMs)) {
        qv::util::printLine(std::string("A worker is still busy; the program ends without it."));
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
