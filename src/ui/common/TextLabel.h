#pragma once

#include "ui/common/Theme.h"

#include <QLabel>

#include <array>
#include <string>

namespace jm {

inline QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// A name from outside the program, shown and spoken so that its directional controls cannot
// reorder what follows them (see `withVisibleDirectionalControls`).
QString displayedName(const std::string& name);

// A tooltip that shows `text` as it stands. Qt reads a tooltip that looks like markup as markup, so
// a name such as "<img src=x>" would become an image; this escapes it and keeps its line breaks.
QString plainToolTip(const QString& text);
void setPlainToolTip(QWidget* widget, const QString& text);

// A text in one of the theme's styles and colours, always plain text, following the appearance.
// It can keep to one line and end in "…" when the space runs out (`setElided`), or wrap, and it
// can shrink its font down to a fraction of its size before it would cut a short figure
// (`setMinimumScale`).
class TextLabel : public QLabel {
    Q_OBJECT

public:
    explicit TextLabel(const QString& text = {}, TextStyle style = TextStyle::body,
        ThemeColour colour = ThemeColour::label, QWidget* parent = nullptr);

    void setTextStyle(TextStyle style, std::optional<Weight> weight = std::nullopt);
    // The style in the theme's figure font, for a text of figures whose digits must line up.
    void setFigureStyle(TextStyle style, std::optional<Weight> weight = std::nullopt);
    void setFontExactly(const QFont& font);
    void setColour(ThemeColour colour);
    // Changes the text only when it differs, so a quiet refresh repaints nothing.
    void setTextIfChanged(const QString& text);
    void setElided(bool elided);
    void setWrapping(bool wraps);
    void setMinimumScale(qreal scale);
    // A text that another element already speaks (a title that a value's spoken label carries):
    // screen readers find it as an invisible element without a name.
    void setHiddenFromAccessibility(bool hidden);
    bool isHiddenFromAccessibility() const { return hiddenFromAccessibility_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyColour();
    void fitFont();

    // A wrapping label's recent heights: a layout pass asks for the height at a width several times
    // over, and each answer lays the whole text out again.
    struct KnownHeight {
        int width = -1;
        QString text;
        QFont font;
        QMargins margins;
        int height = 0;
    };
    mutable std::array<KnownHeight, 3> knownHeights_;
    mutable std::size_t nextKnownHeight_ = 0;

    ThemeColour colour_;
    QFont baseFont_;
    bool elided_ = false;
    qreal minimumScale_ = 1;
    bool hiddenFromAccessibility_ = false;
};

// A label in `style` and `colour` that wraps its text.
TextLabel* wrappingLabel(const QString& text, TextStyle style, ThemeColour colour);

} // namespace jm
