#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <QElapsedTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "library/files/ImportQueue.h"
#include "library/files/ImportRules.h"
#include "library/files/TemplateCatalogue.h"
#include "support/RefusingFolder.h"

using namespace qv::library;

namespace {

void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}
QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST(TemplateCatalogue, CategoriesKeepOrderAndDuplicates) {
    QTemporaryDir dir;
    write(dir.filePath("templates.json"),
          R"({"categories":["Math","All"],"templates":[{"url":"a.png","name":"A","extra":1}]})");
    QString error;
    const auto cat = readTemplateCatalogue(dir.path(), &error);
    ASSERT_TRUE(cat) << error.toStdString();
    EXPECT_EQ(cat->categoryList, (QStringList{"All", "Favorite", "Math", "All"}));
    ASSERT_EQ(cat->templates.size(), 1);
    EXPECT_EQ(templateKey(cat->templates[0]), "a.png");
}

TEST(TemplateCatalogue, MissingKeysAndBrokenFiles) {
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(readTemplateCatalogue(dir.path(), &error));  // no file
    write(dir.filePath("templates.json"), "{}");
    auto cat = readTemplateCatalogue(dir.path(), &error);
    ASSERT_TRUE(cat);
    EXPECT_TRUE(cat->templates.isEmpty());
    EXPECT_EQ(cat->categoryList, (QStringList{"All", "Favorite"}));
    write(dir.filePath("templates.json"), "{\"templates\": [");
    error.clear();
    EXPECT_FALSE(readTemplateCatalogue(dir.path(), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(Favorites, RoundTripKeepsTheCatalogueKeysAndUnknownNames) {
    QTemporaryDir dir;
    QStringList favorites;
    QString error;
    EXPECT_EQ(readFavorites(dir.path(), &favorites, &error), FavoritesRead::missing);

    // The user had marked a template that this load left out (its picture is missing).
    const QStringList stored = {"gone.png", "maps/world.png"};
    const std::vector<std::pair<QString, bool>> loaded = {
        {"a.png", true}, {"maps/world.png", true}, {"b.png", false}, {"c.png", true}};
    const QStringList toStore = favoritesToStore(loaded, stored);
    EXPECT_EQ(toStore, (QStringList{"a.png", "maps/world.png", "c.png", "gone.png"}));
    ASSERT_TRUE(writeFavorites(dir.path(), toStore, &error)) << error.toStdString();
    // Compact, the "url" strings as they stand (a folder part included).
    EXPECT_EQ(read(dir.filePath("favorites.json")), R"(["a.png","maps/world.png","c.png","gone.png"])");

    ASSERT_EQ(readFavorites(dir.path(), &favorites, &error), FavoritesRead::ok);
    EXPECT_EQ(favorites, toStore);
    // Read back, each key matches its entry's "url" exactly, so the marks survive the round trip.
    for (const auto& [key, flag] : loaded) EXPECT_EQ(favorites.contains(key), flag) << key.toStdString();

    // Nothing favorited: "[]".
    ASSERT_TRUE(writeFavorites(dir.path(), favoritesToStore({{"a.png", false}}, {}), &error));
    EXPECT_EQ(read(dir.filePath("favorites.json")), "[]");
    // Unmarking a loaded template removes it.
    EXPECT_EQ(favoritesToStore({{"a.png", false}}, {"a.png"}), QStringList{});
}

TEST(Favorites, DamagedFilesAreKeptAside) {
    for (const QByteArray& damaged : {QByteArray("[\"a\","), QByteArray(R"({"a":1})"), QByteArray("\xff\xfe")}) {
        SCOPED_TRACE(damaged.toStdString());
        QTemporaryDir dir;
        QStringList favorites = {"kept"};
        QString error;
        write(dir.filePath("favorites.json"), damaged);
        EXPECT_EQ(readFavorites(dir.path(), &favorites, &error), FavoritesRead::damaged);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(favorites, QStringList{"kept"});
        const QString aside = setAsideDamagedFavorites(dir.path());
        EXPECT_TRUE(QFileInfo(aside).fileName().startsWith("favorites.json.unreadable-")) << aside.toStdString();
        EXPECT_EQ(read(aside), damaged);
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("favorites.json")));
    }
}

TEST(Favorites, AFailedWriteSaysSo) {
    QTemporaryDir dir;
    QString error;
    write(dir.filePath("not-a-folder"), "x");  // the templates "folder" is a file
    EXPECT_FALSE(writeFavorites(dir.filePath("not-a-folder"), {"a.png"}, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(ImportRules, Kinds) {
    const std::vector<std::pair<const char*, ImportKind>> cases = {
        {"/x/photo.PNG", ImportKind::imageOrPDF}, {"/x/photo.png", ImportKind::imageOrPDF},
        {"/x/a.JpEg", ImportKind::imageOrPDF},    {"/x/a.svg", ImportKind::imageOrPDF},
        {"/x/a.pdf", ImportKind::imageOrPDF},     {"/x/a.gif", ImportKind::imageOrPDF},
        {"/x/talk.key", ImportKind::presentation}, {"/x/deck.PPTX", ImportKind::presentation},
        {"/x/old.ppt", ImportKind::presentation}, {"/x/notes.txt", ImportKind::other},
        {"/x/noextension", ImportKind::other},    {"/x/movie.mp4", ImportKind::other},
    };
    for (const auto& [path, kind] : cases) EXPECT_EQ(importKind(path), kind) << path;
    EXPECT_EQ(importPanelTypes(), (QStringList{"png", "jpg", "jpeg", "gif", "svg", "key", "ppt", "pdf", "pptx"}));
}

TEST(ImportRules, SameFileIsDecidedOnCanonicalPaths) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("library");
    QDir(dir.path()).mkpath("elsewhere");
    const QString lib = dir.filePath("library");
    write(lib + "/photo.png", "picture");
    // The same file reached through "..", a symbolic link to the folder, and a link to the file.
    ASSERT_TRUE(QFile::link(lib, dir.filePath("liblink")));
    ASSERT_TRUE(QFile::link(lib + "/photo.png", dir.filePath("elsewhere/alias.png")));
    EXPECT_TRUE(isSameFile(dir.path() + "/elsewhere/../library/photo.png", lib + "/photo.png"));
    EXPECT_TRUE(isSameFile(dir.filePath("liblink/photo.png"), lib + "/photo.png"));

    for (const QString& source : {dir.path() + "/elsewhere/../library/photo.png", dir.filePath("liblink/photo.png")}) {
        const CopyResult r = copyIntoFolder(source, lib);
        EXPECT_EQ(r.outcome, CopyOutcome::sameFile) << source.toStdString();
        EXPECT_EQ(read(lib + "/photo.png"), "picture");  // never removed
    }
    // A different file of the same name in another folder is copied over.
    write(dir.filePath("elsewhere/photo.png"), "newer");
    EXPECT_FALSE(isSameFile(dir.filePath("elsewhere/photo.png"), lib + "/photo.png"));
    EXPECT_EQ(copyIntoFolder(dir.filePath("elsewhere/photo.png"), lib).outcome, CopyOutcome::copied);
    EXPECT_EQ(read(lib + "/photo.png"), "newer");
}

TEST(ImportRules, CopiesGoThroughATemporaryName) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("library");
    const QString lib = dir.filePath("library");
    write(lib + "/scan.jpg", "old copy");
    write(dir.filePath("scan.jpg"), QByteArray(300000, 'x'));

    const CopyResult r = copyIntoFolder(dir.filePath("scan.jpg"), lib);
    ASSERT_EQ(r.outcome, CopyOutcome::copied) << r.error.toStdString();
    EXPECT_EQ(r.destination, lib + "/scan.jpg");
    EXPECT_EQ(read(r.destination).size(), 300000);
    // Nothing is left under a temporary name.
    EXPECT_EQ(QDir(lib).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"scan.jpg"});

    // A source that cannot be read: the earlier copy stays, no partial file appears.
    const CopyResult failed = copyIntoFolder(dir.filePath("missing.jpg"), lib);
    EXPECT_EQ(failed.outcome, CopyOutcome::failed);
    EXPECT_FALSE(failed.error.isEmpty());
    EXPECT_EQ(QDir(lib).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"scan.jpg"});

    // The copy keeps the source's mode as far as the umask allows.
    QFile::setPermissions(dir.filePath("scan.jpg"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ReadGroup | QFileDevice::ReadOther);
    const mode_t umaskBefore = ::umask(027);
    const CopyResult masked = copyIntoFolder(dir.filePath("scan.jpg"), lib);
    ::umask(umaskBefore);
    ASSERT_EQ(masked.outcome, CopyOutcome::copied) << masked.error.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(lib + "/scan.jpg").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A name of 250 bytes (125 letters of a non-Latin alphabet) fits a folder, and so it is copied:
    // the working name beside it stays within the limit of 255 bytes.
    const QString longName = QString(123, QChar(0x0416)) + ".png";
    ASSERT_EQ(QFile::encodeName(longName).size(), 250);
    write(dir.filePath(longName), "long");
    const CopyResult longCopy = copyIntoFolder(dir.filePath(longName), lib);
    ASSERT_EQ(longCopy.outcome, CopyOutcome::copied) << longCopy.error.toStdString();
    EXPECT_EQ(read(lib + "/" + longName), "long");
    EXPECT_EQ(QDir(lib).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
    QFile::remove(lib + "/" + longName);

    // A folder of the same name (an older slide folder) is replaced by the file.
    QDir(lib).mkpath("chart.png");
    write(lib + "/chart.png/inner", "x");
    write(dir.filePath("chart.png"), "chart");
    EXPECT_EQ(copyIntoFolder(dir.filePath("chart.png"), lib).outcome, CopyOutcome::copied);
    EXPECT_TRUE(QFileInfo(lib + "/chart.png").isFile());
}

// An older slide folder of the same name that cannot go whole (a folder in it refuses) stays whole:
// the import fails with the cause, and leaves nothing of its own.
TEST(ImportRules, AnOlderFolderThatCannotGoWholeStaysWhole) {
    QTemporaryDir dir;
    const QString lib = dir.filePath("library");
    QDir(dir.path()).mkpath("library/deck.png/notes");
    write(lib + "/deck.png/deck.001.png", "slide");
    write(lib + "/deck.png/notes/n.txt", "note");
    write(dir.filePath("deck.png"), "picture");
    qv::test::RefusingFolder refusing((lib + "/deck.png/notes").toStdString());
    if (!refusing.refusing()) GTEST_SKIP() << refusing.why();
    const CopyResult r = copyIntoFolder(dir.filePath("deck.png"), lib);
    refusing.restore();
    EXPECT_EQ(r.outcome, CopyOutcome::failed);
    EXPECT_TRUE(r.error.contains(QString::fromLocal8Bit(std::strerror(EACCES))) ||
                r.error.contains(QString::fromLocal8Bit(std::strerror(EPERM))))
        << r.error.toStdString();
    EXPECT_EQ(read(lib + "/deck.png/deck.001.png"), "slide");
    EXPECT_EQ(read(lib + "/deck.png/notes/n.txt"), "note");
    EXPECT_EQ(QDir(lib).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"deck.png"});
}

}  // namespace

