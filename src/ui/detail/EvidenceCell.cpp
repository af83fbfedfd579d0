/*
 * Builds the widgets of one titled measurement once and then updates them in place as new content
 * arrives. Setting content first compares it with the stored copy and stops there if nothing
 * differs; otherwise the copy is replaced before any widget is touched. The spoken text is worked
 * out from that stored copy, while the shown value is read back from its label.
 */
#include "ui/detail/EvidenceCell.h"

#include "ui/common/ExplanationHelp.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace jm {

EvidenceCell::EvidenceCell(QWidget* parent)
    : QWidget(parent)
    , titleRow_(new QWidget)
    , symbol_(new SymbolView({}, ThemeColour::secondaryLabel, 12))
    , title_(new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel))
    , help_(new ExplanationHelp({}, {}, 40))
    , value_(new TextLabel({}, TextStyle::callout))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMinimumWidth(0);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);

    auto* titleRow = new QHBoxLayout(titleRow_);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(3);
    titleRow->addWidget(symbol_);
    title_->setWrapping(true);
    // The value's spoken label carries the title, so the title itself is not read twice.
    title_->setHiddenFromAccessibility(true);
    titleRow->addWidget(title_, 1);
    titleRow->addWidget(help_);
    help_->hide();
    column->addWidget(titleRow_);

    value_->setWrapping(true);
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(value_);
    column->addStretch(1);
}

void EvidenceCell::setContent(const Content& content)
{
    if (content == content_)
        return;
    // A new cell's stored content is not emphasized, so a plain first value would look unchanged
    // and never get its medium weight. The still empty title marks that first call and forces the
    // styling.
    bool emphasisChanged = content.emphasized != content_.emphasized || title_->text().isEmpty();
    content_ = content;
    symbol_->setSymbol(content.symbol);
    title_->setTextIfChanged(content.title);
    help_->setVisible(content.explanation.has_value());
    if (content.explanation)
        help_->setExplanation(content.title, *content.explanation);
    if (emphasisChanged) {
        value_->setFigureStyle(content.emphasized ? TextStyle::title3 : TextStyle::callout,
            content.emphasized ? Weight::semibold : Weight::medium);
        layout()->setContentsMargins(0, content.emphasized ? 3 : 0, 0, content.emphasized ? 3 : 0);
    }
    value_->setTextIfChanged(content.value);
    // Must follow the assignment to content_, because spokenText() reads the stored content and
    // would otherwise announce the previous value.
    value_->setAccessibleName(spokenText());
}

void EvidenceCell::reserveExplanationHeight(bool reserve)
{
    // Uses the button's height even while the button is hidden; passing false drops the minimum to
    // 0 again.
    titleRow_->setMinimumHeight(reserve ? help_->height() : 0);
}

QString EvidenceCell::valueText() const
{
    return value_->text();
}

QString EvidenceCell::spokenText() const
{
    // An explicit spoken value wins, then the dash is replaced, then the shown value is used.
    // Title "GPU" with value "—" and no spoken value gives "GPU: No positive reading retained".
    QString spoken = content_.accessibleValue        ? *content_.accessibleValue
        : content_.value == QStringLiteral("\u2014") ? QStringLiteral("No positive reading retained")
                                                     : content_.value;
    return content_.title + QStringLiteral(": ") + spoken;
}

} // namespace jm
