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
    explicit ContentUnavailableView(QWidget* parent = nullptr);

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
};

} // namespace jm
