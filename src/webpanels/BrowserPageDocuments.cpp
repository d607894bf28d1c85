#include "webpanels/BrowserPageDocuments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace qv::webpanels {

namespace {

constexpr const char* folderName = "quorvane-page-documents";
constexpr int longestName = 120;

// The start time of process `pid` in clock ticks since boot (field 22 of its stat), which no
// later process of the same id shares; none when it does not run.
std::optional<QString> startTimeOf(const QString& pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray text = stat.readAll();
    const qsizetype paren = text.lastIndexOf(')');
    if (paren < 0) return std::nullopt;
    // After the name: state is field 3, the start time field 22.
    const QList<QByteArray> fields = text.mid(paren + 2).split(' ');
    if (fields.size() < 20) return std::nullopt;
    return QString::fromLatin1(fields[19]);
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

// Removes a folder made here with all it holds; links in it are removed, never followed.
void removeFolder(const QString& path) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
}

int& fetchCount() {
    static int count = 0;
    return count;
}

}  // namespace

BrowserPageDocuments::BrowserPageDocuments(QObject* parent)
    : QObject(parent), network_(new QNetworkAccessManager(this)) {
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // The run's documents go with it, however its windows go.
    static bool watching = false;
    if (!watching && QCoreApplication::instance()) {
        watching = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { removeRunFolder(); });
    }
}

BrowserPageDocuments::~BrowserPageDocuments() {
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
    delete file_;
    // The viewer that showed its documents goes with this browser: they go too.
    for (const QString& made : made_) removeFolder(made);
}

std::optional<QString> BrowserPageDocuments::folder(QString* why) {
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) runtime = QDir::tempPath();
    const QString path = QDir(runtime).filePath(QString::fromLatin1(folderName));
    if (!privateFolder(path, why)) return std::nullopt;
    return path;
}

QString BrowserPageDocuments::runFolderName() {
    const QString pid = QString::number(::getpid());
    return QStringLiteral("run-%1-%2").arg(pid, startTimeOf(pid).value_or(QStringLiteral("0")));
}

QStringList BrowserPageDocuments::removeLeftovers() {
    QStringList removed;
    const std::optional<QString> base = folder();
    if (!base) return removed;
    static const QRegularExpression runName(QStringLiteral("^run-([0-9]+)-([0-9]+)$"));
    const QDir dir(*base);
    for (const QString& entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden)) {
        const QRegularExpressionMatch match = runName.match(entry);
        if (!match.hasMatch()) continue;  // not made by the program: left alone
        if (startTimeOf(match.captured(1)) == match.captured(2)) continue;  // that run goes on
        removeFolder(dir.filePath(entry));
        removed << entry;
    }
    return removed;
}

void BrowserPageDocuments::removeRunFolder() {
    if (const std::optional<QString> base = folder()) removeFolder(QDir(*base).filePath(runFolderName()));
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

void BrowserPageDocuments::fetch(const QUrl& url, const QString& suggestedName,
                                 std::function<void(const QString& path)> fetched,
                                 std::function<void(const QString& why)> failed) {
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
    delete std::exchange(file_, nullptr);
    fetched_ = std::move(fetched);
    failed_ = std::move(failed);
    // Each document has a folder of its own, so it keeps its own name.
    QString why;
    const std::optional<QString> base = folder(&why);
    const QString run = base ? QDir(*base).filePath(runFolderName()) : QString();
    folder_ = base ? QDir(run).filePath(QString::number(++fetchCount())) : QString();
    if (!base || !privateFolder(run, &why) || !privateFolder(folder_, &why)) {
        folder_.clear();
        QTimer::singleShot(0, this, [this, why] { finish(why); });
        return;
    }
    made_ << folder_;
    file_ = new QFile(QDir(folder_).filePath(documentName(suggestedName)));
    if (!file_->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        QTimer::singleShot(0, this, [this, why = file_->errorString()] { finish(why); });
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    QNetworkReply* reply = network_->get(request);
    reply_ = reply;
    auto* stalled = new QTimer(reply);
    stalled->setSingleShot(true);
    stalled->setInterval(stalledMs);
    auto abortFor = std::make_shared<QString>();
    connect(stalled, &QTimer::timeout, reply, [reply, abortFor] {
        *abortFor = QStringLiteral("nothing arrived for %1 s").arg(stalledMs / 1000);
        reply->abort();
    });
    stalled->start();
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, stalled, abortFor] {
        stalled->start();
        const QByteArray bytes = reply->readAll();
        if (file_->size() + bytes.size() > largestBytes) {
            *abortFor = QStringLiteral("the document is larger than %1 MB").arg(largestBytes >> 20);
            reply->abort();
            return;
        }
        if (file_->write(bytes) != bytes.size()) {
            *abortFor = file_->errorString();
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, abortFor] {
        reply->deleteLater();
        if (!abortFor->isEmpty()) return finish(*abortFor);
        if (reply->error() != QNetworkReply::NoError) return finish(reply->errorString());
        finish(std::nullopt);
    });
}

void BrowserPageDocuments::finish(const std::optional<QString>& failure) {
    std::optional<QString> why = failure;
    QString path;
    if (file_) {
        path = file_->fileName();
        if (!why && !file_->flush()) why = file_->errorString();
        file_->close();
        delete std::exchange(file_, nullptr);
    }
    if (!why) {
        // What arrived is a PDF: a regular file of the size allowed that begins as one.
        struct stat st {};
        QFile document(path);
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            why = QStringLiteral("the document is not a regular file");
        else if (st.st_size > largestBytes)
            why = QStringLiteral("the document is larger than %1 MB").arg(largestBytes >> 20);
        else if (!document.open(QIODevice::ReadOnly))
            why = document.errorString();
        else if (!document.read(5).startsWith("%PDF-"))
            why = st.st_size == 0 ? QStringLiteral("the document is empty")
                                  : QStringLiteral("what arrived is not a PDF document");
    }
    auto fetched = std::exchange(fetched_, nullptr);
    auto failed = std::exchange(failed_, nullptr);
    if (why) {
        if (!folder_.isEmpty()) removeFolder(folder_);
        folder_.clear();
        if (failed) failed(*why);
        return;
    }
    if (fetched) fetched(path);
}

}  // namespace qv::webpanels
