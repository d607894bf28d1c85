// The library's saves and the installer download on a full disk (see FullDiskLibraryProbe): each
// names the system's cause, keeps the file it was to replace as it was, leaves no empty or cut
// file, and the same work succeeds once there is room.
#include "ProbeReport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

TEST(FullDisk, LibrarySavesAndTheInstallerDownloadNameTheCauseAndLeaveNothingCut) {
    QTemporaryDir disk, outside;
    ASSERT_TRUE(disk.isValid() && outside.isValid());
    const qv::test::ProbeReport probe = qv::test::runFullDiskProbe(QStringLiteral(QV_FULL_DISK_LIBRARY_PROBE), {disk.path(), outside.path()}, 300000);
    const QByteArray& output = probe.output;
    if (probe.ended && probe.exitCode == 77) GTEST_SKIP() << output.trimmed().toStdString();
    ASSERT_TRUE(probe.ended) << output.toStdString();
    ASSERT_EQ(probe.exitCode, 0) << output.toStdString();
    const QMap<QString, QJsonObject>& reported = probe.cases;
    const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));
    const struct {
        const char* name;
        const char* earlier;  // "kept", or "none" where there is no earlier file
        const char* says;     // what the failure says beside the cause
    } cases[] = {
        {"installer download", "none", "Quorvane/Quorvane-2.deb cannot be written: "},
        {"gif export", "kept", "The GIF could not be finished: "},
        {"template copies", "none", " cannot be written: "},
        {"favourite marks", "kept", "The favourites could not be saved: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(reported.contains(c.name)) << output.toStdString();
        const QJsonObject r = reported.value(c.name);
        const QString error = r.value("error").toString();
        EXPECT_TRUE(error.contains(c.says) && error.endsWith(noSpace)) << "reported: \"" << error.toStdString() << "\"";
        EXPECT_EQ(r.value("earlier").toString(), c.earlier);
        EXPECT_EQ(r.value("left").toArray(), QJsonArray()) << QJsonDocument(r).toJson().toStdString();
        EXPECT_EQ(r.value("with room").toString().toStdString(), "");
    }
}
