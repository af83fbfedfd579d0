#pragma once

#include <QWidget>

#include <optional>
#include <string>

namespace jm {

class ExplanationHelp;
class SymbolView;
class TextLabel;

// A titled figure of the overview: the title with its symbol and explanation, the value large and
// in figures of equal width, and an optional status line. A value of "—" is read as "Unavailable"
// unless a spoken value is given, which always wins.
class MetricCard : public QWidget {
public:
    explicit MetricCard(QWidget* parent = nullptr);

    struct Content {
        QString title;
        QString value;
        QString detail;
        std::string symbol;
        std::optional<QString> status;
        std::optional<QString> spokenValue;
        bool operator==(const Content&) const = default;
    };
    void setContent(const Content& content);
    const Content& content() const { return content_; }

    // What a screen reader says for the value.
    QString spokenValue() const;

private:
    Content content_;
    SymbolView* symbol_;
    TextLabel* title_;
    ExplanationHelp* help_;
    TextLabel* value_;
    TextLabel* status_;
};

} // namespace jm
