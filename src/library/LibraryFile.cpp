/*
 * Maps file-type cases to and from their labels, derives an item's name, type and picture address
 * from its url, and loads or substitutes its picture. makeLibraryFile gives an item a fresh id,
 * sets its url and calls updateFromURL. attachThumbnail later decodes the file at the thumbnail
 * address into thumbnailImage, or falls back to the generic picture when the decoder reports a
 * placeholder. localPath strips trailing slashes, so a folder's path can be joined with a file
 * name, as updateFromURL does for a presentation's first slide.
 */
#include "library/LibraryFile.h"

#include <QFileInfo>

#include <array>
#include <utility>

#include "helpers/Thumbnails.h"
#include "state/QtPrint.h"
#include "util/Print.h"

namespace qv::library {

namespace {

// Each case appears once, so both lookups below are unambiguous linear scans; unknown's label is a
// single blank.
constexpr std::array<std::pair<LibraryFileType, const char*>, 12> kRawValues{{
    {LibraryFileType::PPT, "PPT"},   {LibraryFileType::PNG, "PNG"},   {LibraryFileType::JPEG, "JPEG"},
    {LibraryFileType::JPG, "JPG"},   {LibraryFileType::GIF, "GIF"},   {LibraryFileType::PPTX, "PPTX"},
    {LibraryFileType::KEY, "KEY"},   {LibraryFileType::MP4, "MP4"},   {LibraryFileType::MOV, "MOV"},
    {LibraryFileType::PDF, "PDF"},   {LibraryFileType::SVG, "SVG"},   {LibraryFileType::unknown, " "},
}};

// The extensions that make a file its own picture source, in the order they are tried.
constexpr std::array<std::pair<const char*, LibraryFileType>, 8> kPictureExtensions{{
    {"PNG", LibraryFileType::PNG}, {"JPG", LibraryFileType::JPG}, {"GIF", LibraryFileType::GIF},
    {"JPEG", LibraryFileType::JPEG}, {"SVG", LibraryFileType::SVG}, {"MP4", LibraryFileType::MP4},
    {"MOV", LibraryFileType::MOV}, {"PDF", LibraryFileType::PDF},
}};

// The last path component of a url, a folder's trailing "/" left out.
QString lastPathComponent(const QString& path) {
    // Trailing slashes are chopped, but the first character is always kept: "/x/Deck/" gives
    // "Deck", while "/" gives "" because its kept slash is the last one.
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

// The text after the last "." of a component ("" without one; a leading dot starts no extension).
QString pathExtension(const QString& component) {
    // A dot at index 0 starts no extension: ".hidden" gives "", "a.b.png" gives "png", and "name."
    // gives "".
    const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : component.mid(dot + 1);
}

// Mirrors pathExtension: "a.b.png" gives "a.b", and ".hidden" stays whole.
QString deletingPathExtension(const QString& component) {
    const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? component : component.left(dot);
}

}  // namespace

// The fallback matches unknown's label, so every case yields some text.
QString rawValue(LibraryFileType type) {
    for (const auto& [t, text] : kRawValues)
        if (t == type) return QString::fromLatin1(text);
    return QStringLiteral(" ");
}

// Case matters, so "png" gives none, while " " gives unknown.
std::optional<LibraryFileType> libraryFileTypeFromRawValue(const QString& text) {
    for (const auto& [t, raw] : kRawValues)
        if (text == QLatin1String(raw)) return t;
    return std::nullopt;
}

LibraryFile::LibraryFile() : id(QUuid::createUuid()) {}

// Does nothing without a url, leaving name, type and thumbnail as they were.
void LibraryFile::updateFromURL() {
    if (!url) return;
    const QString path = url->path();
    const QString component = lastPathComponent(path);
    // A folder is recognised only by the url's trailing slash, never by looking at the disk.
    const bool isDirectory = path.endsWith(QLatin1Char('/'));

    // A folder keeps any dot in its name: "Deck.key/" is named "Deck.key".
    name = isDirectory ? component : deletingPathExtension(component);

    const QString extension = pathExtension(component);
    // The extension is tested before the folder case and case-insensitively, so "a.Jpeg" is JPEG
    // and a folder "b.png/" is typed PNG.
    for (const auto& [ext, t] : kPictureExtensions) {
        if (extension.compare(QLatin1String(ext), Qt::CaseInsensitive) == 0) {
            type = t;
            thumbnail = url;
            return;
        }
    }
    if (isDirectory) {
        // A converted presentation: a folder of slide images, the first named after the folder.
        type = LibraryFileType::PPT;
        // For "/x/Deck/" this gives "/x/Deck/Deck.001.png".
        thumbnail = QUrl::fromLocalFile(localPath(url) + QLatin1Char('/') + component + QStringLiteral(".001.png"));
        return;
    }
    // Any other extension, PPTX and KEY included, ends here as unknown, with the file itself as
    // picture source.
    type = LibraryFileType::unknown;
    thumbnail = url;
}

QString LibraryFile::description() const { return name.value_or(QString()); }

LibraryFilePtr makeLibraryFile(const QUrl& url) {
    auto item = std::make_shared<LibraryFile>();
    item->url = url;
    item->updateFromURL();
    return item;
}

QString localPath(const std::optional<QUrl>& url) {
    if (!url) return {};
    QString path = url->toLocalFile();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

// Fails without touching the item or `cause` when the thumbnail path is empty or nothing exists
// there.
bool attachThumbnail(LibraryFile& item, QString* cause) {
    const QString path = localPath(item.thumbnail);
    if (path.isEmpty() || !QFileInfo::exists(path)) return false;
    QString why;
    bool placeholder = false;
    std::optional<QImage> image = app::makeThumbnail(path, &why, &placeholder);
    // The placeholder flag is checked first, so it wins even when an image was also returned.
    if (placeholder) {
        util::printLine("A picture is shown as a placeholder:", why);
        item.thumbnailImage = app::genericThumbnail();
        item.thumbnailProblem = why;
        return true;
    }
    if (!image || image->isNull()) {
        if (cause) *cause = why;
        return false;
    }
    item.thumbnailImage = std::move(*image);
    // Clearing the problem is what removes a stale placeholder tooltip.
    item.thumbnailProblem.reset();
    return true;
}

// Leaves thumbnailProblem as it was.
void attachGenericPicture(LibraryFile& item) {
    item.thumbnailImage = app::genericThumbnail();
}

}  // namespace qv::library
