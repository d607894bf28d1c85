// The library's saves and the installer download on a full disk (see FullDiskLibraryProbe): each
// names the system's cause, keeps the file it was to replace as it was, leaves no empty or cut
// file, and the same work succeeds once there is room.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

TEST(FullDisk, LibrarySavesAndTheInstallerDownloadNameTheCauseAndLeaveNothingCut) {
    QTemporaryDir disk, outside;
    ASSERT_TRUE(disk.isValid() && outside.isValid());
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QStringLiteral(QV_FULL_DISK_LIBRARY_PROBE), {disk.path(), outside.path()});
    ASSERT_TRUE(probe.waitForFinished(300000));
    const QByteArray output = probe.readAllStandardOutput();
    if (probe.exitCode() == 77) GTEST_SKIP() << output.trimmed().toStdString();
    ASSERT_EQ(probe.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(probe.exitCode(), 0) << output.toStdString();

    QMap<QString, QJsonObject> reported;
    for (const QByteArray& line : output.split('\n'))
        if (line.startsWith('{')) {
            const QJsonObject c = QJsonDocument::fromJson(line).object();
            reported.insert(c.value("case").toString(), c);
        }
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
