/*
 * Margin-free Qt box layouts come from one shared template, and a helper fills a row with a symbol
 * and its wrapping text.
 */
#include "ui/common/BoxLayouts.h"

#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace jm {
namespace {

template <typename Layout> Layout* bareLayout(int spacing, QWidget* owner)
{
    auto* layout = new Layout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    // Zero is a spacing like any other and packs the items edge to edge.
    if (spacing >= 0)
        layout->setSpacing(spacing);
    return layout;
}

} // namespace

QHBoxLayout* bareRow(int spacing, QWidget* owner)
{
    return bareLayout<QHBoxLayout>(spacing, owner);
}

QVBoxLayout* bareColumn(int spacing, QWidget* owner)
{
    return bareLayout<QVBoxLayout>(spacing, owner);
}

SymbolView* addSymbolNote(QBoxLayout* row, const std::string& symbol, int points, const QString& text)
{
    auto* view = new SymbolView(symbol, ThemeColour::secondaryLabel, points);
    // Stretch 0 here against 1 for the text leaves the row's spare width to the text.
    row->addWidget(view, 0, Qt::AlignTop);
    row->addWidget(wrappingLabel(text, TextStyle::callout, ThemeColour::secondaryLabel), 1);
    return view;
}

} // namespace jm
