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
//
// A typed time counts once it is complete: when the field is left or Return is pressed, never part
// way. Each typed part moves on to the next as soon as it can take no further digit, a day period
// is set by its first letter ("P" for PM), and Tab between the parts keeps what is typed.
class DateTimeField : public QDateTimeEdit {
    Q_OBJECT

public:
    explicit DateTimeField(QWidget* parent = nullptr);

    // The name a screen reader hears for a part ("Month", "Day", "Year", "Hour", "Minute",
    // "AM or PM"); empty for a part the field does not show.
    static QString sectionTitle(Section section);
    // The part a screen reader is on: the one being edited, or -1 while the reader is on the field.
    int readerSection() const { return readerSection_; }
    // Whether the field shows a typed time it has not yet taken.
    bool isBeingTyped() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override; // Tab moves between the parts

private:
    // Moves on from the part just typed in once it is complete, or completes a day period.
    void completeTypedPart(int index);
    // Where a part begins in the text as typed.
    int partStart(int index);
    // Selects a part without taking the text typed so far, as moving between parts would.
    void selectPart(int index);
    // Tells a running screen reader that the part being edited changed its value.
    void announceChange();
    // Tells a running screen reader which part is being edited, once it moved.
    void announceSection(bool always);

    int readerSection_ = -1;
};

} // namespace jm
