#pragma once

#include "enhanced/EnhancedTelemetryStatus.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QPushButton;
class QScrollArea;

namespace jm {

class ApprovalPrompt;
class JoulemarksModel;
class NoticeBanner;
class TextLabel;

// What the enhanced-detail setup sheet shows: the model's enhanced state, and the administrator's
// prompt that "Open System Settings" starts.
struct EnhancedTelemetrySetupInput {
    EnhancedTelemetryStatus status = EnhancedTelemetryStatus::disabled();
    bool actionInProgress = false; // a registration or removal is running
    std::optional<std::string> message; // the last enhanced-detail outcome
    bool approvalPromptOpen = false;
    std::optional<std::string> approvalPromptMessage;

    bool operator==(const EnhancedTelemetrySetupInput&) const = default;
};

// What the sheet's controls ask for, named after the model's operations.
struct EnhancedTelemetrySetupActions {
    std::function<void()> enableEnhancedTelemetry;
    std::function<void()> removeEnhancedTelemetry;
    // "Check again": the model's preparation with its first-time flag set.
    std::function<void()> prepareEnhancedTelemetry;
    // "Open System Settings": the administrator's approval prompt; the model is not touched.
    std::function<void()> openApprovalSettings;
    // The close button, Escape, "Use standard detail" and "Done": closes the sheet, nothing else.
    std::function<void()> dismiss;
};

// The sheet's content, 680 by 640 points on the window background, in which the user turns
// enhanced detail on or off. It explains what the helper adds and may not do, shows where its
// registration stands, and offers exactly the buttons that make sense in that state. It keeps no
// state of its own: `setInput` updates the existing widgets. While an action runs the buttons that
// would start another are disabled, and their clicks do nothing. Return clicks the state's default
// button, Escape dismisses.
class EnhancedTelemetrySetup : public QWidget {
public:
    static constexpr int contentWidth = 680;
    static constexpr int contentHeight = 640;

    explicit EnhancedTelemetrySetup(EnhancedTelemetrySetupActions actions, QWidget* parent = nullptr);

    void setInput(const EnhancedTelemetrySetupInput& input);
    const EnhancedTelemetrySetupInput& input() const { return input_; }

    // The sheet's input from the model's published state and the prompt's.
    static EnhancedTelemetrySetupInput inputFrom(const JoulemarksModel& model, const ApprovalPrompt* prompt);
    // Wires a sheet to the model and the prompt: the buttons call the model's enhanced operations
    // and the prompt, dismissing clears the model's sheet flag, and every change of either is shown.
    static void bindToModel(EnhancedTelemetrySetup& setup, JoulemarksModel& model, ApprovalPrompt* prompt);
    // A sheet built with those actions and wired (see `bindToModel`).
    static EnhancedTelemetrySetup* forModel(
        JoulemarksModel& model, ApprovalPrompt* prompt, QWidget* parent = nullptr);

    // The status card's texts, as shown.
    QString statusTitle() const;
    QString statusText() const;
    std::string statusSymbol() const;

    // The controls, for the window's wiring and for tests.
    QPushButton* closeButton() const { return close_; }
    QPushButton* enableButton() const { return enable_; }
    QPushButton* useStandardButton() const { return useStandard_; }
    QPushButton* removeButton() const { return remove_; }
    QPushButton* checkAgainButton() const { return checkAgain_; }
    QPushButton* openSettingsButton() const { return openSettings_; }
    QPushButton* doneButton() const { return done_; }
    // The notice under the explanation rows, the prompt's outcome and "Updating access…".
    NoticeBanner* notice() const { return notice_; }
    QWidget* progress() const { return progress_; }
    QScrollArea* scrollArea() const { return scrollArea_; }
    // The buttons shown in the row, left to right.
    std::vector<QPushButton*> visibleButtons() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class StatusCard;

    QWidget* buildHeader();
    QWidget* buildBody();
    QWidget* buildFooter();
    void apply();
    QPushButton* defaultButton() const;
    void checkAgain();
    void run(const std::function<void()>& action) const;

    EnhancedTelemetrySetupActions actions_;
    EnhancedTelemetrySetupInput input_;
    QPushButton* close_ = nullptr;
    StatusCard* card_ = nullptr;
    NoticeBanner* notice_ = nullptr;
    NoticeBanner* approvalNotice_ = nullptr;
    QWidget* progress_ = nullptr;
    QScrollArea* scrollArea_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* useStandard_ = nullptr;
    QPushButton* checkAgain_ = nullptr;
    QPushButton* openSettings_ = nullptr;
    QPushButton* enable_ = nullptr;
    QPushButton* done_ = nullptr;
};

} // namespace jm
