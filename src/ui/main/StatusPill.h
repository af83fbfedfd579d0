#pragma once

#include "model/JoulemarksModel.h"

#include <QWidget>

#include <string>

namespace jm {

// The collection state as a small capsule in the sidebar's header: a symbol and one word or
// phrase, explained (with the model's reason for a pause or a failure) in its tooltip, which is
// also what a screen reader says.
class StatusPill : public QWidget {
public:
    struct Presentation {
        std::string symbol;
        bool green = false; // the symbol in green; else in the secondary colour
        std::string title;
        std::string help; // tooltip and spoken label
        bool operator==(const Presentation&) const = default;
    };
    static Presentation presentation(const CollectionState& state);

    explicit StatusPill(QWidget* parent = nullptr);

    void setState(const CollectionState& state);
    const Presentation& shown() const { return shown_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Presentation shown_;
};

} // namespace jm
