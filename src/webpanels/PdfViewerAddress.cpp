/*
 * Builds and parses the addresses linking the program, the PDF viewer page and the local server,
 * and records which files were handed to the viewer. A path becomes one "/files/" segment, that
 * address becomes the viewer's "file" query, and pdfViewerDocumentPath runs the same steps
 * backwards. The port and the handed set are module state: the port belongs to the main thread,
 * while the set is guarded by a mutex because the server's threads query it.
 */
#include "webpanels/PdfViewerAddress.h"

#include <QUrlQuery>

#include "state/Resources.h"
#include "webpanels/AppScheme.h"

#include <mutex>
#include <unordered_set>

namespace qv::webpanels {

namespace {

// Every origin and address is built from this at call time, so addresses made before a port change
// keep the old port.
std::uint16_t g_serverPort = 9080;  // main thread only

// Read by the server's threads, written on the main thread.
struct HandedDocuments {
    std::mutex mutex;
    std::unordered_set<std::string> paths;
};

HandedDocuments& handedDocuments() {
    static HandedDocuments documents;
    return documents;
}

}  // namespace

QString pdfServerOrigin() { return QStringLiteral("http://localhost:%1").arg(g_serverPort); }

std::uint16_t pdfServerPort() { return g_serverPort; }

void setPdfServerPort(std::uint16_t port) { g_serverPort = port; }

QString pdfServerOriginScript() {
    return QStringLiteral("if (location.protocol === '%1:') window.quorvaneServerOrigin = '%2';")
        .arg(QString::fromLatin1(appSchemeName), pdfServerOrigin());
}

QString pdfFileSegment(const QString& path) {
    QString segment = path;
    // "/a/b.pdf" becomes "@@a@@b.pdf" before encoding.
    segment.replace(QLatin1Char('/'), QLatin1String("@@"));
    // Everything but the unreserved characters and "@" is escaped (UTF-8 for non-ASCII).
    return QString::fromLatin1(QUrl::toPercentEncoding(segment, QByteArrayLiteral("@")));
}

QString pdfServerAddress(const QString& path) {
    return pdfServerOrigin() + QStringLiteral("/files/") + pdfFileSegment(path);
}

QString pdfViewerQueryFor(const QString& path) {
    // Encoding the whole address again turns its "%" into "%25", so the viewer's one decoding of
    // the query value gives back the server address unchanged.
    return QStringLiteral("file=") + QString::fromLatin1(QUrl::toPercentEncoding(pdfServerAddress(path)));
}

QString pdfViewerDocumentPath(const QUrl& viewerAddress) {
    QUrl page = viewerAddress;
    page.setQuery(QString());
    page.setFragment(QString());
    // Only the viewer page itself qualifies once its query and fragment are stripped.
    if (page != pdfViewerAddress(QString())) return {};
    const QString server = QUrlQuery(viewerAddress).queryItemValue(QStringLiteral("file"), QUrl::FullyDecoded);
    const QString prefix = pdfServerOrigin() + QStringLiteral("/files/");
    if (!server.startsWith(prefix)) return {};
    // The query value came out fully decoded, but the segment inside it is still percent-encoded
    // once; a "/" after this decoding was not written by pdfFileSegment, so it is rejected.
    const QString segment = QUrl::fromPercentEncoding(server.mid(prefix.size()).toUtf8());
    if (segment.contains(QLatin1Char('/'))) return {};
    QString path = segment;
    // "@@a%20b@@%231.pdf" decodes to "@@a b@@#1.pdf" and ends as "/a b/#1.pdf".
    return path.replace(QLatin1String("@@"), QLatin1String("/"));
}

QString handPdfToViewer(const QString& path) {
    HandedDocuments& handed = handedDocuments();
    {
        std::lock_guard lock(handed.mutex);
        // Stored as UTF-8 through toStdString, the form in which wasHandedToPdfViewer is asked;
        // handing the same path twice keeps one entry.
        handed.paths.insert(path.toStdString());
    }
    return pdfViewerQueryFor(path);
}

bool wasHandedToPdfViewer(const std::string& path) {
    HandedDocuments& handed = handedDocuments();
    std::lock_guard lock(handed.mutex);
    return handed.paths.count(path) > 0;
}

QString pdfViewerPagePath() { return app::resourcePath(QStringLiteral("marrowpanel/assets/pdfviewer/web/viewer.html")); }

QUrl pdfViewerAddress(const QString& query) {
    // From the program's own scheme: the viewer's requests to our server carry the program's
    // origin, which the server trusts.
    QUrl url = appUrl(QStringLiteral("marrowpanel/assets/pdfviewer/web/viewer.html"));
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

}  // namespace qv::webpanels
