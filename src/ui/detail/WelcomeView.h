#pragma once

#include "platform/service/UserDefaults.h"

#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QScrollArea;

namespace jm {

class TextLabel;

// Set true, in the user's defaults, once the user has accepted the welcome view; never cleared by
// the program. Absent reads as false.
inline constexpr const char* hasSeenJoulemarksWelcomeKey = "hasSeenJoulemarksWelcome";

// The first-run screen. Until it is accepted it stands in the main window's place and nothing is
// measured; "Start measuring" (or Return) accepts it.
//
// Accepting stores the acceptance in the user's defaults, when the view records it and has
// defaults to store it in, and only then reports it through `onAccepted`, which hides the view and
// lets the window start collection. A window that does not measure hides the view without storing
// anything, so a later launch still shows it. `onAccepted` runs inside the button's click: it may
// hide the view and start collection, but deletes the view only later (deleteLater).
class WelcomeView : public QWidget {
public:
    static constexpr int contentWidth = 680;
    static constexpr int contentHeight = 620;

    // Whether a window whose creator did not say should show the welcome view: while the
    // acceptance has not been stored. Without defaults nothing was ever stored, so it shows.
    static bool showsWelcome(const std::optional<platform::UserDefaults>& defaults);

    WelcomeView(bool recordsAcceptance, std::optional<platform::UserDefaults> defaults,
        std::function<void()> onAccepted, QWidget* parent = nullptr);

    // What the start button does.
    void start();

    QPushButton* startButton() const { return start_; }
    QScrollArea* scrollArea() const { return scrollArea_; }

private:
    QWidget* buildHeader();
    QWidget* buildCard();
    QWidget* buildFooter();

    bool recordsAcceptance_;
    std::optional<platform::UserDefaults> defaults_;
    std::function<void()> onAccepted_;
    QScrollArea* scrollArea_ = nullptr;
    QPushButton* start_ = nullptr;
};

// The window's content while the welcome view is shown: the view centred on the window's text
// background, in a frame that keeps the main window at its minimum of 1050 by 680 points.
class WelcomeWindowContent : public QWidget {
public:
    static constexpr int minimumWindowWidth = 1050;
    static constexpr int minimumWindowHeight = 680;

    explicit WelcomeWindowContent(WelcomeView* view, QWidget* parent = nullptr);
    WelcomeView* view() const { return view_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WelcomeView* view_;
};

} // namespace jm
