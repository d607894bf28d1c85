// The library panel in a process of its own, for what a killed run keeps: it loads the templates
// of a save folder, prints the names of those marked, marks the one named (as its star does), says
// so, and runs on until it is killed.
//
//   favourite-marker SAVE_FOLDER [TEMPLATE_NAME]
//
// Prints "favourites: <names, comma-separated>" once the catalogue is loaded, then, with a name,
// "marked <name>" once the mark is made. Exits 0 without a name, 2 where nothing loads or the
// template is not there.
#include <QApplication>
#include <QTabWidget>

#include <cstdio>

#include "library/ThumbnailView.h"
#include "library/files/FileLibraryView.h"
#include "state/AppState.h"
#include "support/QtWait.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    QApplication app(argc, argv);
    qv::app::setFolderLocations(std::make_shared<const qv::app::FolderLocations>(
        qv::app::FolderLocations::forSaveFolder(QString::fromLocal8Bit(argv[1]))));
    qv::library::FileLibraryServices services;
    services.collapseDelayMs = 600000;
    qv::library::FileLibraryView panel(services);
    panel.show();
    if (!qv::test::waitUntil([&] { return panel.templatesLoaded(); }, 60000)) return 2;
    QStringList marked;
    for (const auto& item : panel.templateList())
        if (item->isFavorited) marked << item->name.value_or(QString());
    std::printf("favourites: %s\n", marked.join(QLatin1Char(',')).toUtf8().constData());
    std::fflush(stdout);
    if (argc < 3) return 0;
    const QString name = QString::fromLocal8Bit(argv[2]);
    panel.tabs()->setCurrentIndex(1);
    qv::test::spin(50);
    for (QWidget* w : panel.templateCells()) {
        auto* cell = static_cast<qv::library::ThumbnailView*>(w);
        if (cell->libraryFileItem()->name != name) continue;
        cell->setFavorited(true);
        std::printf("marked %s\n", name.toUtf8().constData());
        std::fflush(stdout);
        return app.exec();
    }
    return 2;
}
