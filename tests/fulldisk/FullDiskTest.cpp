// Saves on a full disk (see FullDiskProbe): each reports a failure that names its cause, keeps
// the file it was to replace as it was, and leaves nothing of its own behind.
#include "ProbeReport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

TEST(FullDisk, EverySaveFailsNamingTheCauseAndKeepsTheEarlierFile) {
    QTemporaryDir disk, outside;
    ASSERT_TRUE(disk.isValid() && outside.isValid());
    // An import's source, larger than the whole disk.
    const QString source = outside.filePath("lesson.pdf");
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(512 * 1024, 'p'));
    }
    const qv::test::ProbeReport probe = qv::test::runFullDiskProbe(QStringLiteral(QV_FULL_DISK_PROBE), {disk.path(), source}, 300000);
    const QByteArray& output = probe.output;
    if (probe.ended && probe.exitCode == 77) GTEST_SKIP() << output.trimmed().toStdString();
    ASSERT_TRUE(probe.ended) << output.toStdString();
    ASSERT_EQ(probe.exitCode, 0) << output.toStdString();
    const QMap<QString, QJsonObject>& reported = probe.cases;
    const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));
    const struct {
        const char* name;
        const char* earlier;  // "kept", "changed" where the save succeeds, "none" for no earlier file
        QString cause;        // what the failure names; empty: the save succeeds
    } cases[] = {
        {"bookmarks", "kept", noSpace},
        {"favourites", "kept", noSpace},
        {"pieces", "kept", noSpace},
        {"import", "none", noSpace},
        {"snapshot", "none", noSpace},
        {"settings", "kept", noSpace},
        {"movie", "none", noSpace},
        // A print into a file: the PDF writer does not say its writes failed; the print does.
        {"print", "kept", noSpace},
        // With room, the same print replaces the earlier file with a whole PDF.
        {"print with room", "changed", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(reported.contains(c.name)) << output.toStdString();
        const QJsonObject r = reported.value(c.name);
        const QString error = r.value("error").toString();
        if (c.cause.isEmpty())
            EXPECT_EQ(error.toStdString(), "");
        else
            EXPECT_TRUE(error.contains(c.cause)) << "reported: \"" << error.toStdString() << "\"";
        EXPECT_EQ(r.value("earlier").toString(), c.earlier);
        EXPECT_EQ(r.value("left").toArray(), QJsonArray()) << QJsonDocument(r).toJson().toStdString();
    }
}

// Recordings on a full disk (see FullDiskRecordingProbe), camera movies and screen recordings, at
// their start and when the disk fills while they run: the window names the system's cause through
// the save folder's check, as a snapshot does, and no empty or cut movie is left; what was
// recorded before the disk filled is kept as a whole movie.
TEST(FullDisk, RecordingsNameTheCauseAndLeaveNoEmptyOrCutMovie) {
    QTemporaryDir disk;
    ASSERT_TRUE(disk.isValid());
    const qv::test::ProbeReport probe = qv::test::runFullDiskProbe(QStringLiteral(QV_FULL_DISK_RECORDING_PROBE), {disk.path()}, 600000);
    const QByteArray& output = probe.output;
    if (probe.ended && probe.exitCode == 77) GTEST_SKIP() << output.trimmed().toStdString();
    ASSERT_TRUE(probe.ended) << output.toStdString();
    ASSERT_EQ(probe.exitCode, 0) << output.toStdString();
    const QMap<QString, QJsonObject>& reported = probe.cases;
    const QString cause = QStringLiteral("the save folder cannot be written: ") + QString::fromLocal8Bit(std::strerror(ENOSPC));
    const struct {
        const char* name;
        const char* label;  // what failed, as the window says it
        int kept;           // whole movies left: what was recorded before the disk filled
    } cases[] = {
        {"movie at start", "Error recording movie:", 0},
        {"movie mid-way", "Error recording movie:", 1},
        {"screen recording at start", "Finished Error recording screen:", 0},
        {"screen recording mid-way", "Finished Error recording screen:", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(reported.contains(c.name)) << output.toStdString();
        const QJsonObject r = reported.value(c.name);
        const QString error = r.value("error").toString();
        EXPECT_TRUE(error.startsWith(c.label)) << error.toStdString();
        EXPECT_TRUE(error.endsWith(cause)) << "shown: \"" << error.toStdString() << "\"";
        EXPECT_EQ(r.value("kept").toArray().size(), c.kept) << QJsonDocument(r).toJson().toStdString();
        EXPECT_EQ(r.value("left").toArray(), QJsonArray()) << QJsonDocument(r).toJson().toStdString();
    }
}
