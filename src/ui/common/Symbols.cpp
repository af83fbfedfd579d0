/*
 * Turns a symbol name into a tinted pixmap: the name is looked up in a table of drawings, the SVG
 * is rendered and recoloured, and the result is cached. Icons for buttons and actions are built
 * from these pixmaps and rebuilt on the theme's change signal, with the current symbol kept in
 * properties on the control. SymbolView instead asks for its pixmap as it paints. An unknown name
 * yields a null pixmap.
 */
#include "ui/common/Symbols.h"

#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <unordered_map>

namespace jm {
namespace {

// The list compiled in from symbols.txt: a product name, then the drawing's file name.
const std::unordered_map<std::string, QString>& drawings()
{
    // Read once, at the first lookup. If the list cannot be opened the table stays empty and no
    // name has a drawing.
    static const auto table = [] {
        std::unordered_map<std::string, QString> result;
        QFile list(QStringLiteral(":/symbols/symbols.txt"));
        if (!list.open(QIODevice::ReadOnly | QIODevice::Text))
            return result;
        while (!list.atEnd()) {
            QString line = QString::fromUtf8(list.readLine()).trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // A line "bolt.fill bolt" maps bolt.fill to :/symbols/bolt.svg. Lines without exactly
            // two fields are skipped, and of a repeated name the first entry stays.
            if (fields.size() == 2)
                result.emplace(fields[0].toStdString(), QStringLiteral(":/symbols/%1.svg").arg(fields[1]));
        }
        return result;
    }();
    return table;
}

QPixmap drawSymbol(const QString& file, const QColor& colour, int points, qreal ratio)
{
    // Device pixels: 16 points at a ratio of 1.5 give an image 24 pixels square.
    int side = qMax(1, qRound(points * ratio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(file);
    {
        // The block ends the painter before the image is converted below.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, side, side));
        // SourceIn keeps the drawing's coverage and replaces its colours, so only the shape in the
        // SVG matters. A translucent colour thins the result accordingly.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    // Makes the 24 pixels count as 16 logical ones again when drawn.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// The controls whose icons follow the appearance, with what they show.
struct ThemedIcon {
    std::string name;
    ThemeColour colour;
    int points;
};

template <typename Control> void applyIcon(Control* control, const ThemedIcon& icon)
{
    control->setIcon(symbolIcon(icon.name, themeColour(icon.colour), icon.points));
}

// Meaningful only once the control is marked as following: an unset property reads as zero or an
// empty text.
template <typename Control> bool showsIcon(Control* control, const ThemedIcon& icon)
{
    return control->property("joulemarksIconName").toString() == QString::fromStdString(icon.name)
        && control->property("joulemarksIconColour").toInt() == static_cast<int>(icon.colour)
        && control->property("joulemarksIconPoints").toInt() == icon.points;
}

// The first call for a control connects it to the theme; later calls just replace the icon and the
// stored properties. A second connection would redraw the icon twice per change.
template <typename Control> void followAppearance(Control* control, ThemedIcon icon)
{
    const char* property = "joulemarksThemedIcon";
    bool following = control->property(property).toBool();
    // Setting the icon it already shows would only redraw the control and its layout.
    if (following && showsIcon(control, icon))
        return;
    applyIcon(control, icon);
    control->setProperty(property, true);
    // The newest symbol wins: the connection reads it from the control each time.
    control->setProperty("joulemarksIconName", QString::fromStdString(icon.name));
    control->setProperty("joulemarksIconColour", static_cast<int>(icon.colour));
    control->setProperty("joulemarksIconPoints", icon.points);
    if (following)
        return;
    // The control is the connection's context object, so Qt drops the connection when the control
    // is destroyed and the captured pointer is not used after that.
    QObject::connect(&Theme::instance(), &Theme::changed, control, [control] {
        applyIcon(control,
            ThemedIcon {control->property("joulemarksIconName").toString().toStdString(),
                static_cast<ThemeColour>(control->property("joulemarksIconColour").toInt()),
                control->property("joulemarksIconPoints").toInt()});
    });
}

} // namespace

void setSymbolIcon(QAbstractButton* button, std::string name, ThemeColour colour, int points)
{
    followAppearance(button, ThemedIcon {std::move(name), colour, points});
}

void setSymbolIcon(QAction* action, std::string name, ThemeColour colour, int points)
{
    followAppearance(action, ThemedIcon {std::move(name), colour, points});
}

bool hasSymbol(std::string_view name)
{
    return drawings().count(std::string(name)) > 0;
}

QPixmap symbolPixmap(std::string_view name, const QColor& colour, int points, qreal devicePixelRatio)
{
    auto found = drawings().find(std::string(name));
    if (found == drawings().end() || points <= 0)
        return {};
    static QHash<QString, QPixmap> cache;
    // Keyed by the file, so two names for one drawing share an entry. The colour includes its
    // alpha, which keeps the dimmed form apart from the normal one; a new appearance brings new
    // colours and so new keys, and nothing has to be invalidated.
    QString key = QStringLiteral("%1|%2|%3|%4")
                      .arg(found->second)
                      .arg(colour.rgba())
                      .arg(points)
                      .arg(devicePixelRatio);
    auto cached = cache.constFind(key);
    if (cached != cache.constEnd())
        return *cached;
    QPixmap pixmap = drawSymbol(found->second, colour, points, devicePixelRatio);
    cache.insert(key, pixmap);
    return pixmap;
}

QIcon symbolIcon(std::string_view name, const QColor& colour, int points)
{
    QIcon icon;
    QColor dimmed = colour;
    // Scales the alpha the colour already has: 1 becomes 0.4, and 0.5 becomes 0.2.
    dimmed.setAlphaF(colour.alphaF() * 0.4);
    for (qreal ratio : {1.0, 2.0}) {
        icon.addPixmap(symbolPixmap(name, colour, points, ratio), QIcon::Normal);
        icon.addPixmap(symbolPixmap(name, dimmed, points, ratio), QIcon::Disabled);
    }
    return icon;
}

SymbolView::SymbolView(std::string name, ThemeColour colour, int points, QWidget* parent)
    : QWidget(parent)
    , name_(std::move(name))
    , colour_(colour)
    , points_(points)
    , frame_(points, points)
{
    // Clicks pass through to the widget beneath, so a symbol laid over a control does not block
    // it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(frame_);
}

void SymbolView::setSymbol(std::string name)
{
    if (name == name_)
        return;
    name_ = std::move(name);
    // A repaint is enough: the widget's size comes from the points and the frame, not from the
    // symbol.
    update();
}

void SymbolView::setColour(ThemeColour colour)
{
    if (colour == colour_)
        return;
    colour_ = colour;
    update();
}

void SymbolView::setFrame(int width, int height)
{
    frame_ = QSize(width, height);
    setFixedSize(frame_);
    updateGeometry();
}

QSize SymbolView::sizeHint() const
{
    return frame_;
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QColor colour = themeColour(colour_);
    if (!isEnabled())
        colour.setAlphaF(colour.alphaF() * 0.45);
    // Asks for the ratio of the screen it is on, where an icon holds just the ratios 1 and 2.
    QPixmap pixmap = symbolPixmap(name_, colour, points_, devicePixelRatioF());
    if (pixmap.isNull())
        return;
    QPainter painter(this);
    // A 16-point symbol in a 24 by 24 frame starts at (4, 4). In a frame smaller than the symbol
    // the origin turns negative and the overhang is cut evenly on both sides.
    QPointF origin((width() - points_) / 2.0, (height() - points_) / 2.0);
    painter.drawPixmap(origin, pixmap);
}

} // namespace jm
