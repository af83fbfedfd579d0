#pragma once

#include "ui/common/Theme.h"

#include <QWidget>

#include <string>

namespace jm {

// A short status or outcome sentence in a tinted box: the symbol in the tint beside the message,
// on a wash of the tint. It is one element for a screen reader, which reads the message once, and
// has no actions. The message is shown as it stands, never as markup.
class NoticeBanner : public QWidget {
public:
    // Whether a screen reader is told of each new notice as it shows, for a banner that carries
    // the outcome of what the user did.
    enum class Spoken { onlyWhenRead, asItShows };

    explicit NoticeBanner(QWidget* parent = nullptr);
    explicit NoticeBanner(Spoken spoken, QWidget* parent = nullptr);

    // Repaints only when something differs. A screen reader hears `spoken` where it is given (the
    // message with its durations in words), else the message.
    void setNotice(
        const QString& message, const std::string& symbol, ThemeColour tint, const QString& spoken = {});
    const QString& message() const { return message_; }
    const std::string& symbol() const { return symbol_; }
    ThemeColour tint() const { return tint_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect textRect(int width) const;

    QString message_;
    std::string symbol_;
    ThemeColour tint_ = ThemeColour::blue;
    Spoken spoken_ = Spoken::onlyWhenRead;
};

} // namespace jm
