#include "ui/detail/DisclosureGroup.h"

#include "ui/common/AccessibleControls.h"
#include "ui/common/Symbols.h"
#include "ui/common/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace jm {
namespace {

constexpr int chevronPoints = 11;
constexpr int chevronSpace = 18;

} // namespace

DisclosureHeader::DisclosureHeader(QWidget* label)
{
    readAsDisclosure(this);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(chevronSpace, 0, 4, 0);
    row->addWidget(label, 1);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize DisclosureHeader::sizeHint() const
{
    return layout()->sizeHint();
}

QSize DisclosureHeader::minimumSizeHint() const
{
    return layout()->minimumSize();
}

void DisclosureHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    auto symbol = isChecked() ? "chevron.down" : "chevron.right";
    QPixmap chevron
        = symbolPixmap(symbol, themeColour(ThemeColour::secondaryLabel), chevronPoints, devicePixelRatioF());
    painter.drawPixmap(QPointF(2, (height() - chevronPoints) / 2.0), chevron);
    if (hasFocus()) {
        painter.setPen(QPen(themeColour(ThemeColour::accent, 0.8), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

DisclosureGroup::DisclosureGroup(QWidget* label, QWidget* content, QWidget* parent)
    : QWidget(parent)
    , header_(new DisclosureHeader(label))
    , content_(content)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    column->addWidget(content_);
    content_->setVisible(false);
    connect(header_, &QAbstractButton::toggled, this, [this](bool expanded) {
        content_->setVisible(expanded);
        emit expandedChanged(expanded);
    });
}

bool DisclosureGroup::isExpanded() const
{
    return header_->isChecked();
}

void DisclosureGroup::setExpanded(bool expanded)
{
    header_->setChecked(expanded);
}

} // namespace jm
