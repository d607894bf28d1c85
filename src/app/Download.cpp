#include "app/Download.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "library/WorkingFiles.h"
#include "state/AppState.h"
#include "state/QtPrint.h"
#include "state/SaveFolderCheck.h"
#include "util/NewFile.h"

namespace qv::app {

namespace {

// Names tried beside the installer's own before the download gives up.
constexpr int kNumberedNames = 1000;

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Why `path` could not be written, as the save folder check sees it: where the whole save folder
// cannot be written (full, read-only), that first cause, else `cause`.
QString cannotWrite(const QString& path, const QString& cause) {
    return QStringLiteral("%1 cannot be written: %2").arg(path, writeFailureCause(path, cause));
}

// One download under way: the working file it fills and the name it is meant to take. The working
// file goes unless the download took its name (the record naming it goes after it).
struct Transfer {
    Transfer(library::WorkingFile file, QString folder, QString name)
        : working(std::move(file)), discard(working.path), folder(std::move(folder)), name(std::move(name)) {}

    library::WorkingFile working;
    library::Discard discard;
    QString folder;
    QString name;
    QString writeError;
    bool stalled = false;

    // Straight into the working file's descriptor: a write the disk takes only in part goes on
    // until the system refuses, and the refusal's errno is the cause said.
    bool write(const QByteArray& bytes) {
        if (!writeError.isEmpty() || bytes.isEmpty()) return writeError.isEmpty();
        if (const int failure = util::writeAll(working.fd.get(), bytes.constData(), size_t(bytes.size())); failure != 0)
            writeError = cannotWrite(QDir(folder).filePath(name), systemError(failure));
        return writeError.isEmpty();
    }

    // Removes the working file now, not when the last holder of the transfer lets it go.
    void discardNow() {
        library::removeEntry(working.path);
        discard.keep();
    }

    // The whole file, on the disk, under the first free one of its names; the path, or empty with
    // `reason`.
    QString finish(QString* reason) {
        if (::fdatasync(working.fd.get()) != 0) {
            *reason = cannotWrite(QDir(folder).filePath(name), systemError(errno));
            return {};
        }
        for (int n = 0; n <= kNumberedNames; ++n) {
            const QString path = QDir(folder).filePath(n == 0 ? name : numberedFileName(name, n));
            if (library::renameToFree(working.path, path)) {
                discard.keep();
                return path;
            }
            if (errno != EEXIST) {
                *reason = cannotWrite(path, systemError(errno));
                return {};
            }
        }
        *reason = QStringLiteral("%1 and the %2 numbered names beside it are all taken.").arg(name).arg(kNumberedNames);
        return {};
    }
};

bool isSuccess(int status) { return status >= 200 && status <= 299; }

QString stallReason(std::chrono::milliseconds limit) {
    return QStringLiteral("Nothing arrived for %1 seconds, so the download was given up.")
        .arg(QString::number(double(limit.count()) / 1000.0));
}

}  // namespace

QNetworkAccessManager& networkAccessManager() {
    static QNetworkAccessManager* manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

QString installerFileName(const QString& address) {
    QString path = QUrl(address).path();
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    if (name.isEmpty() || name == "." || name == "..") return {};
    return name;
}

QString numberedFileName(const QString& name, int n) {
    const qsizetype dot = name.lastIndexOf('.');
    const QString number = QStringLiteral(" (%1)").arg(n);
    if (dot <= 0) return name + number;
    return name.left(dot) + number + name.mid(dot);
}

void downloadFile(const QString& address, std::function<void(const QString& path)> completion,
                  std::function<void(const QString& reason)> failed, std::chrono::milliseconds stallLimit) {
    auto fail = [failed](const QString& reason) {
        util::printLine("Download failed:", reason);
        if (failed) failed(reason);
    };
    const auto folders = folderLocations();
    const QString name = installerFileName(address);
    const QUrl url(address);
    // What is fetched here is opened with the desktop's program for it: an address anyone on the
    // way can answer for is never fetched.
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return fail(QStringLiteral("The address is not https, so nothing was fetched from it: ") + address);
    if (!folders) return fail(QStringLiteral("No save folder is chosen."));
    if (name.isEmpty()) return fail(QStringLiteral("The address names no file: ") + address);
    const QString folder = folders->rootFolderURL;
    QDir().mkpath(folder);
    QString why;
    std::optional<library::WorkingFile> working =
        library::createWorkingFile(folder, name, QStringLiteral("download"), &why);
    if (!working) return fail(cannotWrite(QDir(folder).filePath(name), why));
    auto transfer = std::make_shared<Transfer>(std::move(*working), folder, name);

    QNetworkRequest request(QUrl(address + "?" + QString::number(QRandomGenerator::global()->generate())));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = networkAccessManager().get(request);
    // What arrives is written as it comes: the reply holds little at any time.
    reply->setReadBufferSize(1 << 20);

    // Every byte that arrives restarts the wait; a wait that runs out ends the download.
    auto* stall = new QTimer(reply);
    stall->setSingleShot(true);
    stall->setInterval(stallLimit);
    QObject::connect(stall, &QTimer::timeout, reply, [reply, transfer] {
        transfer->stalled = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, stall, qOverload<>(&QTimer::start));
    QObject::connect(reply, &QNetworkReply::downloadProgress, stall, qOverload<>(&QTimer::start));
    stall->start();

    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, transfer] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray bytes = reply->readAll();
        // A disk that refuses the rest ends the download at once, not after the whole of it came.
        if (isSuccess(status) && !transfer->write(bytes)) reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, transfer, stall, stallLimit, fail, completion = std::move(completion)] {
        reply->deleteLater();
        stall->stop();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QString reason;
        if (!transfer->writeError.isEmpty())
            reason = transfer->writeError;
        else if (transfer->stalled)
            reason = stallReason(stallLimit);
        else if (reply->error() == QNetworkReply::InsecureRedirectError)
            reason = QStringLiteral("The server sent the download on to an address that is not https: ") +
                     QString::fromUtf8(reply->rawHeader("Location"));
        else if (status != 0 && !isSuccess(status))
            reason = QStringLiteral("The server answered %1.").arg(status);
        else if (reply->error() != QNetworkReply::NoError)
            reason = reply->errorString();
        else if (!transfer->write(reply->readAll()))
            reason = transfer->writeError;
        QString stored;
        if (reason.isEmpty()) stored = transfer->finish(&reason);
        if (stored.isEmpty()) {
            // Nothing of the download is left by the time the failure is said.
            transfer->discardNow();
            return fail(reason);
        }
        if (completion) completion(stored);
    });
}

}  // namespace qv::app
