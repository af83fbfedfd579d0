#pragma once

#include "model/JoulemarksModel.h"

#include <QMainWindow>

#include <string>
#include <vector>

namespace jm {

class ContentView;

// The main window, "Joulemarks". Its content is chosen once, when it is made: the history failure
// view when the private history could not be secured, nothing in a verification start, and
// otherwise the main window's content with its model and toolbar. It cannot be made smaller than
// its content needs and opens at 1180 by 760, but never larger than the screen it is on: with large
// text the content's least size gives way to the screen, and the content scrolls instead.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(const std::vector<std::string>& arguments, QWidget* parent = nullptr);

    // The window's model; null when the content has none (history failure, verification).
    JoulemarksModel* model();

    // Shows the window in front of the others, also when it was minimised or hidden.
    void bringToFront();

    static constexpr int defaultWidth = 1180;
    static constexpr int defaultHeight = 760;

signals:
    // The user closed the window: the program ends once a save under way has finished.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void fitToScreen();
    void followScreen();

    ContentView* contentView_ = nullptr;
    bool watchesVisibility_ = false;
    QMetaObject::Connection screenChanges_;
};

} // namespace jm
