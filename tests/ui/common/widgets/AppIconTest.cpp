/*
 * Checks where an application's icon comes from, and how AppIcon caches it and draws a
 * placeholder. The fixture writes desktop entries, Info.plist files and one-colour images into a
 * temporary folder, so the lookup runs on real files. bundleIconSource names the source,
 * cachedIcon loads it, and the colour of a pixel then tells which version of the image was read.
 */
#include "ui/common/AppIcon.h"

#include "platform/desktop/BundleIcon.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>

namespace jm {
namespace {

class BundleIconFixture : public ::testing::Test {
protected:
    std::string file(const std::string& name) const { return (dir.path() + "/").toStdString() + name; }

    void write(const std::string& name, const std::string& text) const
    {
        // The output stream does not create folders, so the parent path has to exist first.
        QDir().mkpath(QFileInfo(QString::fromStdString(file(name))).path());
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the caller goes on.
        std::ofstream(file(name)) << text;
    }

    void writeImage(const std::string& name, QColor colour) const
    {
        QDir().mkpath(QFileInfo(QString::fromStdString(file(name))).path());
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(colour);
        // A failed ASSERT returns from this helper only; the calling test is marked as failed but
        // carries on.
        ASSERT_TRUE(image.save(QString::fromStdString(file(name))));
    }

    // The icon text goes into the Icon line as it is, so a test can pass a theme name or an
    // absolute path.
    std::string entry(const std::string& name, const std::string& icon) const
    {
        write(name, "[Desktop Entry]\nType=Application\nName=Fixture\nExec=sh\nIcon=" + icon + "\n");
        return file(name);
    }

    QTemporaryDir dir;
};

TEST_F(BundleIconFixture, SourcesOfEntriesAndApplicationFolders)
{
    writeImage("pixmaps/fixture-icon.png", Qt::red);
    writeImage("Tool.app/Contents/Resources/Tool.png", Qt::blue);
    write("Tool.app/Contents/Info.plist",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIconFile</key><string>Tool</string>"
        "</dict></plist>");
    write("Climb.app/Contents/Info.plist",
        "<?xml version=\"1.0\"?><plist "
        "version=\"1.0\"><dict><key>CFBundleIconFile</key><string>../../x</string>"
        "</dict></plist>");
    std::string pixmaps = file("pixmaps");

    // A bare name gives both results: the name for a theme lookup and the matching .png found in
    // the pixmaps folder.
    auto themed = platform::bundleIconSource(entry("a.desktop", "fixture-icon"), pixmaps);
    ASSERT_TRUE(themed);
    EXPECT_EQ(themed->themeName, "fixture-icon");
    EXPECT_EQ(themed->file, file("pixmaps/fixture-icon.png"));

    auto absolute = platform::bundleIconSource(entry("b.desktop", file("pixmaps/fixture-icon.png")), pixmaps);
    ASSERT_TRUE(absolute);
    // An absolute path already settles the file, so no theme name is offered.
    EXPECT_FALSE(absolute->themeName);
    EXPECT_EQ(absolute->file, file("pixmaps/fixture-icon.png"));

    auto folder = platform::bundleIconSource(file("Tool.app"), pixmaps);
    ASSERT_TRUE(folder);
    // The plist says just "Tool"; the .png extension and the Contents/Resources folder are added
    // by the lookup.
    EXPECT_EQ(folder->file, file("Tool.app/Contents/Resources/Tool.png"));

    // No source comes back for an icon name that climbs out of its folder, for an entry that does
    // not exist, or for an empty path.
    EXPECT_FALSE(platform::bundleIconSource(file("Climb.app"), pixmaps));
    EXPECT_FALSE(platform::bundleIconSource(file("missing.desktop"), pixmaps));
    EXPECT_FALSE(platform::bundleIconSource("", pixmaps));
}

TEST_F(BundleIconFixture, CacheLoadsOncePerSpellingOfAPath)
{
    writeImage("Tool.app/Contents/Resources/Tool.png", Qt::blue);
    write("Tool.app/Contents/Info.plist",
        "<?xml version=\"1.0\"?><plist "
        "version=\"1.0\"><dict><key>CFBundleIconFile</key><string>Tool.png</string>"
        "</dict></plist>");
    std::string path = file("Tool.app");
    // cacheEntry only looks and does not load. The temporary folder's name is new, so no earlier
    // test can have filled this entry.
    EXPECT_FALSE(AppIcon::cacheEntry(path));
    QIcon first = AppIcon::cachedIcon(path);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.pixmap(16).toImage().pixelColor(8, 8), QColor(Qt::blue));

    // The bundle's icon changes on disk; the cached one stays for the life of the program.
    writeImage("Tool.app/Contents/Resources/Tool.png", Qt::green);
    EXPECT_EQ(AppIcon::cachedIcon(path).pixmap(16).toImage().pixelColor(8, 8), QColor(Qt::blue));
    // Another spelling of the same folder is another entry, loaded afresh.
    QIcon other = AppIcon::cachedIcon(path + "/");
    EXPECT_EQ(other.pixmap(16).toImage().pixelColor(8, 8), QColor(Qt::green));
}

TEST(AppIcon, PlaceholderWithoutPathAndGenericIconIsCachedForUnknownPaths)
{
    AppIcon none(std::nullopt, 36);
    EXPECT_FALSE(none.hasArtwork());
    EXPECT_EQ(none.sizeHint(), QSize(36, 36));
    // For a side of 36 the symbol is 0.55 of it (19.8) and the corner radius 0.22 of it (7.92).
    EXPECT_DOUBLE_EQ(AppIcon::placeholderSymbolPoints(36), 19.8);
    EXPECT_DOUBLE_EQ(AppIcon::placeholderCornerRadius(36), 7.92);
    QImage drawn = none.grab().toImage();
    EXPECT_NE(drawn.pixelColor(18, 18).alpha(), 0); // the placeholder tile is drawn

    const std::string nowhere = "/nonexistent/Nothing.app";
    QIcon generic = AppIcon::cachedIcon(nowhere);
    auto entry = AppIcon::cacheEntry(nowhere);
    ASSERT_TRUE(entry);
    // Whether a generic icon exists depends on the machine, so the test compares the two results
    // instead of expecting artwork. The entry must be there in either case, even if the icon it
    // holds is null.
    EXPECT_EQ(entry->isNull(), generic.isNull());
    AppIcon shown(nowhere, 36);
    EXPECT_EQ(shown.hasArtwork(), !generic.isNull());
}

} // namespace
} // namespace jm
