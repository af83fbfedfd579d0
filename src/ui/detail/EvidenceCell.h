#pragma once

#include <QWidget>

#include <optional>
#include <string>

namespace jm {

class ExplanationHelp;
class SymbolView;
class TextLabel;

// One titled measurement: the symbol and title in small secondary text, an explanation button at
// the trailing edge when there is an explanation, and the value below, larger when emphasized. A
// screen reader hears "<title>: <value>", with the spoken value in place of the shown one when
// given, and "No positive reading retained" for a bare "—".
class EvidenceCell : public QWidget {
public:
    struct Content {
        QString title;
        QString value;
        std::string symbol;
        std::optional<QString> explanation;
        bool emphasized = false;
        std::optional<QString> accessibleValue;
        bool operator==(const Content&) const = default;
    };

    explicit EvidenceCell(QWidget* parent = nullptr);

    // Updates the existing widgets; nothing repaints when the content is the same.
    void setContent(const Content& content);
    const Content& content() const { return content_; }

    // Cells side by side in a grid keep their values on one line whether or not each has an
    // explanation button: they all reserve the button's height for the title row.
    void reserveExplanationHeight(bool reserve);

    QString valueText() const;
    TextLabel* valueLabel() const { return value_; }
    QString spokenText() const;

private:
    Content content_;
    QWidget* titleRow_;
    SymbolView* symbol_;
    TextLabel* title_;
    ExplanationHelp* help_;
    TextLabel* value_;
};

} // namespace jm
