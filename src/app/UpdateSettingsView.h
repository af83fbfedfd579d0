#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>

namespace jm {

// The settings window's content: the automatic-check setting, a button to check now and what an
// update check sends. It holds no state of its own: the toggle shows what it is told
// (`setAutomaticChecks`) and asks through `onAutomaticChecksChanged`; the button is enabled while
// `setCanCheck(true)`.
class UpdateSettingsView : public QWidget {
public:
    UpdateSettingsView(std::function<void(bool)> onAutomaticChecksChanged,
        std::function<void()> checkForUpdates, QWidget* parent = nullptr);

    void setAutomaticChecks(bool automaticChecks);
    void setCanCheck(bool canCheck);

    QCheckBox* automaticChecksToggle() const { return toggle_; }
    QPushButton* checkButton() const { return checkButton_; }

    static constexpr const char* toggleHelp
        = "Optional checks use Joulemarks’s download service. Installation still asks for your approval.";
    static constexpr const char* privacyNote = "Update checks contact the download service. Your energy "
                                               "history and measurements are never part of "
                                               "these requests. Updates ask before installing.";

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeCard();
    QWidget* makePrivacyNote();
    void fitHeight();

    std::function<void(bool)> onAutomaticChecksChanged_;
    std::function<void()> checkForUpdates_;
    QCheckBox* toggle_ = nullptr;
    QPushButton* checkButton_ = nullptr;
};

} // namespace jm
