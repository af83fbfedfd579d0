/*
 * Looks up, caches and paints application icons. A path missing from the cache is resolved by
 * loadIcon, and the result is stored whatever it is. The widget keeps its own QIcon and passes it
 * to the static paint, so a caller that paints without a widget gets the same picture. Changes to
 * the path or the edge only schedule a repaint.
 */
#include "ui/common/AppIcon.h"

#include "platform/desktop/BundleIcon.h"
#include "ui/common/Symbols.h"
#include "ui/common/Theme.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <unordered_map>

namespace jm {
namespace {

// One cache for the whole program, made on first use and kept to the end. Only the main thread
// touches it, so it needs no lock.
std::unordered_map<std::string, QIcon>& iconCache()
{
    static std::unordered_map<std::string, QIcon> cache;
    return cache;
}

QIcon imageFile(const std::string& path)
{
    QString file = QString::fromStdString(path);
    QImageReader reader(file);
    // A QIcon made from a file name is not null merely because the file cannot be read. Testing
    // first gives loadIcon a null icon it can recognise, so it goes on to the generic one.
    return reader.canRead() ? QIcon(file) : QIcon();
}

// What the desktop shows for the bundle: its own icon, else the generic application icon (which a
// bare desktop may lack: then a null icon, and the view draws its placeholder).
QIcon loadIcon(const std::string& bundlePath)
{
    if (auto source = platform::bundleIconSource(bundlePath)) {
        // The theme name is tried before the file, and a name the current theme lacks falls
        // through to the next source.
        if (source->themeName) {
            QIcon themed = QIcon::fromTheme(QString::fromStdString(*source->themeName));
            if (!themed.isNull())
                return themed;
        }
        if (source->file) {
            QIcon file = imageFile(*source->file);
            if (!file.isNull())
                return file;
        }
    }
    return QIcon::fromTheme(QStringLiteral("application-x-executable"));
}

} // namespace

AppIcon::AppIcon(std::optional<std::string> bundlePath, int size, QWidget* parent)
    : QWidget(parent)
    , size_(size)
{
    setFixedSize(size_, size_);
    setBundlePath(std::move(bundlePath));
}

void AppIcon::setBundlePath(std::optional<std::string> bundlePath)
{
    // An unchanged path skips the lookup even if its icon is null. Without a path, the return also
    // requires that no artwork is left to clear.
    if (bundlePath == bundlePath_ && (bundlePath_ || artwork_.isNull()))
        return;
    bundlePath_ = std::move(bundlePath);
    artwork_ = bundlePath_ ? cachedIcon(*bundlePath_) : QIcon();
    update();
}

void AppIcon::setEdge(int size)
{
    if (size == size_)
        return;
    size_ = size;
    setFixedSize(size_, size_);
    // The size hint follows the edge, so the layout has to ask for it again.
    updateGeometry();
    update();
}

QIcon AppIcon::cachedIcon(const std::string& bundlePath)
{
    auto& cache = iconCache();
    auto found = cache.find(bundlePath);
    if (found != cache.end())
        return found->second;
    // The entry stays until the program ends, so an icon installed after the first lookup of its
    // path does not appear.
    return cache.emplace(bundlePath, loadIcon(bundlePath)).first->second;
}

std::optional<QIcon> AppIcon::cacheEntry(const std::string& bundlePath)
{
    auto& cache = iconCache();
    auto found = cache.find(bundlePath);
    // An empty result means the path was never looked up; a null icon inside the optional means it
    // was, without finding one.
    if (found == cache.end())
        return std::nullopt;
    return found->second;
}

void AppIcon::paint(QPainter& painter, const QRectF& rect, const QIcon& artwork)
{
    // The caller's painter gets its render hints back at the end, so rows drawn afterwards are not
    // affected.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!artwork.isNull()) {
        artwork.paint(&painter, rect.toAlignedRect(), Qt::AlignCenter);
    } else {
        // The shorter side sets the tile, which stays square and centred in an oblong rect. An
        // edge of 36 gives a symbol of 19.8, rounded to 20 points, and a corner radius of 7.92.
        qreal size = std::min(rect.width(), rect.height());
        QRectF square(0, 0, size, size);
        square.moveCenter(rect.center());
        QPainterPath tile;
        tile.addRoundedRect(square, placeholderCornerRadius(size), placeholderCornerRadius(size));
        painter.fillPath(tile, themeColour(ThemeColour::controlBackground));
        // At least one point, since a tiny edge would round to a symbol of size 0.
        int points = std::max(1, qRound(placeholderSymbolPoints(size)));
        QPixmap symbol = symbolPixmap("app", themeColour(ThemeColour::secondaryLabel), points,
            painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
        QRectF target(0, 0, points, points);
        target.moveCenter(square.center());
        // The target is in logical units and the source in the pixmap's own pixels, so a denser
        // pixmap keeps the same size on screen.
        painter.drawPixmap(target, symbol, QRectF(symbol.rect()));
    }
    painter.restore();
}

QSize AppIcon::sizeHint() const
{
    return {size_, size_};
}

void AppIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), artwork_);
}

} // namespace jm
