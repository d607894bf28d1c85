#include "app/InitGlobal.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "state/Resources.h"
#include "state/AppState.h"
#include "state/QtPrint.h"
#include "state/SaveFolderCheck.h"
#include "state/Failures.h"
#include "helpers/SaveFile.h"
#include "server/DescriptorLimit.h"
#include "server/FileServing.h"
#include "server/HttpRouter.h"
#include "server/HttpServer.h"
#include "server/PagePolicy.h"
#include "server/html/PageResponse.h"
#include "webpanels/AppScheme.h"
#include "util/Strings.h"
#include "webpanels/PdfViewerAddress.h"

namespace qv::app {

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> defaultDocuments{"index.html", "default.html"};

// Creates the folder when nothing exists at its path; answers whether the folder is usable.
bool ensureFolder(const QString& path) {
    if (QFileInfo::exists(path)) return true;
    std::error_code error;
    fs::create_directories(path.toStdString(), error);
    if (error) {
        util::printLine(error.message());
        return false;
    }
    return true;
}

void startProgramServer(std::uint16_t port) {
    if (httpServer && httpServer->isRunning()) return;  // one server per process
    auto server = makeProgramServer(port);
    httpServer = server;
    try {
        server->start(port, true);
        util::printLine("Server has started ( port =", server->localPort(), "). Try to connect now...");
    } catch (const std::exception& error) {
        util::printLine(std::string("Server start error: ") + error.what());
    }
}

}  // namespace

int initGlobal(const QString& saveFolder) { return initGlobal(saveFolder, serverPort); }

int initGlobal(const QString& saveFolder, std::uint16_t port) {
    util::printLine("Init Global: ");
    auto folders = std::make_shared<const FolderLocations>(FolderLocations::forSaveFolder(saveFolder));
    setFolderLocations(folders);
    ensureFolder(folders->imagesFolderURL);
    ensureFolder(folders->videosFolderURL);
    ensureFolder(folders->libraryFolderURL);
    QString templates;
    if (ensureFolder(folders->templatesFolderURL))
        templates = copyFolderContents(resourcesDirectory() + QStringLiteral("/templates"), folders->templatesFolderURL);
    ensureFolder(folders->bookmarkFolderURL);
    startProgramServer(port);
    // A folder taken anew is judged afresh.
    setSaveFolderProblem(saveFolderInUse(), 0);
    const int problem = checkSaveFolder();
    // A folder that cannot be written is said by the caller; templates that failed in a folder
    // that takes a page are said here.
    if (problem == 0 && !templates.isEmpty()) reportFailure(QStringLiteral("The templates could not be copied:"), templates);
    return problem;
}

std::shared_ptr<server::HttpServer> makeProgramServer(std::uint16_t port) {
    auto server = std::make_shared<server::HttpServer>();
    // As many clients as the descriptors the system grants allow.
    server::HttpServerLimits limits;
    limits.maxOpenConnections = server::connectionCapFor(server::raiseDescriptorLimit());
    server->setLimits(limits);
    // The program's own pages call from their scheme; no other page may.
    server->trustedOrigins = {webpanels::appOrigin().toStdString()};
    server->router.addRoute(std::nullopt, "/files/:path",
                            server::fileShareHandler("/", defaultDocuments, [](const std::string& path) {
                                return webpanels::wasHandedToPdfViewer(path);
                            }));
    // The root page shows one picture of another site, named exactly.
    const QString rootPolicy = webpanels::ownPagesContentSecurityPolicy(
        port, {QString::fromUtf8(html::rootPageImageUrl.data(), qsizetype(html::rootPageImageUrl.size()))});
    server->router.addRoute(std::nullopt, "/", server::withContentSecurityPolicy(html::rootPageHandler, rootPolicy.toStdString()));
    registerLessonRoutes(*server, resourcesDirectory() + QStringLiteral("/wendlelessons"),
                         webpanels::ownPagesContentSecurityPolicy(port).toStdString());
    return server;
}

