#pragma once

#include "model/JoulemarksModel.h"

#include <QLabel>
#include <QWidget>

#include <memory>

namespace jm {

class ModelNotices;

// The main window's content while the history is secured: it owns the window's model, starts
// collection when first shown, brings it the desktop's notices, and shows what the model says of
// collection (its state in a word, the reason, and the banner collection wrote) above a line on what
// is measured.
class CollectionStatusView : public QWidget {
public:
    explicit CollectionStatusView(QWidget* window, QWidget* parent = nullptr);
    ~CollectionStatusView() override;

    JoulemarksModel& model() { return *model_; }

    // The word the status shows for a state, and the sentence that explains it.
    static QString stateTitle(const CollectionState& state);
    static QString stateExplanation(const CollectionState& state);

    static constexpr const char* scopeLine
        = "Joulemarks measures the battery and the work of every process, groups the processes into "
          "applications and keeps 30 days of private history on this computer.";

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showModelState();
    void applyColours();

    std::unique_ptr<JoulemarksModel> model_;
    ModelNotices* notices_ = nullptr;
    bool started_ = false;
    QLabel* symbol_ = nullptr;
    QLabel* stateDot_ = nullptr;
    QLabel* stateTitle_ = nullptr;
    QLabel* stateExplanation_ = nullptr;
    QLabel* banner_ = nullptr;
    QLabel* scope_ = nullptr;
};

} // namespace jm
