#pragma once

#include <QAccessible>
#include <QRect>
#include <QString>

#include <algorithm>

namespace jm {

// A text that a reader reads but cannot edit through this interface, without a caret or a
// selection; every character is placed on `shownRect`, for texts with no per-character geometry
// (painted texts, a date field's sections).
class ReadOnlyAccessibleText : public QAccessibleTextInterface {
public:
    virtual QString shownText() const = 0;
    virtual QRect shownRect() const = 0;

    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override { }
    void removeSelection(int) override { }
    void setSelection(int, int, int) override { }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override { }
    QString text(int start, int end) const override
    {
        QString all = shownText();
        start = std::clamp(start, 0, int(all.size()));
        end = end < 0 ? int(all.size()) : std::clamp(end, start, int(all.size()));
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(shownText().size()); }
    QRect characterRect(int) const override { return shownRect(); }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override { }
    QString attributes(int, int* start, int* end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }
};

} // namespace jm
