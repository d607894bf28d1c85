/*
 * Asks an XML feed whether a newer version exists and records the answer. The shared network
 * manager fetches the feed while small lambdas take the body in bounded reads, dropping a reply
 * that is announced or found to be over kUpdateFeedLimit. When the reply finishes, the body goes
 * to handleUpdateFeed. That function reads the root element's version and downloadLocation,
 * compares the version with the installed one through numericParts, and sets updateAvailable and
 * updateDownloadLocation. UpdateStatus goes to asking at the start, then to read, or to failed
 * with a cause from failureCause.
 */
#include "app/UpdateCheck.h"

#include <QNetworkReply>
#include <QRandomGenerator>
#include <QXmlStreamReader>

#include <memory>

#include "app/Download.h"
#include "state/AppState.h"
#include "state/QtPrint.h"
#include "state/UpdateStatus.h"
#include "util/BuildInfo.h"

namespace qv::app {

namespace {

// Appends a random unsigned number as the query, so addresses drawn by different processes differ
// after "?".
QUrl feedAddress(const char* path) {
    return QUrl(QString::fromUtf8(util::build::updateHost) + QString::fromUtf8(path) + "?" +
                QString::number(QRandomGenerator::global()->generate()));
}

// Each dot-separated component gives its leading digits (none reads as 0), and trailing zeros are
// dropped: "1.10b.0" gives [1, 10], "2.0.0" gives [2].
QList<int> numericParts(const QString& version) {
    QList<int> parts;
    for (const QString& component : version.split('.')) {
        int digits = 0;
        while (digits < component.size() && component[digits].isDigit()) ++digits;
        parts.append(component.left(digits).toInt());
    }
    while (!parts.isEmpty() && parts.last() == 0) parts.removeLast();
    return parts;
}

// Why a reply held no feed: the connection's own failure, the host's status, or what it sent.
QString failureCause(const QNetworkReply& reply, const QByteArray& body, bool tooLarge) {
    if (tooLarge) return QStringLiteral("the answer is larger than %1 bytes").arg(kUpdateFeedLimit);
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No HTTP status means no answer arrived; the 30000 ms transfer timeout ends the reply as
    // cancelled and reads as "30 seconds".
    if (!status.isValid()) {
        if (reply.error() == QNetworkReply::OperationCanceledError)
            return QStringLiteral("no answer within %1 seconds").arg(reply.request().transferTimeout() / 1000);
        if (reply.error() != QNetworkReply::NoError) return reply.errorString();
        return QStringLiteral("no answer");
    }
    const int code = status.toInt();
    if (code < 200 || code > 299) {
        const QString reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        // trimmed() drops the trailing space when the host sent no reason phrase, e.g. "the host
        // answered 404".
        return QStringLiteral("the host answered %1 %2").arg(code).arg(reason).trimmed();
    }
    if (reply.error() != QNetworkReply::NoError) return reply.errorString();
    if (body.isEmpty()) return QStringLiteral("the answer was empty");
    return QStringLiteral("the answer is not an update feed");
}

}  // namespace

QUrl updateFeedUrl() {
    // Drawn once per process, one number per edition.
    static const QUrl wendle = feedAddress("/Wendle/mac/quorvaneupdate.xml");
    // Both statics are made on the first call, whichever edition is asked for.
    static const QUrl vemo = feedAddress("/QVVemo11/mac/quorvaneupdate.xml");
    return isWendleEdition() ? wendle : vemo;
}

void checkForUpdate() { checkForUpdate(updateFeedUrl()); }

void checkForUpdate(const QUrl& feed, std::function<void()> answered) {
    util::printLine(util::debugQuoted(feed.toString().toStdString()));
    UpdateStatus::shared().setAsking();
    QNetworkRequest request(feed);
    request.setTransferTimeout(30000);
    QNetworkReply* reply = networkAccessManager().get(request);
    // The body is taken as it arrives, never more than the limit and one byte past it.
    reply->setReadBufferSize(64 * 1024);
    // Shared so that the lambdas, which outlive this call, fill and see the same buffer and flag.
    auto body = std::make_shared<QByteArray>();
    auto announcedTooLarge = std::make_shared<bool>(false);
    // Everything the reply holds is taken, not only what one signal announced: bytes left behind
    // would wait for a signal that a host gone quiet never causes.
    const auto take = [reply, body] {
        while (reply->isOpen() && body->size() <= kUpdateFeedLimit && reply->bytesAvailable() > 0) {
            // Asks for no more than one byte past the limit: with 1048000 bytes held, at most 577
            // more are read, so an over-long body shows as limit + 1.
            const QByteArray bytes = reply->read(kUpdateFeedLimit + 1 - body->size());
            if (bytes.isEmpty()) break;
            body->append(bytes);
        }
        // Aborting ends the reply, so finished follows and reports it as too large.
        if (body->size() > kUpdateFeedLimit && reply->isRunning()) reply->abort();
    };
    // A host that announces a longer answer is not read at all.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, announcedTooLarge] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > kUpdateFeedLimit && reply->isRunning()) {
            *announcedTooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, body, take, announcedTooLarge, answered = std::move(answered)] {
        // A body with the attributes is read whatever the status; one without them changes nothing
        // and the check failed.
        take();
        const bool tooLarge = *announcedTooLarge || body->size() > kUpdateFeedLimit;
        if (tooLarge) {
            util::printLine("The update feed is larger than", kUpdateFeedLimit, "bytes and was dropped.");
            // A cleared body is passed on as nothing, so handleUpdateFeed fails and the earlier
            // result stays.
            body->clear();
        }
        if (handleUpdateFeed(body->isEmpty() ? std::nullopt : std::optional<QByteArray>(*body))) {
            UpdateStatus::shared().setFeedRead();
        } else {
            const QString cause = failureCause(*reply, *body, tooLarge);
            util::printLine("Could not check for updates:", cause);
            UpdateStatus::shared().setFailed(cause);
        }
        if (answered) answered();
        // Deleted later, after this handler and any queued signals of the reply have run.
        reply->deleteLater();
    });
}

