/*
 * Stacks a symbol, a title, a description and a row of actions between two stretches that hold the
 * stack at mid-height. The constructor builds these widgets once; setContent() then changes what
 * they show, and addAction() puts controls into the row. A spoken view is set up as a notification
 * on construction and announced when its title or description changes.
 */
#include "ui/common/ContentUnavailableView.h"

#include "ui/common/AccessibleControls.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace jm {

ContentUnavailableView::ContentUnavailableView(QWidget* parent, Spoken spoken)
    : QWidget(parent)
    , symbol_(new SymbolView({}, ThemeColour::secondaryLabel, 36))
    , title_(new TextLabel({}, TextStyle::title3, ThemeColour::label))
    , description_(new TextLabel({}, TextStyle::callout, ThemeColour::secondaryLabel))
    , actions_(new QHBoxLayout)
    , spoken_(spoken == Spoken::asItShows)
{
    if (spoken_)
        readAsNotification(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(8);
    column->addStretch(1);
    column->addWidget(symbol_, 0, Qt::AlignHCenter);
    column->addSpacing(4);
    title_->setTextStyle(TextStyle::title3, Weight::semibold);
    title_->setAlignment(Qt::AlignHCenter);
    title_->setWrapping(true);
    column->addWidget(title_);
    description_->setAlignment(Qt::AlignHCenter);
    description_->setWrapping(true);
    column->addWidget(description_);
    actions_->setSpacing(8);
    // Two stretches bracket the row so that actions placed between them stay centred; addAction()
    // counts on the second one being last.
    actions_->addStretch(1);
    actions_->addStretch(1);
    column->addSpacing(4);
    column->addLayout(actions_);
    column->addStretch(1);
}

void ContentUnavailableView::setContent(
    const QString& title, const QString& description, const std::string& symbol)
{
    // Compared before the labels are updated, since they hold the old texts. A new symbol alone
    // does not count as a change.
    bool changed = title != title_->text() || description != description_->text();
    symbol_->setSymbol(symbol);
    title_->setTextIfChanged(title);
    description_->setTextIfChanged(description);
    description_->setVisible(!description.isEmpty());
    setAccessibleName(title);
    // A spoken notice reads its texts as it shows; a description as well would say one twice.
    setAccessibleDescription(spoken_ ? QString() : description);
    if (spoken_ && changed)
        announceShown(this);
}

void ContentUnavailableView::addAction(QWidget* action)
{
    // Inserts just before the trailing stretch: the first action goes to index 1, the next to
    // index 2 on its right.
    actions_->insertWidget(actions_->count() - 1, action);
}

QString ContentUnavailableView::title() const
{
    return title_->text();
}

QString ContentUnavailableView::description() const
{
    return description_->text();
}

} // namespace jm
