#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "library/WorkingFiles.h"
#include "support/EntriesToldApart.h"
#include "support/FileNumbers.h"
#include "support/KilledChild.h"

using namespace qv::library;

namespace {

void write(const QString& path, const QByteArray& bytes = "x") {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(WorkingFiles, NamesStayWithinTheLimitOfOneName) {
    const struct {
        const char* what;
        QString name;
    } cases[] = {
        {"short", "photo.png"},
        {"250 bytes of Cyrillic", QString(123, QChar(0x0416)) + ".png"},
        {"emoji cut between their halves", QString::fromUtf8("\xF0\x9F\x98\x80").repeated(70) + ".gif"},
        {"quotes and marks", "my \"class\" #1.gif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = workingName(c.name, "copy");
        EXPECT_LE(QFile::encodeName(name).size(), 255);
        EXPECT_TRUE(name.startsWith("."));
        EXPECT_TRUE(isWorkingName(name)) << name.toStdString();
        EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name);  // whole characters only
        EXPECT_NE(workingName(c.name, "copy"), name);  // a random part of its own each time
    }
    for (const char* other : {"photo.png", ".photo.png", ".photo.png.part", "x.copy-abcdef.part"})
        EXPECT_FALSE(isWorkingName(other)) << other;
}

TEST(WorkingFiles, FilesFollowTheUmask) {
    QTemporaryDir dir;
    const mode_t old = ::umask(022);
    QString error;
    std::optional<WorkingFile> file = createWorkingFile(dir.path(), "a.gif", "export", &error);
    ::umask(old);
    ASSERT_TRUE(file) << error.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file->path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

QStringList recordsIn(const QString& folder) {
    return QDir(folder).entryList({"*.note"}, QDir::Files | QDir::Hidden);
}

// One working file (or folder) as a run killed while it wrote it left it, with its record in
// `records`; empty when it could not be made.
QString leftByAKilledRun(const QString& folder, const QString& name, const QString& tag,
                         const QString& records, bool isFolder = false) {
    return qv::test::runAndKill([&](const qv::test::KillNow& killNow) {
               QString error;
               if (isFolder) {
                   if (const auto d = createWorkingFolder(folder, name, tag, &error, records))
                       killNow({d->path});
               } else if (const auto f = createWorkingFile(folder, name, tag, &error, records)) {
                   killNow({f->path});
               }
           })
        .value(0);
}

// The teacher's own file, or folder with a file in it, at `path`.
bool makeTeachers(const QString& path, bool isFolder) {
    const QString file = isFolder ? path + "/mine.txt" : path;
    if (isFolder && !QDir().mkdir(path)) return false;
    QFile f(file);
    return f.open(QIODevice::WriteOnly) && f.write("the teacher's") == 13;
}

bool holdsTheTeachers(const QString& path) {
    QFile f(QFileInfo(path).isDir() ? path + "/mine.txt" : path);
    return !QFileInfo(path).isSymLink() && f.open(QIODevice::ReadOnly) && f.readAll() == "the teacher's";
}

// A working file (or folder) of a run that was killed once the teacher's own had taken its name, the
// moment it was gone: made in the run itself, after its own descriptors were closed and its inode
// freed. Where the file system hands that inode out again at once, the teacher's gets it with the
// same time of birth, unless a tick of the clock ended between the two: then the run tries again
// (20 times at the most).
QString remadeAtOnce(const QString& folder, const QString& name, const QString& tag, const QString& records,
                     bool isFolder) {
    return qv::test::runAndKill([&](const qv::test::KillNow& killNow) {
               for (int attempt = 0; attempt < 20; ++attempt) {
                   QString error, path;
                   qv::util::WorkingRecord record;
                   if (isFolder) {
                       std::optional<WorkingFolder> d =
                           createWorkingFolder(folder, name, tag, &error, records);
                       if (!d) return;
                       record = std::move(d->record);
                       path = d->path;
                   } else {
                       std::optional<WorkingFile> f = createWorkingFile(folder, name, tag, &error, records);
                       if (!f) return;
                       record = std::move(f->record);
                       path = f->path;
                   }
                   const std::string encoded = QFile::encodeName(path).toStdString();
                   const qv::test::FileNumbers before = qv::test::fileNumbersOf(encoded);
                   // Nothing reads the entry's times before it goes: on file systems that stamp
                   // times read since their last change from a finer clock, reading them would put
                   // the two births in different ticks.
                   if ((isFolder ? ::rmdir(encoded.c_str()) : ::unlink(encoded.c_str())) != 0 ||
                       !makeTeachers(path, isFolder))
                       return;
                   const qv::test::FileNumbers after = qv::test::fileNumbersOf(encoded);
                   if (after.place == before.place || after.inode != before.inode || attempt == 19)
                       killNow({path});
                   removeEntry(path);  // the record goes with `record`
               }
           })
        .value(0);
}

// Whether the file system of `folder` tells a working file from one made later under its name; the
// test says which case it checks.
bool toldApart(const QString& folder) {
    return qv::test::entriesToldApartIn(
        QFile::encodeName(folder).toStdString(), "checking that what a killed run left is removed",
        "checking that what a killed run left stays in place and is reported, and nothing is removed");
}

// What a clean-up did with what killed runs left, `killed`: where the file system of the folder they
// were made in tells them from files made later under their names (`told`), they are removed, and
// only `alsoLeft` is left and reported. Where it cannot tell, they stay in place and are reported,
// beside `alsoLeft` and at most `mayBeLeft` (the teacher's own under such a name, which the file
// system cannot tell from them either); nothing is removed.
void expectCleanedUp(const AbandonedEntries& found, bool told, const QStringList& killed,
                     const QSet<QString>& alsoLeft, const QSet<QString>& mayBeLeft = {}) {
    const auto listed = [](const QSet<QString>& paths) {
        QStringList sorted(paths.begin(), paths.end());
        sorted.sort();
        return sorted.join('\n').toStdString();
    };
    const QSet<QString> removed(found.removed.begin(), found.removed.end()),
        left(found.leftInPlace.begin(), found.leftInPlace.end()), ofKilledRuns(killed.begin(), killed.end());
    if (told) {
        EXPECT_EQ(listed(removed), listed(ofKilledRuns));
        EXPECT_EQ(listed(left), listed(alsoLeft));
    } else {
        EXPECT_EQ(listed(removed), "");
        EXPECT_TRUE(left.contains(ofKilledRuns + alsoLeft) &&
                    (ofKilledRuns + alsoLeft + mayBeLeft).contains(left))
            << "left in place:\n"
            << listed(left) << "\nleft by killed runs:\n"
            << listed(ofKilledRuns);
    }
    EXPECT_EQ(found.leftInPlace.size(), left.size()) << "reported twice:\n" << listed(left);
    for (const QString& path : killed) EXPECT_EQ(QFileInfo::exists(path), !told) << path.toStdString();
}

// What a killed run left behind goes at the next start (where the file system tells it from a file
// made later under its name; elsewhere it stays and is said), found through the records it wrote
// before it made each file and folder; what a running program holds stays, and so does everything
// no record names however much it looks like a working file: the teacher's own hidden files and
// folders, and what an earlier version of the program left without a record.
TEST(WorkingFiles, OnlyWhatAKilledRunRecordedIsRemoved) {
    QTemporaryDir dir, elsewhere, records;
    const bool told = toldApart(dir.path());
    // Killed while it copied a picture and made slides.
    const QStringList killed = qv::test::runAndKill([&](const qv::test::KillNow& killNow) {
        QString error;
        std::optional<WorkingFile> f =
            createWorkingFile(dir.path(), "killed.png", "copy", &error, records.path());
        std::optional<WorkingFolder> d =
            createWorkingFolder(dir.path(), "killed", "slides", &error, records.path());
        if (!f || !d) return;
        QFile slide(d->path + "/killed.001.png");
        slide.open(QIODevice::WriteOnly);
        killNow({f->path, d->path});
    });
    ASSERT_EQ(killed.size(), 2);
    ASSERT_EQ(recordsIn(records.path()).size(), 2);
    // Killed runs' working files and folders that are gone, and the teacher's own under those very
    // names: made beside and renamed over them (new on every file system), or made the moment they
    // were gone (on ext4 with their inodes and times of birth). The records name other entries.
    QStringList replaced;
    for (const bool isFolder : {false, true}) {
        SCOPED_TRACE(isFolder ? "folder" : "file");
        const QString tag = isFolder ? "slides" : "copy";
        const QString renamedOver = leftByAKilledRun(dir.path(), "renamed", tag, records.path(), isFolder);
        ASSERT_FALSE(renamedOver.isEmpty());
        ASSERT_TRUE(makeTeachers(dir.filePath("beside"), isFolder));
        ASSERT_EQ(::rename(QFile::encodeName(dir.filePath("beside")).constData(),
                           QFile::encodeName(renamedOver).constData()),
                  0);
        replaced << renamedOver << remadeAtOnce(dir.path(), "remade", tag, records.path(), isFolder);
        ASSERT_FALSE(replaced.back().isEmpty());
    }
    // Killed before a folder took its place: a link stands there now, to a folder with a file in it.
    const QStringList linked{leftByAKilledRun(dir.path(), "linked", "slides", records.path(), true)};
    ASSERT_FALSE(linked[0].isEmpty());
    ASSERT_TRUE(QDir(linked[0]).removeRecursively());
    write(elsewhere.filePath("keep.png"));
    ASSERT_TRUE(QFile::link(elsewhere.path(), linked[0]));

    // A running program's.
    QString error;
    const std::optional<WorkingFile> held =
        createWorkingFile(dir.path(), "live.png", "copy", &error, records.path());
    ASSERT_TRUE(held && held->lock.held()) << error.toStdString();
    const std::optional<WorkingFolder> heldFolder =
        createWorkingFolder(dir.path(), "live", "slides", &error, records.path());
    ASSERT_TRUE(heldFolder && heldFolder->lock.held()) << error.toStdString();
    // The teacher's, and an earlier version's leftovers, under names like the working files'.
    const QStringList lookAlikes{".notes.ABC123.part",
                                 ".plan.copy-abc123.part",
                                 ".photo.png.Xy12Zw.part",
                                 ".Lesson.slides-abc123/draft.txt",
                                 ".deck.slides-Ab12Cd.part/deck.001.png",
                                 "photo.png",
                                 ".hidden.png"};
    for (const QString& name : lookAlikes) {
        ASSERT_TRUE(QDir(dir.path()).mkpath(QFileInfo(dir.filePath(name)).path()));
        write(dir.filePath(name));
    }

    const AbandonedEntries found = removeAbandonedWorkingEntries(records.path());
    expectCleanedUp(found, told, killed, {}, QSet<QString>(replaced.begin(), replaced.end()));
    if (!told) {
        EXPECT_TRUE(QFileInfo::exists(killed[1] + "/killed.001.png"));
    }
    for (const QString& name : lookAlikes)
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(name))) << name.toStdString();
    EXPECT_TRUE(QFileInfo::exists(held->path));
    EXPECT_TRUE(QFileInfo::exists(heldFolder->path));
    EXPECT_TRUE(QFileInfo(linked[0]).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath("keep.png")));
    for (const QString& path : replaced) EXPECT_TRUE(holdsTheTeachers(path)) << path.toStdString();
    // The running program's records stay; the others are done with.
    EXPECT_EQ(recordsIn(records.path()).size(), 2);
}

