#pragma once

#include <QWidget>

#include <functional>
#include <vector>

class QPushButton;
class QScrollArea;

namespace jm {

class TextLabel;
class TruthSection;

// The sheet's content, 640 by 640 points on the window background, that explains in five short
// sections how the numbers come about, and names the attribution model that new readings use.
// "Done", Return and Escape close it through `onDismiss`; nothing else is interactive.
class MethodologyView : public QWidget {
public:
    static constexpr int contentWidth = 640;
    static constexpr int contentHeight = 640;

    explicit MethodologyView(std::function<void()> onDismiss, QWidget* parent = nullptr);

    // "Current attribution model 7", for the version new readings are attributed with.
    static QString modelVersionText(int version);

    QPushButton* doneButton() const { return done_; }
    QScrollArea* scrollArea() const { return scrollArea_; }
    const std::vector<TruthSection*>& sections() const { return sections_; }
    QString footerText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> onDismiss_;
    QPushButton* done_ = nullptr;
    QScrollArea* scrollArea_ = nullptr;
    TextLabel* footerLabel_ = nullptr;
    std::vector<TruthSection*> sections_;
};

} // namespace jm
