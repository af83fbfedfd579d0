#pragma once

#include "ui/main/DetailColumnTexts.h"

#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace jm {

class ContentUnavailableView;
class NoticeBanner;
class WindowHeader;

// The right-hand column: the window header, up to three banners with the model's messages, and
// then either the failure view of a window that did not load, or the window notice followed by the
// body the root view places (the whole-machine overview or an application's diagnosis).
class DetailColumn : public QWidget {
    Q_OBJECT

public:
    explicit DetailColumn(QWidget* parent = nullptr);

    using QWidget::show;
    void show(const DetailColumnInput& input);
    // Places the overview or a diagnosis under the notice; the column takes ownership of it and
    // hides (does not delete) the body it replaces, which the caller owns again.
    void setBody(QWidget* body);
    QWidget* body() const { return body_; }

    WindowHeader* header() const { return header_; }
    ContentUnavailableView* failureView() const { return failure_; }
    QPushButton* retryButton() const { return retry_; }
    NoticeBanner* windowNoticeBanner() const { return notice_; }
    const std::vector<NoticeBanner*>& banners() const { return banners_; }

signals:
    void retryRequested();

private:
    WindowHeader* header_;
    std::vector<NoticeBanner*> banners_;
    ContentUnavailableView* failure_;
    QPushButton* retry_;
    NoticeBanner* notice_;
    QVBoxLayout* bodyLayout_;
    QWidget* body_ = nullptr;
};

} // namespace jm
