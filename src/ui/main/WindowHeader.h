#pragma once

#include "ui/main/DetailColumnTexts.h"

#include <QWidget>

#include <functional>
#include <vector>

class QBoxLayout;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace jm {

class ExplanationHelp;
class Panel;
class SymbolView;
class TextLabel;
class WindowChip;

// The top of the detail column: which range is shown and how to choose another. The first row has
// the status line, the observation coverage and two buttons (the battery session, the custom
// window); the second a strip of chips for the ten fixed windows. When the wide arrangement does
// not fit, the first row breaks into two lines and the strip into two strips of five.
class WindowHeader : public QWidget {
    Q_OBJECT

public:
    explicit WindowHeader(QWidget* parent = nullptr);

    using QWidget::show;
    void show(const DetailColumnInput& input);

    // For the window's tests.
    const std::vector<WindowChip*>& chips() const { return chips_; }
    QWidget* coverage() const { return coverage_; }

signals:
    void windowChosen(AnalysisWindow window);
    void customWindowRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(bool compact);
    int wideWidth() const;
    bool needsCompact(int width) const;

    QWidget* status_;
    SymbolView* statusSymbol_;
    QProgressBar* progress_;
    TextLabel* statusText_;
    QWidget* coverage_;
    TextLabel* coverageText_;
    ExplanationHelp* coverageHelp_;
    QPushButton* sessionButton_;
    QPushButton* customButton_;
    TextLabel* timeWindowCaption_;
    Panel* firstStrip_;
    Panel* secondStrip_;
    std::vector<WindowChip*> chips_;
    QVBoxLayout* rows_;
    bool compact_ = false;
    bool arranged_ = false;
};

} // namespace jm
