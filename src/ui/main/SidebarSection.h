#pragma once

#include <QWidget>

#include <memory>
#include <string>

class QAction;
class QLayout;
class QLineEdit;
class QMenu;
class QToolButton;

namespace jm {

class CapsuleFieldStyle;
class ContentUnavailableView;
class ExplanationHelp;
class Panel;
class TextLabel;

// The section of the list between System Energy and the applications: its header with the count,
// the search capsule and the sort menu, the note of the Now order, and what shows instead of rows
// (the failure sentence, no search results, an empty window).
class SidebarSection : public QWidget {
public:
    explicit SidebarSection(QWidget* parent);
    ~SidebarSection() override;

    int heightFor(int width) const;
    void setSortWord(const std::string& order);
    void showFieldFocus(bool focused);

    std::unique_ptr<CapsuleFieldStyle> fieldStyle;
    Panel* capsule = nullptr;
    TextLabel* title = nullptr;
    ExplanationHelp* earlierHelp = nullptr;
    TextLabel* count = nullptr;
    QWidget* controls = nullptr;
    QLineEdit* search = nullptr;
    QToolButton* clear = nullptr;
    Panel* sortFace = nullptr;
    QToolButton* sort = nullptr;
    QMenu* menu = nullptr;
    QAction* windowOrder = nullptr;
    QAction* nowOrder = nullptr;
    QAction* refresh = nullptr;
    TextLabel* note = nullptr;
    TextLabel* failure = nullptr;
    ContentUnavailableView* unavailable = nullptr;

private:
    // The header row: the title, the earlier-estimates help and the count.
    QLayout* buildHeader();
    // The search field in its capsule, with the magnifier and the clear button.
    Panel* buildSearchCapsule();
    // The sort button on its face; its menu comes after.
    Panel* buildSortButton();
    void buildSortMenu();
};

} // namespace jm
