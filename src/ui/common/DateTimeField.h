#pragma once

#include <QDateTimeEdit>

namespace jm {

// A date and time field that a screen reader can follow part by part. Each part of the time (month,
// day, year, hour, minute, day period) is an element of its own, named by what it holds and read
// as its text ("End, Day", "29"); the part being edited takes the accessibility focus as the keyboard
// moves between parts, and every change of the time is told as a change of that part's value, so
// each Up and Down press that moves the time is spoken; at a limit, where it stays, the reader goes
// between the part and the whole field, so each press is answered. The field itself reads as its whole text,
// with the time in seconds since 1970 as its number value.
class DateTimeField : public QDateTimeEdit {
    Q_OBJECT

public:
    explicit DateTimeField(QWidget* parent = nullptr);

    // The name a screen reader hears for a part ("Month", "Day", "Year", "Hour", "Minute",
    // "AM or PM"); empty for a part the field does not show.
    static QString sectionTitle(Section section);
    // The part a screen reader is on: the one being edited, or -1 while the reader is on the field.
    int readerSection() const { return readerSection_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override; // Tab moves between the parts

private:
    // Tells a running screen reader that the part being edited changed its value.
    void announceChange();
    // Tells a running screen reader which part is being edited, once it moved.
    void announceSection(bool always);

    int readerSection_ = -1;
};

} // namespace jm
