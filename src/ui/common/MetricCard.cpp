/*
 * Lays out a titled figure as a column of header, large value and status line, and refills those
 * same widgets whenever new content arrives. The content is kept whole, both to skip updates that
 * change nothing and to work out what a screen reader hears.
 */
#include "ui/common/MetricCard.h"

#include "ui/common/ExplanationHelp.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace jm {

MetricCard::MetricCard(QWidget* parent)
    : QWidget(parent)
    , symbol_(new SymbolView({}, ThemeColour::secondaryLabel, 13))
    , title_(new TextLabel({}, TextStyle::callout, ThemeColour::secondaryLabel))
    , help_(new ExplanationHelp({}, {}, 40))
    , value_(new TextLabel({}, TextStyle::body))
    , status_(new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);

    auto* header = new QHBoxLayout;
    header->setSpacing(4);
    header->addWidget(symbol_);
    title_->setWrapping(true);
    header->addWidget(title_, 1);
    header->addWidget(help_);
    // The header's widgets were made without a parent; joining the card's layout makes them its
    // children, which the card then deletes.
    column->addLayout(header);

    value_->setFontExactly(systemFont(36, Weight::semibold));
    value_->setMinimumScale(0.65);
    // Ignoring the preferred width keeps a long value from widening the card.
    value_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Measured from the label's font, so it must follow the font's setting above.
    value_->setMinimumHeight(QFontMetrics(value_->font()).height());
    column->addWidget(value_);
    status_->setWrapping(true);
    column->addWidget(status_);
    column->addStretch(1);
}

void MetricCard::setContent(const Content& content)
{
    if (content == content_)
        return;
    // Stored before the widgets are filled, because spokenValue() below reads content_ and would
    // otherwise give the previous figure's text.
    content_ = content;
    symbol_->setSymbol(content.symbol);
    title_->setTextIfChanged(content.title);
    help_->setExplanation(content.title, content.detail);
    value_->setTextIfChanged(content.value);
    value_->setAccessibleName(spokenValue());
    status_->setVisible(content.status.has_value());
    status_->setTextIfChanged(content.status.value_or(QString()));
    setAccessibleName(content.title);
}

QString MetricCard::spokenValue() const
{
    // Tested for presence, not for text, so even an empty spoken value is used.
    if (content_.spokenValue)
        return *content_.spokenValue;
    return content_.value == QStringLiteral("—") ? QStringLiteral("Unavailable") : content_.value;
}

} // namespace jm
