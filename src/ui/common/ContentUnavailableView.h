#pragma once

#include <QWidget>

#include <string>

class QBoxLayout;

namespace jm {

class SymbolView;
class TextLabel;

// What a list or a pane shows when it has nothing to show: a large symbol, a title, a description
// and any actions, centred.
class ContentUnavailableView : public QWidget {
public:
    // One that shows the outcome of what the user did (a search without results) is spoken as it
    // shows and as its content changes.
    enum class Spoken { onlyWhenRead, asItShows };

    explicit ContentUnavailableView(QWidget* parent = nullptr, Spoken spoken = Spoken::onlyWhenRead);

    void setContent(const QString& title, const QString& description, const std::string& symbol);
    // Places a control (a "Try again" button) under the description.
    void addAction(QWidget* action);

    QString title() const;
    QString description() const;

private:
    SymbolView* symbol_;
    TextLabel* title_;
    TextLabel* description_;
    QBoxLayout* actions_;
    bool spoken_ = false;
};

} // namespace jm
