#pragma once

#include <QFrame>
#include <QPointer>
#include <QToolButton>

namespace jm {

// The question mark beside an explained figure. Hovering shows the explanation as a tooltip;
// clicking (or Space or Return) opens it in a popover 350 points wide with its title and a close
// button, which Escape or a click elsewhere also closes. Clicking again while it is open keeps it
// open. Read as "About <title>", with the hint "Opens an explanation".
class ExplanationHelp : public QToolButton {
    Q_OBJECT

public:
    ExplanationHelp(
        const QString& title, const QString& message, int targetSize = 40, QWidget* parent = nullptr);

    // `spoken` is the message as a screen reader hears it (durations in words) where it differs
    // from the one shown.
    void setExplanation(const QString& title, const QString& message, const QString& spoken = {});
    const QString& title() const { return title_; }
    const QString& message() const { return message_; }

    bool isPresented() const;
    void present();
    void dismiss();

    // The open popover, for the window's tests; null while closed.
    QFrame* popover() const { return popover_; }

private:
    QString title_;
    QString message_;
    QString spokenMessage_;
    QPointer<QFrame> popover_;
};

} // namespace jm
