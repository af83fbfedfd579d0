#pragma once

#include "ui/common/Theme.h"

#include <QWidget>

#include <optional>

namespace jm {

// A rounded surface behind a group of views: a material, or a colour at an opacity, with an
// optional hairline edge. It reads its colours as it paints, so it follows the appearance.
class Panel : public QWidget {
public:
    explicit Panel(
        ThemeColour fill = ThemeColour::regularMaterial, qreal cornerRadius = 18, QWidget* parent = nullptr);

    void setFill(ThemeColour fill, qreal opacity = 1);
    // A hairline in `colour` around the surface; none by default.
    void setEdge(std::optional<ThemeColour> colour, qreal opacity = 1, qreal width = 1);
    // A capsule: the radius follows half the height.
    void setCapsule(bool capsule);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThemeColour fill_;
    qreal opacity_ = 1;
    qreal cornerRadius_;
    std::optional<ThemeColour> edge_;
    qreal edgeOpacity_ = 1;
    qreal edgeWidth_ = 1;
    bool capsule_ = false;
};

} // namespace jm