// A GIF is written wherever the teacher asked: a record leads the next start to a working file that
// a killed export left there, and only to such a file. What earlier versions' records name (by its
// path alone, or with numbers a file made later under its name may share) stays, and is said.
TEST(WorkingFiles, RecordsLeadToAbandonedFilesOnly) {
    QTemporaryDir records, target;
    const bool told = toldApart(target.path());
    const QStringList killed{leftByAKilledRun(target.path(), "export.gif", "export", records.path())};
    ASSERT_FALSE(killed[0].isEmpty());
    // Earlier versions' records of exports they were killed in.
    const QString earlier = target.filePath(workingName("old.gif", "export"));
    write(earlier);
    write(records.filePath("earlier.note"), QFile::encodeName(earlier));
    const QString numbered = target.filePath(workingName("older.gif", "export"));
    write(numbered);
    write(records.filePath("numbered.note"),
          QByteArray("working entry\0", 14) + QFile::encodeName(numbered) + QByteArray("\0made\0", 6) +
              QByteArray::fromStdString(
                  qv::test::fileNumbersOf(QFile::encodeName(numbered).toStdString()).place) +
              '\0');
    // Records naming what is no working file, or a link, lead nowhere.
    write(target.filePath("teacher.gif"));
    write(records.filePath("a.note"), QFile::encodeName(target.filePath("teacher.gif")));
    const QString linkName = target.filePath(workingName("x.gif", "export"));
    ASSERT_TRUE(QFile::link(target.filePath("teacher.gif"), linkName));
    write(records.filePath("b.note"), QByteArray("working entry\0", 14) + QFile::encodeName(linkName) + '\0');
    // A record of another kind is another maker's to follow.
    write(records.filePath("c.note"),
          QByteArray("movie\0", 6) + QFile::encodeName(target.filePath("teacher.gif")) + '\0');

    const AbandonedEntries found = removeAbandonedWorkingEntries(records.path());
    expectCleanedUp(found, told, killed, {earlier, numbered});
    EXPECT_TRUE(QFileInfo::exists(earlier));
    EXPECT_TRUE(QFileInfo::exists(numbered));
    EXPECT_TRUE(QFileInfo::exists(target.filePath("teacher.gif")));
    EXPECT_TRUE(QFileInfo(linkName).isSymLink());
    EXPECT_EQ(recordsIn(records.path()), QStringList{"c.note"});
}

// The record is written before the working file exists and names it once it does, so that a kill
// at any instant leaves nothing of the program's unrecorded; it goes with the working file.
TEST(WorkingFiles, TheRecordNamesTheFileFromBeforeItExistsUntilItIsGone) {
    QTemporaryDir dir, records;
    QString error;
    std::optional<WorkingFile> file = createWorkingFile(dir.path(), "a.png", "copy", &error, records.path());
    ASSERT_TRUE(file) << error.toStdString();
    const auto& fields = file->record.fields();
    ASSERT_GE(fields.size(), 4u);
    EXPECT_EQ(fields[0], "working entry");
    EXPECT_EQ(QFile::decodeName(QByteArray::fromStdString(fields[1])),
              QFileInfo(file->path).absoluteFilePath());
    EXPECT_EQ(qv::util::recordValue(fields, "made"),
              qv::util::identityOf(QFile::encodeName(file->path).toStdString()));
    EXPECT_EQ(recordsIn(records.path()).size(), 1);
    const QString path = file->path;
    {
        const std::optional<WorkingFile> owner = std::move(file);
        Discard discard(path);  // the file goes first, as its makers keep it
    }
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(recordsIn(records.path()).isEmpty());
}

}  // namespace