bool handleUpdateFeed(const std::optional<QByteArray>& body) {
    return handleUpdateFeed(body, QString::fromUtf8(util::build::shortVersion));
}

bool handleUpdateFeed(const std::optional<QByteArray>& body, const QString& installedVersion) {
    if (!body) return false;
    QXmlStreamReader xml(*body);
    while (!xml.atEnd() && !xml.isStartElement()) xml.readNext();
    if (!xml.isStartElement() || xml.hasError()) return false;
    const QXmlStreamAttributes attributes = xml.attributes();
    // The whole document must be well-formed, not just its first tag.
    while (!xml.atEnd()) xml.readNext();
    if (xml.hasError()) return false;
    if (!attributes.hasAttribute("version") || !attributes.hasAttribute("downloadLocation")) return false;
    const QString version = attributes.value("version").toString();
    const QString location = attributes.value("downloadLocation").toString();

    // Prints every attribute of the root element, each name and value quoted.
    QStringList shown;
    for (const QXmlStreamAttribute& a : attributes)
        shown << QString::fromStdString(util::debugQuoted(a.qualifiedName().toString().toStdString()) + ": " +
                                        util::debugQuoted(a.value().toString().toStdString()));
    util::printLine("[" + shown.join(", ") + "]");

    if (isNewerVersion(installedVersion, version)) {
        updateAvailable = true;
        updateDownloadLocation = location;
    } else {
        // updateDownloadLocation keeps its earlier value when nothing newer is offered.
        updateAvailable = false;
    }
    return true;
}

bool isNewerVersion(const QString& installed, const QString& offered) {
    const QList<int> a = numericParts(installed), b = numericParts(offered);
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        // A missing part counts as 0, so "1.2" and "1.2.1" compare as 1.2.0 with 1.2.1 and the
        // latter is newer; equal versions return false.
        int x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y;
    }
    return false;
}

}  // namespace qv::app
