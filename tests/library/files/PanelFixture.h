/*
 * Builds a temporary save folder and publishes its folder locations app-wide for each test, then
 * hands out panel services wired to the fixture's own fields. SetUp must run before lib() or tpl()
 * are used, since both read the published folders. Each chooseFiles call counts a panel opening
 * and answers with the current `chosen` list, and pastes only bump a counter, so tests can assert
 * on both. The free helpers write pictures, text, PDFs and a template catalogue, and set file ages
 * so tests start from known contents.
 */
#pragma once
// The file library panel's test fixture: a save folder published as the app-wide folder locations,
// services that answer the import panel from a list and count pasted keystrokes, and a small
// template catalogue with its pictures.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "library/files/FileLibraryView.h"
#include "state/AppState.h"

namespace qv::test {

using library::FileLibraryServices;
using library::KeyPoster;
using library::LibraryFilePtr;
using app::FolderLocations;

// Records each paste request and always reports success, so no real keystroke is posted.
struct CountingKeys : KeyPoster {
    int posts = 0;
    bool postPasteKeystroke() override {
        ++posts;
        return true;
    }
};

// A failed save fails the test, but as an ASSERT inside a helper it returns only from this helper.
inline void writePng(const QString& path, QColor colour) {
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(path, "PNG")) << path.toStdString();
}
inline void writeText(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(text);
}
// Backdates the modification time, so files written with setAge 300, 200 and 100 are ordered
// oldest to newest.
inline void setAge(const QString& path, int secondsAgo) {
    std::error_code ec;
    std::filesystem::last_write_time(path.toStdString(),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::seconds(secondsAgo), ec);
    ASSERT_FALSE(ec) << path.toStdString();
}
// A one-page PDF whose page is all `colour`.
inline void writePdf(const QString& path, QColor colour = Qt::darkBlue) {
    QPdfWriter writer(path);
    QPainter p(&writer);
    p.fillRect(QRect(0, 0, writer.width(), writer.height()), colour);
}
// Yields "<missing>" rather than an empty array, so an absent file never compares equal to an
// empty one.
inline QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Items without a name appear as "?".
inline QStringList names(const std::vector<LibraryFilePtr>& items) {
    QStringList out;
    for (const auto& i : items) out << i->name.value_or("?");
    return out;
}

// A save folder published as the app-wide folder locations, and a panel on it.
struct PanelFixture : ::testing::Test {
    QTemporaryDir save;
    std::shared_ptr<FolderLocations> folders;
    std::shared_ptr<CountingKeys> keys = std::make_shared<CountingKeys>();
    QStringList chosen;  // what the import panel answers
    int panelsOpened = 0;

    // The folders are created before they are published, so code reading the app-wide locations
    // finds them already on disk; TearDown unpublishes them with nullptr.
    void SetUp() override {
        folders = std::make_shared<FolderLocations>(FolderLocations::forSaveFolder(save.path()));
        QDir().mkpath(folders->libraryFolderURL);
        QDir().mkpath(folders->templatesFolderURL);
        qv::app::setFolderLocations(folders);
    }
    void TearDown() override { qv::app::setFolderLocations(nullptr); }

    // The retry delay is fixed at 100 ms; only the collapse delay can be chosen, defaulting to
    // 60000 ms.
    FileLibraryServices services(int collapseMs = 60000) {
        FileLibraryServices s;
        s.chooseFiles = [this](QWidget*) {
            ++panelsOpened;
            return chosen;
        };
        s.keyPoster = keys;
        s.collapseDelayMs = collapseMs;
        s.retryDelayMs = 100;
        return s;
    }
    // With no name this yields the folder itself; lib("a.png") yields the folder plus "/a.png".
    QString lib(const QString& name = {}) const { return folders->libraryFolderURL + (name.isEmpty() ? "" : "/" + name); }
    QString tpl(const QString& name = {}) const {
        return folders->templatesFolderURL + (name.isEmpty() ? "" : "/" + name);
    }

    // Writes the catalogue "templates.json".
    void writeCatalogue(const QByteArray& json) { writeText(tpl("templates.json"), json); }
};

// missing.png gets no picture from writeTemplatePictures, and staff.png names "math" where the
// category list spells "Math".
inline const QByteArray kCatalogue = R"({
  "categories": ["Math", "Writing", "Science", "Geography", "Music", "Planning", "Games", "Early Years"],
  "templates": [
    {"url": "grid.png", "name": "Grid Paper", "categories": ["Math", "Science"]},
    {"url": "lined.png", "name": "Lined paper", "categories": ["Writing"]},
    {"url": "missing.png", "name": "Missing", "categories": ["Math"]},
    {"url": "maps/world.png", "name": "World map", "categories": ["Geography"]},
    {"url": "staff.png", "name": "Music staff", "categories": ["Music", "math"]}
  ]
})";

// Writes every catalogue picture except missing.png, creating maps/ before world.png is written
// into it.
inline void writeTemplatePictures(PanelFixture& f) {
    writePng(f.tpl("grid.png"), Qt::white);
    writePng(f.tpl("lined.png"), Qt::white);
    QDir().mkpath(f.tpl("maps"));
    writePng(f.tpl("maps/world.png"), Qt::cyan);
    writePng(f.tpl("staff.png"), Qt::white);
}

}  // namespace qv::test
