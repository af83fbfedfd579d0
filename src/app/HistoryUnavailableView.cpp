/*
 * Builds its whole column once, in the constructor, centred vertically by equal stretches; another
 * failure sentence needs a new view.
 */
#include "app/HistoryUnavailableView.h"

#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace jm {

HistoryUnavailableView::HistoryUnavailableView(const QString& failureSentence, QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(minimumWidth, minimumHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 32, 40, 32);
    column->setSpacing(10);
    column->addStretch(1);
    column->addWidget(new SymbolView("lock", ThemeColour::secondaryLabel, 44), 0, Qt::AlignHCenter);

    auto* title = new TextLabel(QStringLiteral("History is unavailable"), TextStyle::title2);
    title->setTextStyle(TextStyle::title2, Weight::semibold);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);

    // A readable line length in a wide window, never squeezed to a sliver in a narrow one.
    auto* description = new TextLabel(failureSentence, TextStyle::body, ThemeColour::secondaryLabel);
    description->setWrapping(true);
    description->setAlignment(Qt::AlignHCenter);
    description->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // At the minimum width of 500 the two side margins of 40 leave 420, exactly this minimum; a
    // wider window lets the text grow by 20 more, to 440.
    description->setMinimumWidth(minimumWidth - 80);
    description->setMaximumWidth(440);
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    // Against the stretches of 1 beside it, 100 gives the text nearly all the width until its
    // maximum stops it.
    centred->addWidget(description, 100);
    centred->addStretch(1);
    column->addLayout(centred);
    column->addStretch(1);

    setAccessibleName(title->text());
    setAccessibleDescription(failureSentence);
}

} // namespace jm
