#pragma once

#include "model/JoulemarksModel.h"
#include "model/ModelTasks.h"
#include "ui/main/ContentViewState.h"

#include <QDialog>

#include <optional>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QPushButton;
class QScrollArea;

namespace jm {

class CustomBatteryTimeline;
class DateTimeField;
class ExplanationHelp;
class Panel;
class TextLabel;

// The sheet where the user picks any interval of the retained history as the custom window: the
// battery timeline in minute, hour or day columns to drag across, exact Start and End fields, the
// duration presets, and Cancel or "Apply interval". It reads the model's timeline and writes the
// window's shared state (the scale, the pending selection, whether the sheet is shown); applying
// goes through the model, which switches the dashboard to the custom window.
//
// While the sheet is shown it loads the timeline of the chosen scale, and again, cancelling the
// previous load, whenever the scale changes; once a load ends, and only when it was neither
// cancelled nor overtaken by another scale, the selection is fitted to the new columns. Closing the
// sheet cancels the load. Window-modal, 780 points wide; Escape cancels, Return applies while
// "Apply interval" is enabled.
class CustomWindowSheet : public QDialog {
    Q_OBJECT

public:
    CustomWindowSheet(JoulemarksModel& model, ContentViewState& state, QWidget* parent = nullptr);
    ~CustomWindowSheet() override;

    // Redraws from the model and the state; both signals call it.
    void refresh();

    // For the window's tests.
    CustomBatteryTimeline* timeline() const { return timeline_; }
    const std::vector<QPushButton*>& scaleButtons() const { return scaleButtons_; }
    const std::vector<QPushButton*>& presetButtons() const { return presetButtons_; }
    DateTimeField* startField() const { return startField_; }
    DateTimeField* endField() const { return endField_; }
    QWidget* fields() const { return fields_; }
    QPushButton* applyButton() const { return applyButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* retryButton() const { return retryButton_; }
    QWidget* loadingOverlay() const;
    QWidget* messageOverlay() const;
    TextLabel* selectionTitle() const { return selectionTitle_; }
    TextLabel* selectionDetail() const { return selectionDetail_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void reject() override;

private:
    // The sheet's size: its content's, bounded by the room on the screen it is on.
    QSize sizeOnScreen() const;
    QWidget* makeHeader();
    QWidget* makeScalePicker();
    QWidget* makeSelectionCard();
    QWidget* makeTimelineArea();
    QWidget* makeFields();
    QWidget* makeActions();

    void chooseScale(CustomTimelineScale scale);
    void writeSelection(std::optional<DateRange> selection);
    void startEdited(const QDateTime& edited);
    void endEdited(const QDateTime& edited);
    void selectDuration(int minutes);
    void cancelCustomRange();
    void applyCustomRange();
    void retryCustomTimeline();
    void startLoad();
    void refreshFields(const std::vector<BatteryTimelineColumn>& columns, bool loading);

    JoulemarksModel& model_;
    ContentViewState& state_;

    TextLabel* scaleCaption_ = nullptr;
    ExplanationHelp* scaleHelp_ = nullptr;
    std::vector<QPushButton*> scaleButtons_;
    QButtonGroup* scaleGroup_ = nullptr;
    TextLabel* selectionTitle_ = nullptr;
    TextLabel* selectionDetail_ = nullptr;
    CustomBatteryTimeline* timeline_ = nullptr;
    QWidget* content_ = nullptr;
    QScrollArea* scrollArea_ = nullptr;
    Panel* loadingPanel_ = nullptr;
    Panel* messagePanel_ = nullptr;
    TextLabel* messageText_ = nullptr;
    QPushButton* retryButton_ = nullptr;
    QWidget* fieldsBlock_ = nullptr;
    QWidget* fields_ = nullptr;
    DateTimeField* startField_ = nullptr;
    DateTimeField* endField_ = nullptr;
    // What the fields were last given, kept whole: a field shows minutes, and an edit moves the
    // value by what changed, so the seconds it hides survive.
    std::optional<Date> shownStart_;
    std::optional<Date> shownEnd_;
    QWidget* durationLabel_ = nullptr;
    std::vector<QPushButton*> presetButtons_;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* applyButton_ = nullptr;

    // The load of the scale it was started for; cancelled when the scale changes or the sheet closes.
    std::optional<ModelTask> loadTask_;
    std::optional<CustomTimelineScale> loadScale_;
    bool closing_ = false;
};

} // namespace jm
