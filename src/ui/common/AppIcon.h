#pragma once

#include <QIcon>
#include <QWidget>

#include <optional>
#include <string>

class QPainter;

namespace jm {

// An application's icon, taken from its bundle path, or a neutral placeholder.
//
// A bundle path is a desktop entry file (its Icon key: a theme icon name, an absolute image path or
// a name under the shared pixmaps folder) or an ".app" folder (the icon its Info.plist names in
// Contents/Resources). A path that names no application gets the desktop's generic application
// icon, which a bare desktop may not have: then the placeholder shows.
//
// Icons are kept in one process-wide cache for the life of the program, keyed by the path exactly
// as given (two spellings of one path are two entries), so the rows and the diagnosis header never
// look the same icon up twice. Main thread only.
class AppIcon : public QWidget {
public:
    explicit AppIcon(
        std::optional<std::string> bundlePath = std::nullopt, int size = 36, QWidget* parent = nullptr);

    // Shows the icon of another bundle; a cached icon shows at once, a new one is loaded now.
    void setBundlePath(std::optional<std::string> bundlePath);
    const std::optional<std::string>& bundlePath() const { return bundlePath_; }
    // The edge length of the square, in points.
    void setEdge(int size);
    int edge() const { return size_; }
    // Whether an icon (rather than the placeholder) is shown.
    bool hasArtwork() const { return !artwork_.isNull(); }

    // The cached icon for `bundlePath`, or the one loaded for it now and then cached. Never fails:
    // whatever the lookup gives, even a null icon (no generic icon on this desktop), is cached.
    static QIcon cachedIcon(const std::string& bundlePath);
    // The cache entry alone, loading nothing: none while the path has not been looked up.
    static std::optional<QIcon> cacheEntry(const std::string& bundlePath);

    // Paints what the widget shows (icon scaled to fit, aspect kept, or the placeholder) into the
    // square `rect`, for list delegates that draw rows rather than hold widgets.
    static void paint(QPainter& painter, const QRectF& rect, const QIcon& artwork);
    // The placeholder's geometry for an edge length: symbol points (0.55 ×) and corner radius (0.22 ×).
    static qreal placeholderSymbolPoints(qreal size) { return size * 0.55; }
    static qreal placeholderCornerRadius(qreal size) { return size * 0.22; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<std::string> bundlePath_;
    int size_;
    QIcon artwork_;
};

} // namespace jm
