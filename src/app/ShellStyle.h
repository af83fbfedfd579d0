#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLayout>
#include <QPalette>

namespace jm {

// The text styles and colours the shell's windows share, derived from the desktop's font and
// palette so that they follow light and dark alike.
enum class TextStyle { largeTitle, title, headline, body, callout };
QFont shellFont(TextStyle style, const QFont& base);
// Text that explains rather than states: the window text, softened towards the background.
QColor secondaryTextColour(const QPalette& palette);
// A hairline between two parts of a panel.
QColor dividerColour(const QPalette& palette);

// A row that holds `label` centred, at least `minimumWidth` and at most `maximumWidth` wide: a
// wrapped text keeps a readable line length in a wide window and is never squeezed to a sliver.
QLayout* centredColumn(QWidget* label, int minimumWidth, int maximumWidth);

// A rounded panel that sets its contents apart from the window behind it.
class CardFrame : public QFrame {
public:
    explicit CardFrame(int cornerRadius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int cornerRadius_;
};

} // namespace jm
