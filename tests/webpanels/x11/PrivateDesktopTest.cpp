// The tests' private displays: a display is taken only once the Xvfb started for it answers on it,
// and openbox only starts there. An Xvfb that names a display and ends, or that names one another
// server holds, is replaced by a new one (a stand-in for Xvfb, first on PATH, does either once).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

#include "support/PrivateDesktop.h"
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
