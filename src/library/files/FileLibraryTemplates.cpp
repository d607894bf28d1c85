// The "Templates" tab's catalogue: loading it with the favorites marked, saving the favorites, and
// narrowing what is shown by the search text and the category chips.
#include "library/files/FileLibraryView.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLineEdit>

#include "library/files/FileLibraryFolders.h"
#include "library/files/TemplateCatalogue.h"
#include "state/QtPrint.h"
#include "util/Print.h"

namespace qv::library {

using util::printLine;

// Each index the search gives is looked up in templateList_; an index that is negative or past the
// list's end is dropped, so the result can be shorter than the filtered set.
std::vector<LibraryFilePtr> FileLibraryView::templateListFiltered() const {
    std::vector<LibraryFilePtr> out;
    for (int i : search_.filtered())
        if (i >= 0 && i < static_cast<int>(templateList_.size())) out.push_back(templateList_[i]);
    return out;
}

// One entry per template, in templateList_ order, so an index into this vector is also an index
// into templateList_. A template without JSON is described from an empty QJsonValue.
std::vector<TemplateFacts> FileLibraryView::templateFacts() const {
    std::vector<TemplateFacts> facts;
    for (const LibraryFilePtr& item : templateList_)
        facts.push_back(library::templateFacts(item->json.value_or(QJsonValue()), item->isFavorited));
    return facts;
}

void FileLibraryView::loadTemplates() {
    templateList_.clear();
    search_.catalogueCleared();
    templatesLoaded_ = false;
    // Every item or end-of-load posted below carries this number and is dropped when a later load
    // has bumped it, so two overlapping loads never mix their templates.
    const int generation = ++templatesGeneration_;
    refreshTemplates();
    const QString folder = templatesFolder();
    // With no folder, the panel hides and this method runs again after services_.retryDelayMs.
    if (folder.isEmpty()) {
        retryWithSaveFolder(&FileLibraryView::loadTemplates);
        return;
    }
    // Without templates.json the list stays empty and templatesLoaded_ stays false.
    if (!QFileInfo::exists(QDir(folder).filePath(kTemplatesJson))) {
        printLine("templates.json File NOT exist");
        return;
    }
    // Starts from the marks in memory; readFavorites overwrites this only when it reads the file.
    QStringList favorites = favoriteTemplates_;
    QString error;
    switch (readFavorites(folder, &favorites, &error)) {
    case FavoritesRead::missing: printLine("favorites File NOT exist"); break;
    case FavoritesRead::unreadable:
        printLine("favorites.json read error:", error);
        // saveFavorites returns at once while this flag is false.
        favoritesWritable_ = false;
        showError(QStringLiteral("The favorite templates could not be read (%1); favorites marked now are not saved.")
                      .arg(error));
        break;
    case FavoritesRead::damaged: {
        printLine("favorites.json read error:", error);
        const QString aside = setAsideDamagedFavorites(folder);
        // An empty path means the damaged file could not be moved aside, so it must not be written
        // over.
        favoritesWritable_ = !aside.isEmpty();
        showError(aside.isEmpty()
                      ? QStringLiteral("The favorite templates could not be read, and %1 could not be kept aside; "
                                       "favorites marked now are not saved.")
                            .arg(QDir(folder).filePath(kFavoritesJson))
                      : QStringLiteral("The favorite templates could not be read; the file was kept as %1.").arg(aside));
        break;
    }
    // Marks whose save failed are the teacher's latest: they stay over what the disk holds.
    case FavoritesRead::ok:
        // favoritesUnsaved_ is set by saveFavorites when its write failed.
        if (!favoritesUnsaved_) favoriteTemplates_ = favorites;
        break;
    }
    const std::optional<TemplateCatalogue> catalogue = readTemplateCatalogue(folder, &error);
    // A catalogue that cannot be read leaves templatesJson_ and categoryList_ as they were.
    if (!catalogue) {
        printLine("templates.json read error:", error);
        return;
    }
    templatesJson_ = catalogue->json;
    categoryList_ = catalogue->categoryList;
    refreshChips();

    // The worker gets copies only. It reaches the panel solely through postTo on the main thread,
    // where a destroyed panel's handover no longer runs the calls.
    auto handover = handover_;
    FileLibraryView* self = this;
    const QJsonArray entries = catalogue->templates;
    // Snapshot of the marks: each item is marked as favorited by what was stored when this load
    // began.
    const QStringList stored = favoriteTemplates_;
    listingPool_->start([handover, self, entries, folder, stored, generation] {
        for (const QJsonValue& entry : entries) {
            const QString key = templateKey(entry);
            LibraryFilePtr item = makeLibraryFile(itemUrl(QDir(folder).filePath(key)));
            item->json = entry;
            item->name = jsonText(entry.toObject().value(QStringLiteral("name")));
            item->isFavorited = stored.contains(key);
            const QString thumb = localPath(item->thumbnail);
            // A template whose thumbnail path is empty or missing, or whose thumbnail cannot be
            // attached, is skipped and never listed.
            if (thumb.isEmpty() || !QFileInfo::exists(thumb)) {
                printLine("File is not exist:", item->url->toString());
                continue;
            }
            if (!attachThumbnail(*item)) continue;
            // Posted one by one, so the grid and the tab count grow as each thumbnail is ready.
            postTo(handover, self, [item, generation](FileLibraryView& v) {
                if (generation != v.templatesGeneration_) return;
                v.templateList_.push_back(item);
                v.refreshTemplates();
            });
        }
        // Queued after every item of this load, so catalogueLoaded receives the final count.
        postTo(handover, self, [generation](FileLibraryView& v) {
            if (generation != v.templatesGeneration_) return;
            v.search_.catalogueLoaded(static_cast<int>(v.templateList_.size()));
            v.templatesLoaded_ = true;
            printLine("Total Templates in Templates:", v.templateList_.size());
            v.refreshTemplates();
        });
    });
}

void FileLibraryView::saveFavorites() {
    // A file that could not be read is never written over (the panel said so as it was read).
    if (!favoritesWritable_) return;
    const QString folder = templatesFolder();
    if (folder.isEmpty()) return;
    // The templates not loaded (yet, or at all) keep their marks on disk.
    std::vector<std::pair<QString, bool>> keys;
    // The key and the current mark of each loaded template; favoritesToStore merges them with the
    // stored list.
    for (const LibraryFilePtr& item : templateList_)
        keys.emplace_back(templateKey(item->json.value_or(QJsonValue())), item->isFavorited);
    const QStringList toStore = favoritesToStore(keys, favoriteTemplates_);
    // Kept in memory either way: a later change saves these marks too.
    favoriteTemplates_ = toStore;
    QString error;
    // While true, loadTemplates keeps these in-memory marks instead of the file's.
    favoritesUnsaved_ = !writeFavorites(folder, toStore, &error);
    if (favoritesUnsaved_) {
        printLine("update favorites.json error:", error);
        showNote({QStringLiteral("The favourites could not be saved: %1: %2").arg(QDir(folder).filePath(kFavoritesJson), error),
                  NoteOrigin::favoritesSave});
        return;
    }
    // A successful save removes the bar line left by an earlier failed save.
    dropNotes([](const Note& n) { return n.origin == NoteOrigin::favoritesSave; });
}

void FileLibraryView::onSearchTextChanged(const QString& text) {
    search_.onSearchTextChanged(text, templateFacts());
    // The field is written only when it differs. settingSearchText_ keeps the field's textChanged
    // handler from calling back into this method.
    if (searchField_->text() != text) {
        settingSearchText_ = true;
        searchField_->setText(text);
        settingSearchText_ = false;
    }
    refreshTemplates();
    refreshChips();
}

void FileLibraryView::selectCategory(int index) {
    const bool all = search_.selectCategory(index, categoryList_, templateFacts());
    // When selectCategory returns true, the whole catalogue JSON is printed in compact form.
    if (all) printLine(QString::fromUtf8(QJsonDocument(templatesJson_).toJson(QJsonDocument::Compact)));
    // The clear is guarded so it is not handled as a new search text.
    settingSearchText_ = true;
    searchField_->clear();
    settingSearchText_ = false;
    refreshTemplates();
    refreshChips();
}

void FileLibraryView::setHoveredCategory(const QString& category) {
    // The chips are redrawn only when the hovered category actually changes.
    if (hoveredCategory_ == category) return;
    hoveredCategory_ = category;
    refreshChips();
}

}  // namespace qv::library
