// A save folder that cannot be written (see SaveFolderProbe): the window says so with the system's
// cause as soon as it is found, at the start and when it is chosen, and the panel stays open for
// another choice; what fails later in it names that cause, never the missing folder it led to. A
// folder removed while the program runs is made again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "support/RefusingFolder.h"

namespace {

struct Expected {
    const char* step;
    QString shown;  // a part of what the window said; empty: it said nothing
    const char* panel;
    bool taken;  // the folder is in use afterwards
    bool done;
    QString error;  // a part of a save's failure
};

// Runs the probe on `kind`; the lines it printed by step, or nothing (with the reason) to skip.
std::optional<QMap<QString, QJsonObject>> runProbe(const char* kind, const QString& folder,
                                                   const QString& settings, std::string* skip) {
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QStringLiteral(QV_SAVE_FOLDER_PROBE), {QString::fromLatin1(kind), folder, settings});
    EXPECT_TRUE(probe.waitForFinished(120000));
    const QByteArray output = probe.readAllStandardOutput();
    if (probe.exitCode() == 77) {
        *skip = output.trimmed().toStdString();
        return std::nullopt;
    }
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << output.toStdString();
    QMap<QString, QJsonObject> steps;
    for (const QByteArray& line : output.split('\n'))
        if (line.startsWith('{')) {
            const QJsonObject step = QJsonDocument::fromJson(line).object();
            steps.insert(step.value("step").toString(), step);
        }
    return steps;
}

void judge(const QMap<QString, QJsonObject>& steps, const QString& folder,
           const std::vector<Expected>& table) {
    for (const Expected& e : table) {
        SCOPED_TRACE(e.step);
        ASSERT_TRUE(steps.contains(e.step));
        const QJsonObject r = steps.value(e.step);
        const QString shown = r.value("shown").toString();
        if (e.shown.isEmpty())
            EXPECT_EQ(shown, QString()) << shown.toStdString();
        else
            EXPECT_TRUE(shown.contains(e.shown)) << "shown: \"" << shown.toStdString() << "\"";
        // The cause, never what followed from it.
        EXPECT_FALSE(shown.contains(QString::fromLocal8Bit(std::strerror(ENOENT)))) << shown.toStdString();
        EXPECT_EQ(r.value("panel").toString().toStdString(), e.panel);
        EXPECT_EQ(r.value("taken").toString().toStdString(),
                  (e.taken ? folder + "/Quorvane" : QString()).toStdString());
        EXPECT_EQ(r.value("done").toBool(), e.done);
        const QString error = r.value("error").toString();
        if (e.error.isEmpty())
            EXPECT_EQ(error, QString());
        else
            EXPECT_TRUE(error.contains(e.error)) << "error: \"" << error.toStdString() << "\"";
    }
}

// The same folder failure through every step: the start refuses it and says why, the panel takes
// it and says why while it stays open, and the snapshot, the recording, the saves and an import
// name it.
std::vector<Expected> unwritable(const QString& folder, const QString& system, const QString& later) {
    return {
        {"start", system, "open", false, false, {}},
        {"panel", "The save folder cannot be written:\n" + folder + "\n" + system, "open", true, false, {}},
        {"snapshot", later, "none", true, false, {}},
        {"recording", later, "none", true, false, {}},
        {"bookmarks", {}, "none", true, false, later},
        {"favourites", {}, "none", true, false, later},
        {"import", {}, "none", true, false, later},
    };
}

TEST(SaveFolder, AFolderThatCannotBeWrittenIsSaidWithItsCauseFromTheStartToEverySave) {
    struct Kind {
        const char* name;
        // Readies the folder; returns what the system says to a new entry in it, or a reason to skip.
        std::function<std::optional<QString>(const QString& folder, std::string* skip)> ready;
    };
    std::unique_ptr<qv::test::RefusingFolder> refusing;
    const Kind kinds[] = {
        {"read-only",
         [](const QString&, std::string*) { return std::optional<QString>(std::strerror(EROFS)); }},
        {"read-only, files kept",
         [](const QString&, std::string*) { return std::optional<QString>(std::strerror(EROFS)); }},
        {"refusing",
         [&](const QString& folder, std::string* skip) -> std::optional<QString> {
             refusing = std::make_unique<qv::test::RefusingFolder>(QFile::encodeName(folder).toStdString());
             if (!refusing->refusing()) {
                 *skip = refusing->why();
                 return std::nullopt;
             }
             const int made =
                 ::open(QFile::encodeName(folder + "/probe").constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
             EXPECT_LT(made, 0);
             return QString::fromLocal8Bit(std::strerror(errno));
         }},
        {"removed", [](const QString&, std::string*) { return std::optional<QString>(QString()); }},
    };
    std::string skipped;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        QTemporaryDir dir, settings;
        ASSERT_TRUE(dir.isValid() && settings.isValid());
        const QString folder = dir.filePath("save");
        ASSERT_TRUE(QDir().mkpath(folder));
        std::string skip;
        const std::optional<QString> system = kind.ready(folder, &skip);
        if (!system) {
            skipped += std::string(kind.name) + ": " + skip + "; ";
            continue;
        }
        const auto steps = runProbe(kind.name, folder, settings.filePath("settings.json"), &skip);
        refusing.reset();
        if (!steps) {
            skipped += std::string(kind.name) + ": " + skip + "; ";
            continue;
        }
        if (system->isEmpty()) {
            // Gone at the start: said, and asked again; gone after it was chosen: made again.
            judge(*steps, folder,
                  {
                      {"start", "\"" + folder + "\" doesn't exist", "open", false, false, {}},
                      {"panel", {}, "closed", true, false, {}},
                      {"snapshot", {}, "none", true, true, {}},
                      {"recording", {}, "none", true, true, {}},
                      {"bookmarks", {}, "none", true, true, {}},
                      {"favourites", {}, "none", true, true, {}},
                      {"import", {}, "none", true, true, {}},
                  });
        } else {
            const QString later = *system == QString::fromLocal8Bit(std::strerror(EROFS))
                                      ? QStringLiteral("the save folder is on a read-only file system")
                                      : "the save folder cannot be written: " + *system;
            std::vector<Expected> table = unwritable(folder, *system, later);
            // A file kept from before is refused in the file system's words, not as "not writable".
            if (std::strcmp(kind.name, "read-only, files kept") == 0)
                table.push_back({"bookmarks, no save folder", {}, "none", false, false, *system});
            judge(*steps, folder, table);
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
