// The tests' private displays: a display is taken only once the Xvfb started for it answers on it,
// and openbox only starts there. An Xvfb that names a display and ends, or that names one another
// server holds, is replaced by a new one (a stand-in for Xvfb, first on PATH, does either once). A
// program in a network of its own reaches the display, also once an X server of another network
// took its number.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/OwnNetwork.h"
#include "support/PrivateDesktop.h"
#include "support/QtWait.h"
#include "support/ScopedEnv.h"

TEST(PrivateDesktop, ADisplayIsTakenOnlyOnceTheServerStartedForItAnswersThere) {
    const std::string shared = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ASSERT_FALSE(shared.empty()) << "the tests' own display is needed as another server's";
    const struct {
        const char* name;
        const char* firstStart;  // what the stand-in does in place of the first Xvfb
    } cases[] = {
        {"names a display and ends", "echo 4242 >&\"$fd\"; exit 1"},
        {"names a display another server holds", "echo \"${OTHER#:}\" >&\"$fd\"; exec sleep 600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir bin;
        const QString xvfb = QDir(bin.path()).filePath("Xvfb");
        QFile script(xvfb);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QByteArray("#!/bin/sh\n"
                                "fd=$2\n"  // -displayfd N
                                "if [ ! -e \"$0.started\" ]; then touch \"$0.started\"; ") +
                     c.firstStart + "; fi\nexec /usr/bin/Xvfb \"$@\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const qv::test::ScopedEnv path("PATH", bin.path().toUtf8() + ":" + qgetenv("PATH"));
        const qv::test::ScopedEnv other("OTHER", QByteArray::fromStdString(shared));

        const qv::test::PrivateDesktop desktop({"800x600", true, true, /*exportDisplay=*/false});
        EXPECT_TRUE(QFile::exists(xvfb + ".started")) << "the stand-in never ran";
        EXPECT_TRUE(desktop.ok()) << "no display with a window manager after the stand-in";
        EXPECT_NE(desktop.display(), shared);
        EXPECT_NE(desktop.display(), ":4242");
    }
}

// An X server started in another network namespace (a run under `unshare -n`) sees a display's
// number free, since the abstract socket lives in each network's own space: it removes the
// display's socket file and puts its own there. A program in a network of its own, which reaches
// displays only through those files, still reaches the desktop's own server through the folder the
// desktop keeps.
TEST(PrivateDesktop, AProgramInANetworkOfItsOwnReachesItAlsoWhenAnotherNetworksServerTakesItsNumber) {
    if (!qv::test::ownNetworkAllowed()) GTEST_SKIP() << "this machine gives no network of its own";
    const qv::test::PrivateDesktop desktop(
        {"800x600", true, /*windowManager=*/false, /*exportDisplay=*/false});
    ASSERT_TRUE(desktop.ok());
    ASSERT_FALSE(desktop.socketFolder().empty());
    const std::string socket = "/tmp/.X11-unix/X" + desktop.display().substr(1);
    struct stat own {};
    ASSERT_EQ(::stat(socket.c_str(), &own), 0);

    const qv::test::ownnetwork::Maps maps;
    QProcess other;
    other.setChildProcessModifier([maps] {
        if (!qv::test::enterOwnNetwork(maps)) ::_exit(126);
    });
    // On the desktop's number, with no lock file, as an Xvfb that picks its number (-displayfd)
    // keeps none.
    other.start("Xvfb", {QString::fromStdString(desktop.display()), "-screen", "0", "640x480x24", "-nolisten",
                         "tcp", "-nolock"});
    ASSERT_TRUE(other.waitForStarted());
    ASSERT_TRUE(qv::test::waitUntil(
        [&] {
            struct stat now {};
            return ::stat(socket.c_str(), &now) == 0 && now.st_ino != own.st_ino;
        },
        60000))
        << "the other network's server never put its socket in place of the desktop's";

    // The screen a client in a network of its own meets on the display, with the desktop's folder
    // in place of /tmp/.X11-unix or without it.
    const auto screenMet = [&](bool throughTheFolder) {
        const std::string folder = throughTheFolder ? desktop.socketFolder() : std::string();
        QProcess client;
        client.setChildProcessModifier([maps, folder] {
            if (!qv::test::enterOwnNetwork(maps) || !qv::test::showDisplaySockets(folder.c_str()))
                ::_exit(126);
        });
        client.start("xdpyinfo", {"-display", QString::fromStdString(desktop.display())});
        client.waitForFinished(30000);
        static const QRegularExpression dimensions("dimensions:\\s+(\\d+x\\d+)");
        return dimensions.match(QString::fromLocal8Bit(client.readAllStandardOutput()))
            .captured(1)
            .toStdString();
    };
    EXPECT_EQ(screenMet(false), "640x480")
        << "the other network's server was not met through the socket file";
    EXPECT_EQ(screenMet(true), "800x600");
    other.terminate();
    other.waitForFinished(10000);
}