namespace {

// A gate a worker waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool reached = false;
    void pass() {
        std::unique_lock lock(mutex);
        reached = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    void waitReached() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return reached; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    // Opens the gate after `ms` unless the test opened it before.
    void releaseAfter(int ms) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return open; });
        open = true;
        changed.notify_all();
    }
};

}  // namespace

TEST(ImportQueue, QuittingWaitsForABusyWorkerOnlySoLong) {
    QTemporaryDir source, library;
    write(source.filePath("photo.png"), "not really a picture");
    auto gate = std::make_shared<Gate>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto queue = std::make_unique<ImportQueue>(QStringLiteral("soffice"), 10000);
    // The worker's handing over of its outcome stands still, as one reading a stalled disk does.
    queue->importPicture(source.filePath("photo.png"), library.path(), [gate, ended](const ImportOutcome&) {
        gate->pass();
        *ended = true;
    });
    gate->waitReached();
    // Were the queue to wait without end, the gate opens after a while all the same.
    std::thread watchdog([gate] { gate->releaseAfter(ImportQueue::quitWaitMs + 20000); });
    QElapsedTimer clock;
    clock.start();
    queue.reset();
    const qint64 waited = clock.elapsed();
    EXPECT_GE(waited, ImportQueue::quitWaitMs - 100);
    EXPECT_LT(waited, ImportQueue::quitWaitMs + 10000) << "quitting waited for the worker without limit";
    EXPECT_FALSE(*ended);
    // The worker left behind still finishes on what it uses.
    gate->release();
    watchdog.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!*ended && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(*ended);
}
