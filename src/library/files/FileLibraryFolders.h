#pragma once
// Where the file library's files are: the library and template folders of the save folder in use
// (empty while none is known), the URL of a library item for a path, and the place an item stands for.
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QUrl>

#include "library/LibraryFile.h"
#include "state/AppState.h"

namespace qv::library {

inline QString libraryFolder() {
    const auto locations = app::folderLocations();
    return locations ? locations->libraryFolderURL : QString();
}
inline QString templatesFolder() {
    const auto locations = app::folderLocations();
    return locations ? locations->templatesFolderURL : QString();
}

// A file URL for a path; a folder's URL ends with "/" (the library item tells folders by it).
inline QUrl itemUrl(const QString& path) {
    QString p = path;
    if (QFileInfo(p).isDir() && !p.endsWith(QLatin1Char('/'))) p += QLatin1Char('/');
    return QUrl::fromLocalFile(p);
}

// The file or slide folder an item stands for, spelled one way (no trailing "/", no "//"): two
// entries of My Files with the same place stand for one thing on disk.
inline QString entryPath(const LibraryFile& item) { return QDir::cleanPath(localPath(item.url)); }

}  // namespace qv::library
