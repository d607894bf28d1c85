#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "PanelFixture.h"
#include "helpers/Thumbnails.h"
#include "library/files/FileLibraryView.h"
#include "support/HostilePictures.h"
#include "support/QtWait.h"

using namespace qv::test;
using qv::library::FileLibraryView;

namespace {

// My Files listing, and importing, pictures built to crash or swell a decoder: an SVG that draws
// itself is drawn without itself, one that would decode to gigabytes shows the plain placeholder
// saying why, and the panel goes on with the ordinary pictures around them.
TEST_F(PanelFixture, HostilePicturesInMyFilesAndImportedCostTheirOwnPictureOnly) {
    const QByteArray swelling = svgDrawingOnePicture(flatPng(5000, 5000, 0, 0, 255), 30);
    ASSERT_TRUE(writeFile(lib("self.svg"), selfDrawingSvg("self.svg")));
    setAge(lib("self.svg"), 300);
    ASSERT_TRUE(writeFile(lib("swell.svg"), swelling));
    setAge(lib("swell.svg"), 200);
    writePng(lib("plain.png"), Qt::green);
    setAge(lib("plain.png"), 100);

    FileLibraryView panel(services());
    panel.show();
    ASSERT_TRUE(waitUntil([&] { return panel.fileList().size() == 3; }, 30000));
    for (const auto& item : panel.fileList()) {
        SCOPED_TRACE(item->name->toStdString());
        ASSERT_TRUE(item->thumbnailImage);
        EXPECT_EQ(item->thumbnailProblem.has_value(), item->name == "swell");
        if (item->name == "swell") {
            EXPECT_EQ(*item->thumbnailImage, qv::app::genericThumbnail());
            EXPECT_TRUE(item->thumbnailProblem->contains("MB decoded"));
        }
    }

    // The same two imported from elsewhere under other names.
    QTemporaryDir outside;
    ASSERT_TRUE(writeFile(outside.filePath("itself.svg"), selfDrawingSvg("itself.svg")));
    ASSERT_TRUE(writeFile(outside.filePath("bomb.svg"), swelling));
    EXPECT_TRUE(panel.importDropped({QUrl::fromLocalFile(outside.filePath("itself.svg")),
                                     QUrl::fromLocalFile(outside.filePath("bomb.svg"))}));
    ASSERT_TRUE(panel.waitForImports(30000));
    ASSERT_TRUE(waitUntil([&] { return panel.fileList().size() == 5; }, 30000)) << names(panel.fileList()).join(',').toStdString();
    for (const auto& item : panel.fileList()) {
        if (item->name != "bomb" && item->name != "itself") continue;
        SCOPED_TRACE(item->name->toStdString());
        ASSERT_TRUE(item->thumbnailImage);
        EXPECT_EQ(item->thumbnailProblem.has_value(), item->name == "bomb");
    }
}

}  // namespace
