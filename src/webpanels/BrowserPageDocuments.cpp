#include "webpanels/BrowserPageDocuments.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QWebEngineDownloadRequest>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <list>
#include <system_error>
#include <utility>

#include "state/QtPrint.h"
#include "util/RegularFile.h"
#include "util/UniqueFd.h"
#include "util/WorkingRecords.h"

namespace qv::webpanels {

namespace {

constexpr const char* folderName = "quorvane-page-documents";
constexpr int longestName = 120;
constexpr int keptSources = 200;
// A record's kind and its fact of the folder once made (util/WorkingRecords.h).
constexpr const char* kDocument = "page document";
constexpr const char* kMade = "made";

std::string encoded(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString decoded(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

QString megabytes(qint64 bytes) { return QString::number(bytes >> 20); }

std::string recordsPath() {
    return BrowserPageDocuments::recordsFolder.isEmpty() ? util::defaultRecordsFolder()
                                                         : encoded(BrowserPageDocuments::recordsFolder);
}

// A folder of the user's alone at `path`: made so, or found so (a link, another user's folder,
// or one others may enter is refused).
bool privateFolder(const QString& path, QString* why) {
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        if (why) *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        if (why) *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        if (why) *why = QStringLiteral("%1 is not a folder of this user's").arg(path);
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0) {
        if (why) *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

// Removes a folder made here with all it holds; links in it are removed, never followed. True
// when nothing is left of it. The engine may remove its part-written file at the same instant
// (a download just cancelled), which ends one pass early: another follows.
bool removeFolder(const QString& path) {
    const std::filesystem::path folder(encoded(path));
    for (int pass = 0; pass < 3; ++pass) {
        std::error_code failed;
        std::filesystem::remove_all(folder, failed);
        if (!failed || !std::filesystem::exists(std::filesystem::symlink_status(folder, failed))) return true;
    }
    return false;
}

// A document folder of this run, with the record that names it.
struct Kept {
    QString folder;
    qint64 bytes = 0;  // what it holds, counted as it arrives
    bool arriving = true;
    util::WorkingRecord record;
    int removals = 0;  // tries to remove it
};

// Every document folder of this run, oldest first: the bound holds for all browsers together.
std::list<Kept>& keptFolders() {
    static std::list<Kept> kept;
    return kept;
}

std::list<Kept>::iterator findKept(const QString& folder) {
    auto& kept = keptFolders();
    for (auto it = kept.begin(); it != kept.end(); ++it)
        if (it->folder == folder) return it;
    return kept.end();
}

void removeKept(const QString& folder);

// The folder goes, then its record. The engine may still be ending its own work on a download it
// was told to cancel (removing its part-written file): a folder that could not go is tried again
// a moment later, and one that stays keeps its record for the next start.
void removeKept(std::list<Kept>::iterator it) {
    if (removeFolder(it->folder)) {
        keptFolders().erase(it);
        return;
    }
    if (++it->removals >= 5) {
        it->record.leave();
        keptFolders().erase(it);
        return;
    }
    it->arriving = false;
    QTimer::singleShot(200, [folder = it->folder] { removeKept(folder); });
}

void removeKept(const QString& folder) {
    const auto it = findKept(folder);
    if (it != keptFolders().end()) removeKept(it);
}

// Folders of documents given up while the engine still worked on their file: as it ends that work
// the engine may make the folder again, empty, and it goes again then. The last few are watched,
// each with its record.
struct GivenUp {
    QString folder;
    util::WorkingRecord record;
};
constexpr size_t watchedGivenUp = 32;

std::list<GivenUp>& givenUpFolders() {
    static std::list<GivenUp> folders;
    return folders;
}

void removeGivenUp() {
    for (GivenUp& given : givenUpFolders())
        if (QFileInfo::exists(given.folder) || QFileInfo(given.folder).isSymLink()) removeFolder(given.folder);
}

void watchGivenUp(const QString& base) {
    static QPointer<QFileSystemWatcher> watcher;
    if (!watcher) {
        watcher = new QFileSystemWatcher(QCoreApplication::instance());
        QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, watcher, [] { removeGivenUp(); });
    }
    if (!watcher->directories().contains(base)) watcher->addPath(base);
}

// A new folder for one document in `base`, under a name drawn at random, named by a record
// written before it is made. Without a records folder (no data folder) it is still made: a killed
// run then leaves it to the runtime folder's own end (the session's).
std::optional<QString> newDocumentFolder(const QString& base, QString* why) {
    util::WorkingRecord record(recordsPath(), {kDocument, std::string()});
    static const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = QStringLiteral("document-");
        for (int i = 0; i < 16; ++i) name += letters.at(int(QRandomGenerator::system()->bounded(letters.size())));
        const QString path = QDir(base).filePath(name);
        if (record.kept()) record.rewrite({kDocument, encoded(path)});
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0) {
            if (errno == EEXIST) continue;
            if (why) *why = QString::fromLocal8Bit(std::strerror(errno));
            return std::nullopt;
        }
        const util::UniqueFd made(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (record.kept() && made.valid()) record.add({kMade, util::identityToRecord(made.get())});
        keptFolders().push_back(Kept{path, 0, true, std::move(record), 0});
        return path;
    }
    if (why) *why = QStringLiteral("no free folder name in ") + base;
    return std::nullopt;
}

// Room for `arriving`'s bytes: the oldest documents that have arrived give way while all together
// hold more than allowed. False when the documents still arriving alone hold more.
bool makeRoom(const QString& arriving) {
    auto& kept = keptFolders();
    auto total = [&] {
        qint64 sum = 0;
        for (const Kept& k : kept) sum += k.bytes;
        return sum;
    };
    while (total() > BrowserPageDocuments::keptBytes) {
        auto oldest = kept.begin();
        while (oldest != kept.end() && (oldest->arriving || oldest->folder == arriving)) ++oldest;
        if (oldest == kept.end()) return false;
        removeKept(oldest);
    }
    return true;
}

// What the engine has written into a document's folder, seen as it writes: the folder's regular
// files together, after every change the kernel reports (inotify). The engine reports its progress
// only every half second, in which a fast answer writes a lot.
class WrittenBytes : public QObject {
public:
    WrittenBytes(const QString& folder, std::function<void(qint64)> written)
        : folder_(encoded(folder)), written_(std::move(written)) {
        fd_ = util::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!fd_.valid() ||
            ::inotify_add_watch(fd_.get(), folder_.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
            return;
        notifier_ = new QSocketNotifier(fd_.get(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { changed(); });
    }
    // Nothing more is reported (the document is whole or given up).
    void stop() {
        written_ = nullptr;
        if (notifier_) notifier_->setEnabled(false);
    }

private:
    void changed() {
        alignas(inotify_event) char events[4096];
        while (::read(fd_.get(), events, sizeof events) > 0) {
        }
        if (!written_) return;
        qint64 bytes = 0;
        if (DIR* dir = ::opendir(folder_.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                struct stat st {};
                if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                    bytes += st.st_size;
            }
            ::closedir(dir);
        }
        const auto written = written_;  // it may stop this watch
        written(bytes);
    }

    std::string folder_;
    std::function<void(qint64)> written_;
    util::UniqueFd fd_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace

struct BrowserPageDocuments::Arrival {
    QPointer<QWebEngineDownloadRequest> download;
    QString folder;
    QUrl source;
    bool posted = false;
    Handlers handlers;
    QString abortFor;  // why the download was cancelled here
    QPointer<WrittenBytes> written;
    ~Arrival() {
        // Perhaps from within its own report: it goes once that has unwound.
        if (written) {
            written->stop();
            written->deleteLater();
        }
    }
};

BrowserPageDocuments::BrowserPageDocuments(QObject* parent) : QObject(parent), stalled_(new QTimer(this)) {
    stalled_->setSingleShot(true);
    connect(stalled_, &QTimer::timeout, this,
            [this] { giveUp(QStringLiteral("nothing arrived for %1 s").arg(stalledMs / 1000)); });
    // The run's documents go with it, however its windows go.
    static bool watching = false;
    if (!watching && QCoreApplication::instance()) {
        watching = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { removeAll(); });
    }
}

BrowserPageDocuments::~BrowserPageDocuments() {
    // The document under way is given up as any other. The engine may still be ending its work on
    // those given up after this browser has gone, making a folder again, empty: their folders
    // stay watched while the program runs (what a killed run's engine made there goes with the
    // session's runtime folder), their records go with the browser.
    abandon();
    // The viewer that showed its documents goes with this browser: they go too.
    for (const QString& made : made_) removeKept(made);
    for (GivenUp& given : givenUpFolders())
        if (givenUp_.contains(given.folder)) {
            if (removeFolder(given.folder))
                given.record = util::WorkingRecord();
            else
                given.record.leave();
        }
}

std::optional<QString> BrowserPageDocuments::folder(QString* why) {
    QString runtime = folderInside.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) : folderInside;
    if (runtime.isEmpty()) runtime = QDir::tempPath();
    const QString path = QDir(runtime).filePath(QString::fromLatin1(folderName));
    if (!privateFolder(path, why)) return std::nullopt;
    return path;
}

std::optional<QString> BrowserPageDocuments::newFolder(QString* why) {
    const std::optional<QString> base = folder(why);
    return base ? newDocumentFolder(*base, why) : std::nullopt;
}

QStringList BrowserPageDocuments::removeLeftovers() {
    QStringList removed;
    util::followAbandonedRecords(recordsPath(), [&](const util::RecordFields& fields) {
        if (fields.size() < 2 || fields[0] != kDocument) return false;  // another maker's
        const QString path = decoded(fields[1]);
        if (path.isEmpty()) return true;  // killed before it drew a name: nothing was made
        // Only a folder in a private folder of the program's (made by this user, for this user
        // alone), which no other program writes into.
        const QFileInfo parent(QFileInfo(path).absolutePath());
        struct stat parentInfo {}, st {};
        if (parent.fileName() != QLatin1String(folderName) ||
            ::lstat(QFile::encodeName(parent.filePath()).constData(), &parentInfo) != 0 ||
            !S_ISDIR(parentInfo.st_mode) || parentInfo.st_uid != ::getuid() || (parentInfo.st_mode & 077) != 0)
            return true;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return true;  // gone already
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return true;           // not what it named
        // Where the folder's file system keeps a generation number or a mark, the folder must be
        // the very one recorded; where it keeps neither, the name the run drew at random in the
        // private folder tells it, as nothing else makes folders there.
        if (util::samenessTo(util::recordValue(fields, kMade), encoded(path)) == util::Sameness::another) return true;
        if (removeFolder(path)) {
            util::printLine(QStringLiteral("Removed a PDF a page led to in an interrupted run:"), path);
            removed << path;
        }
        return true;
    });
    return removed;
}

void BrowserPageDocuments::removeAll() {
    auto& kept = keptFolders();
    while (!kept.empty()) removeKept(kept.begin());
    auto& given = givenUpFolders();
    for (GivenUp& folder : given)
        if (!removeFolder(folder.folder)) folder.record.leave();
    given.clear();
}

QStringList BrowserPageDocuments::keptDocuments() {
    QStringList paths;
    for (const Kept& k : keptFolders())
        for (const QString& file : QDir(k.folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
            paths << QDir(k.folder).filePath(file);
    return paths;
}

QString BrowserPageDocuments::documentName(const QString& suggestedName) {
    QString name = QFileInfo(suggestedName).fileName();
    name.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f/\\\\]")));
    name = name.trimmed();
    if (name.startsWith(QLatin1Char('.'))) name.remove(0, 1);
    if (!name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) name += QStringLiteral(".pdf");
    if (name.size() > longestName) name = name.left(longestName - 4) + QStringLiteral(".pdf");
    return name == QLatin1String(".pdf") ? QStringLiteral("document.pdf") : name;
}

bool BrowserPageDocuments::arriving() const { return arrival_ != nullptr; }

bool BrowserPageDocuments::taking(const QWebEngineDownloadRequest* download) const {
    return arrival_ && arrival_->download == download;
}

std::optional<QUrl> BrowserPageDocuments::sourceOf(const QString& path) const {
    const auto found = sources_.constFind(path);
    if (found == sources_.constEnd()) return std::nullopt;
    return *found;
}

void BrowserPageDocuments::take(QWebEngineDownloadRequest* download, const QUrl& source, Handlers handlers,
                                bool posted) {
    abandon();
    arrival_ = std::make_unique<Arrival>();
    arrival_->download = download;
    arrival_->source = source;
    arrival_->posted = posted;
    arrival_->handlers = std::move(handlers);
    QString why;
    const std::optional<QString> own = newFolder(&why);
    if (!own) {
        download->cancel();
        arrival_->download = nullptr;
        QTimer::singleShot(0, this, [this, arrival = arrival_.get(), why] {
            if (arrival_.get() == arrival) fail(why);
        });
        return;
    }
    arrival_->folder = *own;
    made_ << *own;
    download->setDownloadDirectory(*own);
    download->setDownloadFileName(documentName(download->suggestedFileName()));
    // The bounds hold as the bytes are written, and as the engine reports them.
    arrival_->written = new WrittenBytes(*own, [this](qint64 bytes) {
        stalled_->start();
        count(bytes);
    });
    auto arrived = [this, download] {
        stalled_->start();
        const qint64 received = download->receivedBytes();
        const qint64 total = download->totalBytes();
        if (total > largestBytes)
            return giveUp(QStringLiteral("the document is larger than %1 MB").arg(megabytes(largestBytes)));
        if (!count(received)) return;
        if (arrival_->handlers.progress) arrival_->handlers.progress(received, total);
    };
    connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, this, arrived);
    connect(download, &QWebEngineDownloadRequest::totalBytesChanged, this, arrived);
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, [this, download] {
        if (download->isFinished()) finished();
    });
    stalled_->setInterval(stalledMs);
    stalled_->start();
    download->accept();
    if (arrival_ && arrival_->handlers.progress) arrival_->handlers.progress(0, download->totalBytes());
}

void BrowserPageDocuments::abandon() {
    stalled_->stop();
    const std::unique_ptr<Arrival> arrival = std::move(arrival_);
    if (!arrival) return;
    if (QWebEngineDownloadRequest* download = arrival->download) {
        download->disconnect(this);
        // Also one the network broke off, which the engine would otherwise take up again.
        if (download->state() != QWebEngineDownloadRequest::DownloadCompleted &&
            download->state() != QWebEngineDownloadRequest::DownloadCancelled)
            download->cancel();
    }
    // At once: the engine's part-written file goes with its folder.
    if (arrival->folder.isEmpty()) return;
    made_.removeAll(arrival->folder);
    const auto kept = findKept(arrival->folder);
    if (arrival->download && kept != keptFolders().end()) {
        auto& given = givenUpFolders();
        given.push_back(GivenUp{arrival->folder, std::move(kept->record)});
        givenUp_ << arrival->folder;
        keptFolders().erase(kept);
        if (const std::optional<QString> base = folder()) watchGivenUp(*base);
        removeFolder(arrival->folder);
        while (given.size() > watchedGivenUp) {
            if (!removeFolder(given.front().folder)) given.front().record.leave();
            givenUp_.removeAll(given.front().folder);
            given.pop_front();
        }
        return;
    }
    removeKept(arrival->folder);
}

bool BrowserPageDocuments::count(qint64 bytes) {
    if (!arrival_) return false;
    if (bytes > largestBytes) {
        giveUp(QStringLiteral("the document is larger than %1 MB").arg(megabytes(largestBytes)));
        return false;
    }
    const auto kept = findKept(arrival_->folder);
    if (kept != keptFolders().end()) kept->bytes = std::max(kept->bytes, bytes);
    if (!makeRoom(arrival_->folder)) {
        giveUp(QStringLiteral("the documents pages lead to may hold %1 MB together").arg(megabytes(keptBytes)));
        return false;
    }
    return true;
}

void BrowserPageDocuments::giveUp(const QString& why) {
    if (!arrival_) return;
    arrival_->abortFor = why;
    fail(why);
}

void BrowserPageDocuments::fail(const QString& why) {
    auto failed = arrival_ ? std::move(arrival_->handlers.failed) : nullptr;
    abandon();
    if (failed) failed(why);
}

void BrowserPageDocuments::finished() {
    QWebEngineDownloadRequest* download = arrival_ ? arrival_->download.data() : nullptr;
    if (!download) return;
    stalled_->stop();
    if (download->state() == QWebEngineDownloadRequest::DownloadCancelled)
        return fail(arrival_->abortFor.isEmpty() ? QStringLiteral("the download was cancelled") : arrival_->abortFor);
    if (download->state() != QWebEngineDownloadRequest::DownloadCompleted) {
        const QString why = download->interruptReasonString();
        return fail(why.isEmpty() ? QStringLiteral("the download stopped") : why);
    }
    // What arrived is a PDF: a regular file in the document's folder, of the size allowed, that
    // begins as one.
    const QString path = QDir(download->downloadDirectory()).filePath(download->downloadFileName());
    if (QFileInfo(path).absolutePath() != arrival_->folder) return fail(QStringLiteral("the document is not where it was put"));
    const util::RegularFile file = util::openRegularFile(encoded(path), false);
    if (!file.opened()) return fail(QString::fromStdString(file.error));
    if (file.size > largestBytes)
        return fail(QStringLiteral("the document is larger than %1 MB").arg(megabytes(largestBytes)));
    char head[5] = {};
    const ssize_t read = ::read(file.fd.get(), head, sizeof head);
    if (read != ssize_t(sizeof head) || std::memcmp(head, "%PDF-", sizeof head) != 0)
        return fail(file.size == 0 ? QStringLiteral("the document is empty") : QStringLiteral("what arrived is not a PDF document"));
    const auto kept = findKept(arrival_->folder);
    if (kept != keptFolders().end()) {
        kept->bytes = file.size;
        kept->arriving = false;
    }
    sources_.insert(path, arrival_->source);
    if (arrival_->posted) posted_.insert(path);
    sourceOrder_ << path;
    if (sourceOrder_.size() > keptSources) {
        posted_.remove(sourceOrder_.first());
        sources_.remove(sourceOrder_.takeFirst());
    }
    download->disconnect(this);
    const auto fetched = std::move(arrival_->handlers.fetched);
    arrival_.reset();
    if (fetched) fetched(path);
}

}  // namespace qv::webpanels
