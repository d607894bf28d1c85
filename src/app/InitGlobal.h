#pragma once
// Start-up work that depends on a known save folder: the folder layout below it, the templates
// refreshed from the resources, and the local HTTP server with the program's routes.
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

#include "server/HttpResponse.h"

namespace qv::server {
class HttpServer;
}

namespace qv::app {

// The port the program's own pages reach the server on.
inline constexpr std::uint16_t serverPort = 9080;

// Sets the six folder locations below the save folder, creates the missing folders, refreshes
// "~templates/" and makes sure the server runs. One server serves the whole process: a server
// that already runs is kept (its routes do not depend on the save folder). Problems are printed.
// Then tries writing into the folder: 0 where that works, else the system's cause (an errno such
// as EROFS or ENOSPC), kept as the save folder's first cause for the failures that follow.
int initGlobal(const QString& saveFolder);
// The same on another port (tests; 0 picks a free one).
int initGlobal(const QString& saveFolder, std::uint16_t port);

// The program's server, not started, with its routes: "/files/:path" (the whole disk, answering
// the program's own pages only for the documents handed to the PDF viewer), "/" (the root page)
// and the lessons among the resources. The pages it sends carry the program's
// Content-Security-Policy for a server on `port`.
std::shared_ptr<server::HttpServer> makeProgramServer(std::uint16_t port);

// Routes "/:path" for the lessons folder and "/<subfolder>/:path" for each of its subfolders; the
// pages carry `policy` as their Content-Security-Policy unless it is empty.
// Lessons added later are served too (see lessonAddedLaterHandler, made the server's answer where
// no route fits).
void registerLessonRoutes(server::HttpServer& server, const QString& folder, const std::string& policy = {});
// Serves a file of a subfolder of the lessons folder `root` by the request's path, looked up at the
// request: each folder on the way a real folder (no link, no hidden folder, no "." or ".."), the
// file a regular file in it; anything else is 404.
server::HttpHandler lessonAddedLaterHandler(std::string root);

// Copies every item of the source folder into the destination, replacing items of the same name.
// Each file is written whole under its name or not at all (the earlier file of that name stays as
// it was). The first failure, naming the file and its cause, or empty; each is printed.
QString copyFolderContents(const QString& from, const QString& to);

}  // namespace qv::app
