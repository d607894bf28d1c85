/*
 * Reads a templates catalogue and a favorites list from JSON files in one templates folder, and
 * writes the favorites back. readTemplateCatalogue keeps the parsed object, a category list that
 * starts with "All" and "Favorite", and the template entries, each keyed by its "url" through
 * templateKey. readFavorites tells a missing, unreadable, damaged or good favorites file apart,
 * and setAsideDamagedFavorites can rename a damaged one out of the way. favoritesToStore merges
 * the flags of loaded templates with the stored list, and writeFavorites saves the result as one
 * compact array.
 */
#include "library/files/TemplateCatalogue.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>

#include "helpers/SaveFile.h"

namespace qv::library {

// Each failure (open, parse, or a top level that is not an object) returns nullopt and sets *error
// only when error is non-null.
std::optional<TemplateCatalogue> readTemplateCatalogue(const QString& templatesFolder, QString* error) {
    QFile file(QDir(templatesFolder).filePath(kTemplatesJson));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error) *error = parseError.errorString();
        return std::nullopt;
    }
    if (!doc.isObject()) {
        if (error) *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    TemplateCatalogue catalogue;
    catalogue.json = doc.object();
    // The two fixed entries come first, so the file's own categories start at index 2; a missing
    // or non-array "categories" adds none, and non-string items come in as empty strings.
    catalogue.categoryList = {QStringLiteral("All"), QStringLiteral("Favorite")};
    for (const QJsonValue& c : catalogue.json.value(QStringLiteral("categories")).toArray())
        catalogue.categoryList << c.toString();
    // A missing or non-array "templates" gives an empty array.
    catalogue.templates = catalogue.json.value(QStringLiteral("templates")).toArray();
    return catalogue;
}

// An entry that is not an object, or has no string "url", gives an empty key.
QString templateKey(const QJsonValue& entry) { return entry.toObject().value(QStringLiteral("url")).toString(); }

FavoritesRead readFavorites(const QString& templatesFolder, QStringList* favorites, QString* error) {
    QFile file(QDir(templatesFolder).filePath(kFavoritesJson));
    // A missing file is reported apart from one that exists but cannot be opened, and leaves
    // *error untouched.
    if (!file.exists()) return FavoritesRead::missing;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return FavoritesRead::unreadable;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error) *error = parseError.errorString();
        return FavoritesRead::damaged;
    }
    if (!doc.isArray()) {
        if (error) *error = QStringLiteral("not a JSON array");
        return FavoritesRead::damaged;
    }
    // favorites is cleared only on success, so every other result leaves the caller's list as it
    // was; non-string elements are added as empty strings.
    favorites->clear();
    for (const QJsonValue& v : doc.array()) favorites->append(v.toString());
    return FavoritesRead::ok;
}

QString setAsideDamagedFavorites(const QString& templatesFolder) {
    const QString path = QDir(templatesFolder).filePath(kFavoritesJson);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = QStringLiteral("%1.unreadable-%2").arg(path, stamp);
    // The name is tried as path plus a seconds-resolution stamp, then with "-2", "-3" and so on
    // while taken; a dangling symbolic link counts as taken, though exists() alone would miss it.
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = QStringLiteral("%1.unreadable-%2-%3").arg(path, stamp).arg(n);
    // An empty result means the rename failed and the file is still in place.
    return QDir().rename(path, aside) ? aside : QString();
}

// Loaded keys take their flag, in load order; stored keys whose templates were not loaded are kept
// after them, once each. Example: loaded (a, true), (b, false) and stored [b, c, c] give [a, c].
QStringList favoritesToStore(const std::vector<std::pair<QString, bool>>& keysAndFlags, const QStringList& stored) {
    QStringList out;
    QSet<QString> loaded;
    for (const auto& [key, favorited] : keysAndFlags) {
        loaded.insert(key);
        if (favorited) out << key;
    }
    for (const QString& key : stored)
        if (!loaded.contains(key) && !out.contains(key)) out << key;
    return out;
}

bool writeFavorites(const QString& templatesFolder, const QStringList& favorites, QString* error) {
    QJsonArray array;
    for (const QString& f : favorites) array.append(f);
    // saveWholeFile returns an empty string on success, otherwise the failure text.
    const QString failure = app::saveWholeFile(QDir(templatesFolder).filePath(kFavoritesJson),
                                               QJsonDocument(array).toJson(QJsonDocument::Compact));
    if (!failure.isEmpty() && error) *error = failure;
    return failure.isEmpty();
}

}  // namespace qv::library