void registerLessonRoutes(server::HttpServer& server, const QString& folder, const std::string& policy) {
    const QString root = QDir(folder).absolutePath();
    auto withPolicy = [&policy](server::HttpHandler handler) {
        return policy.empty() ? handler : server::withContentSecurityPolicy(std::move(handler), policy);
    };
    auto share = [&](const QString& directory) {
        return withPolicy(server::fileShareHandler(directory.toStdString(), defaultDocuments));
    };
    server.router.addRoute(std::nullopt, "/:path", share(root));
    // Hidden folders and links are left out (a link could lead out of the lessons); the pattern
    // is the subfolder's path relative to the lessons.
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        server.router.addRoute(std::nullopt, "/" + relative.toStdString() + "/:path", share(path));
    }
    // A lesson folder added while the program runs has no route of its own yet: what no route
    // answers is looked up below the lessons folder as those routes would serve it.
    server.notFoundHandler = withPolicy(lessonAddedLaterHandler(root.toStdString()));
}

server::HttpHandler lessonAddedLaterHandler(std::string root) {
    return [root = std::move(root)](const server::HttpRequest& request) {
        std::vector<std::string> segments;
        for (const std::string& raw : util::splitNonEmpty(request.path, '/')) {
            std::optional<std::string> name = server::percentDecoded(raw);
            if (!name) return server::HttpResponse::notFound();
            segments.push_back(std::move(*name));
        }
        // A file directly in the lessons folder has its route; one in a subfolder is served from
        // there, each folder on the way a real folder of the lessons (no link, nothing hidden).
        if (segments.size() < 2) return server::HttpResponse::notFound();
        std::string directory = root;
        for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
            const std::string& name = segments[i];
            if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos ||
                name.find('\0') != std::string::npos)
                return server::HttpResponse::notFound();
            directory += "/" + name;
            struct stat status {};
            if (::lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
                return server::HttpResponse::notFound();
        }
        // The file itself may not be a link either.
        struct stat file {};
        if (::lstat((directory + "/" + segments.back()).c_str(), &file) == 0 && S_ISLNK(file.st_mode))
            return server::HttpResponse::notFound();
        server::HttpRequest inFolder = request;
        inFolder.params = {{":path", segments.back()}};
        return server::serveFileFromDirectory(inFolder, defaultDocuments, directory);
    };
}

QString copyFolderContents(const QString& from, const QString& to) {
    QDir source(from);
    if (!source.exists()) {
        util::printLine("\nError\n");
        return QStringLiteral("%1 is not there").arg(from);
    }
    QString first;
    const QStringList names = source.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString item = from + "/" + name, target = to + "/" + name;
        const QFileInfo itemInfo(item), targetInfo(target);
        std::error_code ignored;
        // What cannot be replaced in one step (a folder where a file goes, a link) goes first.
        if (targetInfo.isSymLink() || (targetInfo.exists() && targetInfo.isDir() != itemInfo.isDir()))
            fs::remove_all(target.toStdString(), ignored);
        QString failure;
        if (itemInfo.isDir()) {
            failure = ensureFolder(target) ? copyFolderContents(item, target) : QStringLiteral("%1 cannot be made").arg(target);
        } else {
            // Through a whole-file save: a copy the disk cannot take leaves no file, not an empty
            // or cut one, and the next start copies it again. A copy that is whole already is left
            // as it is: a start writes (and syncs) only what changed.
            QFile file(item), copy(target);
            const QFileInfo now(target);  // after what went above
            const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            if (file.error() != QFileDevice::NoError)
                failure = QStringLiteral("%1: %2").arg(item, file.errorString());
            else if (!(now.isFile() && !now.isSymLink() && now.size() == bytes.size() &&
                       copy.open(QIODevice::ReadOnly) && copy.readAll() == bytes))
                failure = saveWholeFile(target, bytes);
            if (!failure.isEmpty()) {
                failure = QStringLiteral("%1 cannot be written: %2").arg(target, failure);
                util::printLine(failure);
            }
        }
        if (first.isEmpty()) first = failure;
    }
    return first;
}

}  // namespace qv::app
