#include "ui/main/DetailColumn.h"

#include "ui/common/ContentUnavailableView.h"
#include "ui/common/NoticeBanner.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"
#include "ui/main/WindowHeader.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace jm {
namespace {

void showNotice(NoticeBanner* banner, const std::optional<Notice>& notice)
{
    // The text first, so that a banner that is spoken as it shows speaks the new one.
    if (notice)
        banner->setNotice(qs(notice->message), notice->symbol, notice->tint, qs(notice->spoken));
    banner->setVisible(notice.has_value());
}

// While a window loads no notice shows, but one that was showing keeps its place, empty, so that
// the overview does not move up and back down (and get drawn twice over) when the snapshot arrives.
void showWindowNotice(NoticeBanner* banner, const std::optional<Notice>& notice, bool loading)
{
    QSizePolicy policy = banner->sizePolicy();
    bool keepsPlace = loading && (!banner->isHidden() || policy.retainSizeWhenHidden());
    if (policy.retainSizeWhenHidden() != keepsPlace) {
        policy.setRetainSizeWhenHidden(keepsPlace);
        banner->setSizePolicy(policy);
    }
    showNotice(banner, notice);
}

} // namespace

DetailColumn::DetailColumn(QWidget* parent)
    : QWidget(parent)
    , header_(new WindowHeader)
    , failure_(new ContentUnavailableView)
    , retry_(new QPushButton(QStringLiteral("Try again")))
    , notice_(new NoticeBanner)
    , bodyLayout_(new QVBoxLayout)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(16);
    column->addWidget(header_);
    // The first banner tells of outcomes (a saved or failed export, a failure), which a screen
    // reader is told of as they come.
    for (int index = 0; index < 3; ++index) {
        auto* banner = new NoticeBanner(
            index == 0 ? NoticeBanner::Spoken::asItShows : NoticeBanner::Spoken::onlyWhenRead);
        banner->hide();
        banners_.push_back(banner);
        column->addWidget(banner);
    }

    setButtonStyle(retry_, ButtonStyle::glass);
    setSymbolIcon(retry_, "arrow.clockwise", ThemeColour::label, 14);
    retry_->setMinimumHeight(32);
    connect(retry_, &QPushButton::clicked, this, &DetailColumn::retryRequested);
    failure_->addAction(retry_);
    failure_->setMinimumHeight(320);
    failure_->hide();
    column->addWidget(failure_);

    notice_->hide();
    column->addWidget(notice_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(bodyLayout_);
    column->addStretch(1);
}

void DetailColumn::show(const DetailColumnInput& input)
{
    header_->show(input);
    showNotice(banners_[0], firstBanner(input));
    showNotice(banners_[1], enhancedBanner(input));
    showNotice(banners_[2], selectionBanner(input));

    bool failed = input.dashboardMessage.has_value();
    failure_->setVisible(failed);
    if (failed)
        failure_->setContent(
            QStringLiteral("This window couldn't load"), qs(failureDescription(input)), "chart.xyaxis.line");
    showWindowNotice(notice_, failed ? std::nullopt : windowNotice(input), input.dashboardLoading && !failed);
    if (body_)
        body_->setVisible(!failed);
}

void DetailColumn::setBody(QWidget* body)
{
    if (body == body_)
        return;
    if (body_) {
        bodyLayout_->removeWidget(body_);
        body_->hide();
        body_->setParent(nullptr);
    }
    body_ = body;
    if (body_) {
        bodyLayout_->addWidget(body_);
        body_->setVisible(!failure_->isVisible());
    }
}

} // namespace jm
