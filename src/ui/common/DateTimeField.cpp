#include "ui/common/DateTimeField.h"

#include "ui/common/ReadOnlyAccessibleText.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace jm {
namespace {

// The field's sections are not widgets, so their elements are our own: each stands for the section
// at its position now.
class SectionAccessible : public QAccessibleInterface,
                          public QAccessibleValueInterface,
                          public ReadOnlyAccessibleText {
public:
    SectionAccessible(DateTimeField* field, int index)
        : field_(field)
        , index_(index)
    { }

    int index() const { return index_; }

    bool isValid() const override
    {
        DateTimeField* field = field_.data();
        return field && index_ < field->sectionCount();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override
    {
        DateTimeField* field = field_.data();
        return field ? field->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override
    {
        return QAccessible::queryAccessibleInterface(static_cast<QWidget*>(field_.data()));
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override
    {
        if (!isValid())
            return {};
        // With the field's own name: entering a field, a reader speaks the part, not the field.
        DateTimeField* field = field_.data();
        if (kind == QAccessible::Name && field)
            return field->accessibleName() + QStringLiteral(", ") + DateTimeField::sectionTitle(section());
        if (kind == QAccessible::Value)
            return shown();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override
    {
        DateTimeField* field = field_.data();
        return field ? QRect(field->mapToGlobal(QPoint(0, 0)), field->size()) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::SpinBox; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        DateTimeField* field = field_.data();
        if (!field || index_ >= field->sectionCount())
            return state;
        state.focusable = true;
        state.focused = field->hasFocus() && field->readerSection() == index_;
        state.disabled = !field->isEnabled();
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return nullptr;
    }

    // The whole time in seconds since 1970, so that every change of the time, in whichever part,
    // is a new value; a screen reader speaks the section's text.
    QVariant currentValue() const override
    {
        DateTimeField* field = field_.data();
        return field ? double(field->dateTime().toSecsSinceEpoch()) : 0.0;
    }
    void setCurrentValue(const QVariant&) override { }
    QVariant maximumValue() const override { return {}; }
    QVariant minimumValue() const override { return {}; }
    QVariant minimumStepSize() const override { return 1; }

    using ReadOnlyAccessibleText::text;
    QString shownText() const override { return shown(); }
    QRect shownRect() const override { return rect(); }

private:
    QDateTimeEdit::Section section() const
    {
        DateTimeField* field = field_.data();
        return field ? field->sectionAt(index_) : QDateTimeEdit::NoSection;
    }
    QString shown() const
    {
        DateTimeField* field = field_.data();
        return field ? field->sectionText(section()) : QString();
    }

    QPointer<DateTimeField> field_;
    int index_;
};

// The field: its whole text, the time as a number, and its sections as children.
class FieldAccessible : public QAccessibleWidget,
                        public QAccessibleValueInterface,
                        public ReadOnlyAccessibleText {
public:
    explicit FieldAccessible(DateTimeField* field)
        : QAccessibleWidget(field, QAccessible::SpinBox)
    { }
    ~FieldAccessible() override
    {
        for (auto id : sections_)
            QAccessible::deleteAccessibleInterface(id);
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return field()->text();
        return QAccessibleWidget::text(kind);
    }

    // A reader's increment and decrement step the part being edited, as Up and Down do.
    QStringList actionNames() const override
    {
        return QAccessibleWidget::actionNames() << increaseAction() << decreaseAction();
    }
    void doAction(const QString& name) override
    {
        if (name == increaseAction())
            field()->stepUp();
        else if (name == decreaseAction())
            field()->stepDown();
        else
            QAccessibleWidget::doAction(name);
    }

    int childCount() const override { return field()->sectionCount(); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        if (std::size_t(index) >= sections_.size())
            sections_.resize(std::size_t(index) + 1, 0);
        auto& id = sections_[std::size_t(index)];
        if (id == 0)
            id = QAccessible::registerAccessibleInterface(new SectionAccessible(field(), index));
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        auto* section = dynamic_cast<const SectionAccessible*>(child);
        return section ? section->index() : -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QVariant currentValue() const override { return double(field()->dateTime().toSecsSinceEpoch()); }
    void setCurrentValue(const QVariant&) override { }
    QVariant maximumValue() const override { return double(field()->maximumDateTime().toSecsSinceEpoch()); }
    QVariant minimumValue() const override { return double(field()->minimumDateTime().toSecsSinceEpoch()); }
    QVariant minimumStepSize() const override { return 60.0; }

    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        if (index == 0 && lineEdit()->hasSelectedText()) {
            *start = lineEdit()->selectionStart();
            *end = *start + int(lineEdit()->selectedText().size());
        }
    }
    int selectionCount() const override { return lineEdit()->hasSelectedText() ? 1 : 0; }
    int cursorPosition() const override { return lineEdit()->cursorPosition(); }
    void setCursorPosition(int position) override { lineEdit()->setCursorPosition(position); }
    using ReadOnlyAccessibleText::text;
    QString shownText() const override { return field()->text(); }
    QRect shownRect() const override { return rect(); }

private:
    DateTimeField* field() const { return static_cast<DateTimeField*>(widget()); }
    QLineEdit* lineEdit() const { return field()->findChild<QLineEdit*>(); }

    mutable std::vector<QAccessible::Id> sections_;
};

// The most a part of digits can hold; 0 for a part of words.
int partMaximum(const QDateTimeEdit& field, QDateTimeEdit::Section part)
{
    switch (part) {
    case QDateTimeEdit::YearSection:
        return field.displayFormat().contains(QLatin1String("yyyy")) ? 9999 : 99;
    case QDateTimeEdit::MonthSection:
        return 12;
    case QDateTimeEdit::DaySection:
        return 31;
    case QDateTimeEdit::HourSection:
        return field.displayedSections().testFlag(QDateTimeEdit::AmPmSection) ? 12 : 23;
    case QDateTimeEdit::MinuteSection:
    case QDateTimeEdit::SecondSection:
        return 59;
    default:
        return 0;
    }
}

// The day period whose text the typed letters begin, when only one does.
QString dayPeriodStartingWith(const QLocale& locale, const QString& typed)
{
    QString am = locale.amText();
    QString pm = locale.pmText();
    bool isAm = am.startsWith(typed, Qt::CaseInsensitive);
    bool isPm = pm.startsWith(typed, Qt::CaseInsensitive);
    if (typed.isEmpty() || isAm == isPm)
        return {};
    return isAm ? am : pm;
}

QAccessibleInterface* fieldFactory(const QString&, QObject* object)
{
    if (auto* field = qobject_cast<DateTimeField*>(object))
        return new FieldAccessible(field);
    return nullptr;
}

} // namespace

DateTimeField::DateTimeField(QWidget* parent)
    : QDateTimeEdit(parent)
{
    static bool installed = [] {
        QAccessible::installFactory(fieldFactory);
        return true;
    }();
    (void)installed;
    // Qt's own tracking would take each part as it is typed, and judge the next against a time that
    // is not yet the typed one; the typed text is taken whole instead (see completeTypedPart).
    setKeyboardTracking(false);
    connect(this, &QDateTimeEdit::dateTimeChanged, this, &DateTimeField::announceChange);
}

QString DateTimeField::sectionTitle(Section section)
{
    switch (section) {
    case YearSection:
        return QStringLiteral("Year");
    case MonthSection:
        return QStringLiteral("Month");
    case DaySection:
        return QStringLiteral("Day");
    case HourSection:
        return QStringLiteral("Hour");
    case MinuteSection:
        return QStringLiteral("Minute");
    case AmPmSection:
        return QStringLiteral("AM or PM");
    default:
        return {};
    }
}

void DateTimeField::announceChange()
{
    if (!hasFocus() || !QAccessible::isActive())
        return;
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(this);
    if (QAccessibleInterface* section = field ? field->child(currentSectionIndex()) : nullptr) {
        QAccessibleValueChangeEvent change(section, section->valueInterface()->currentValue());
        QAccessible::updateAccessibility(&change);
    }
}

void DateTimeField::announceSection(bool always)
{
    int index = currentSectionIndex();
    if ((!always && index == readerSection_) || !hasFocus())
        return;
    readerSection_ = index;
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent focus(this, QAccessible::Focus);
    focus.setChild(index);
    QAccessible::updateAccessibility(&focus);
}

bool DateTimeField::isBeingTyped() const
{
    return text() != textFromDateTime(dateTime());
}

int DateTimeField::partStart(int index)
{
    QLineEdit* edit = lineEdit();
    // Qt places the cursor at a part's start, but would take the typed text on hearing of the move.
    QSignalBlocker quiet(edit);
    int cursor = edit->cursorPosition();
    setCurrentSectionIndex(index);
    int start = edit->cursorPosition();
    edit->setCursorPosition(cursor);
    return start;
}

void DateTimeField::selectPart(int index)
{
    int length = int(sectionText(sectionAt(index)).size());
    int start = partStart(index);
    // With the part selected, Qt follows the move to it and keeps the text as it is.
    lineEdit()->setSelection(start, std::max(length, 1));
}

void DateTimeField::completeTypedPart(int index)
{
    Section part = sectionAt(index);
    QString typed = sectionText(part);
    QLineEdit* edit = lineEdit();
    if (index != currentSectionIndex() || edit->hasSelectedText()
        || edit->cursorPosition() != partStart(index) + typed.size())
        return;
    if (part == AmPmSection) {
        QString period = dayPeriodStartingWith(locale(), typed);
        if (period.isEmpty() || period == typed)
            return;
        selectPart(index);
        edit->insert(period);
        // On to the next part; as the last, it stays selected, so that a letter typed next chooses again.
        selectPart(index + 1 < sectionCount() ? index + 1 : index);
        return;
    }
    bool isNumber = false;
    int value = locale().toInt(typed, &isNumber);
    int maximum = partMaximum(*this, part);
    if (!isNumber || maximum == 0 || index + 1 >= sectionCount())
        return;
    bool roomForAnotherDigit = typed.size() < QString::number(maximum).size() && value * 10 <= maximum;
    if (!roomForAnotherDigit)
        selectPart(index + 1);
}

void DateTimeField::keyPressEvent(QKeyEvent* event)
{
    QDateTime before = dateTime();
    int part = currentSectionIndex();
    bool typesText = !event->text().isEmpty() && event->text().at(0).isPrint()
        && !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
    if (typesText && event->text().at(0).isLetter() && sectionAt(part) == AmPmSection) {
        // A letter that begins no day period changes nothing: "PM" typed whole stays PM once its
        // "P" has made it so.
        QString kept = lineEdit()->hasSelectedText() ? QString() : sectionText(AmPmSection);
        if (dayPeriodStartingWith(locale(), kept + event->text()).isEmpty()) {
            event->accept();
            return;
        }
    }
    QDateTimeEdit::keyPressEvent(event);
    if (typesText)
        completeTypedPart(part);
    bool steps = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down || event->key() == Qt::Key_PageUp
        || event->key() == Qt::Key_PageDown;
    if (steps && dateTime() == before && hasFocus()) {
        // At a limit the time stays, and a reader speaks no value that did not change: the focus
        // goes from the part to the whole field and back with each such press, so that each is
        // answered with what the field still holds.
        if (readerSection_ != -1) {
            readerSection_ = -1;
            if (QAccessible::isActive()) {
                QAccessibleEvent whole(this, QAccessible::Focus);
                QAccessible::updateAccessibility(&whole);
            }
        } else {
            announceSection(true);
        }
        return;
    }
    announceSection(false);
}

void DateTimeField::mouseReleaseEvent(QMouseEvent* event)
{
    QDateTimeEdit::mouseReleaseEvent(event);
    announceSection(false);
}

bool DateTimeField::focusNextPrevChild(bool next)
{
    int neighbour = currentSectionIndex() + (next ? 1 : -1);
    if (hasFocus() && neighbour >= 0 && neighbour < sectionCount()) {
        // Qt would take the text typed so far, or throw it away when the time is not yet complete.
        selectPart(neighbour);
        announceSection(false);
        return true;
    }
    bool handled = QDateTimeEdit::focusNextPrevChild(next);
    announceSection(false);
    return handled;
}

void DateTimeField::focusInEvent(QFocusEvent* event)
{
    QDateTimeEdit::focusInEvent(event);
    // After the field's own focus has been told, which would otherwise come after and win.
    QTimer::singleShot(0, this, [this] { announceSection(true); });
}

} // namespace jm
