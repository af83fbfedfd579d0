// The custom window sheet over a real model and history file: the timeline load it starts, the
// selection it writes through the chart, the fields and the presets, and how it closes.

#include "ui/main/CustomWindowSheet.h"
#include "model/dashboard/ModelFixture.h"
#include "ui/common/DateText.h"
#include "ui/common/DateTimeField.h"
#include "ui/common/TextLabel.h"
#include "ui/common/Theme.h"
#include "ui/common/text/LocaleScope.h"
#include "ui/main/CustomBatteryTimeline.h"
#include "ui/main/CustomWindowSelection.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDateTimeEdit>
#include <QDir>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <cmath>

namespace jm::testing {
namespace {

void saveScreenshot(QWidget& widget, const QString& name)
{
    QDir().mkpath(JOULEMARKS_TEST_BINARY_DIR "/screenshots");
    QCoreApplication::processEvents(); // a change of appearance reaches the widgets as events
    EXPECT_TRUE(
        widget.grab().save(QStringLiteral(JOULEMARKS_TEST_BINARY_DIR "/screenshots/") + name + ".png"));
}

class CustomWindowSheetTest : public ModelTest {
protected:
    ContentViewState state {true};
    std::unique_ptr<CustomWindowSheet> sheet;

    void TearDown() override
    {
        sheet.reset();
        ModelTest::TearDown();
    }

    void open(ContentViewState& shared)
    {
        shared.showsCustomRange = true;
        sheet = std::make_unique<CustomWindowSheet>(*model, shared);
        sheet->show();
    }
    void open() { open(state); }

    const std::vector<BatteryTimelineColumn>& columns() const { return shown().customTimeline; }

    // Until the model's last load has ended and the sheet has drawn it.
    bool loaded()
    {
        return spinUntil([&] {
            return !shown().customTimelineLoading && !columns().empty()
                && sheet->timeline()->columns() == columns() && !sheet->loadingOverlay()->isVisible();
        });
    }

    void press(QPointF at)
    {
        CustomBatteryTimeline* timeline = sheet->timeline();
        for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, timeline->mapToGlobal(at), Qt::LeftButton,
                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(timeline, &event);
        }
    }
};

TEST_F(CustomWindowSheetTest, LoadsItsScaleWhenShownAndFitsTheSelectionOnceLoaded)
{
    Date now = Date::now();
    DateRange base {now - 9000, now - 5400}; // around the backup two hours ago
    state.customSelection = base;
    StoreGate gate(store);
    gate.hold();
    open();
    ASSERT_TRUE(spinUntil([&] { return sheet->loadingOverlay()->isVisible(); }));
    EXPECT_TRUE(shown().customTimelineLoading);
    EXPECT_EQ(shown().customTimelineScale, CustomTimelineScale::hour);
    EXPECT_TRUE(sheet->timeline()->testAttribute(Qt::WA_TransparentForMouseEvents)) << "the chart is inert";
    EXPECT_FALSE(sheet->applyButton()->isEnabled());
    EXPECT_FALSE(sheet->messageOverlay()->isVisible());
    saveScreenshot(*sheet, "custom-window-loading");

    gate.releaseAndWaitForQueuedWork();
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(sheet->timeline()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(state.customSelection, fittedCustomSelection(base, columns()));
    EXPECT_EQ(state.customSelection, base) << "inside the hour timeline, the range is kept";
    EXPECT_TRUE(sheet->applyButton()->isEnabled());
    EXPECT_TRUE(sheet->fields()->isVisible());
    EXPECT_EQ(sheet->selectionTitle()->text(), "1h selected");
    for (QPushButton* preset : sheet->presetButtons())
        EXPECT_TRUE(preset->isVisible() && preset->isEnabled());
    saveScreenshot(*sheet, "custom-window-hour-light");
    Theme::instance().setDark(true);
    saveScreenshot(*sheet, "custom-window-hour-dark");
    Theme::instance().setDark(false);
}

TEST_F(CustomWindowSheetTest, AScaleChangedDuringALoadLeavesOnlyTheNewerFit)
{
    Date now = Date::now();
    // Outside the seven days of hour columns, inside the thirty days of day columns.
    DateRange base {now - 20 * dayLength, now - 19 * dayLength};
    state.customSelection = base;
    StoreGate gate(store);
    gate.hold();
    open();
    ASSERT_TRUE(spinUntil([&] { return shown().customTimelineLoading; }));
    std::vector<std::optional<DateRange>> writes; // every selection the window's views heard of
    QObject::connect(&state, &ContentViewState::changed, [&] { writes.push_back(state.customSelection); });
    QTest::mouseClick(sheet->scaleButtons()[2], Qt::LeftButton); // "Day"
    EXPECT_EQ(state.customScale, CustomTimelineScale::day);
    EXPECT_TRUE(sheet->scaleButtons()[2]->isChecked());
    EXPECT_FALSE(sheet->scaleButtons()[1]->isChecked());
    ASSERT_TRUE(spinUntil([&] { return shown().customTimelineScale == CustomTimelineScale::day; }));
    gate.releaseAndWaitForQueuedWork();
    ASSERT_TRUE(loaded());
    spinFor(0.1); // room for a stale fit to land, were one left
    EXPECT_EQ(state.customSelection, fittedCustomSelection(base, columns()));
    EXPECT_EQ(state.customSelection, base);
    for (const auto& written : writes)
        EXPECT_EQ(written, base) << "the cancelled hour load wrote a fit of its own";
    EXPECT_EQ(sheet->timeline()->scale(), CustomTimelineScale::day);
    EXPECT_EQ(sheet->timeline()->accessibleName(), "Selectable battery history on the day scale");
    saveScreenshot(*sheet, "custom-window-day");
}

TEST_F(CustomWindowSheetTest, TheChartTheFieldsAndThePresetsWriteTheSharedSelection)
{
    open();
    ASSERT_TRUE(loaded());

    // A press on a column selects it.
    const BatteryTimelineColumn& column = columns()[columns().size() - 3];
    CustomBatteryTimeline* timeline = sheet->timeline();
    press(QPointF(timeline->xPosition(column.start + 0.5 * (column.end - column.start)),
        timeline->plotRect().center().y()));
    EXPECT_EQ(state.customSelection, (DateRange {column.start, column.end}));
    EXPECT_EQ(sheet->selectionTitle()->text(), "1h selected");

    // An arrow step in the Start field's minutes sets the time the field shows: the seconds it
    // does not show become 0, however many the selection had.
    Date start = column.start - 7200 + 30.25;
    state.customSelection = DateRange {start, column.end};
    state.announce();
    QDateTimeEdit* field = sheet->startField();
    field->setFocus();
    field->setCurrentSection(QDateTimeEdit::MinuteSection);
    QTest::keyClick(field, Qt::Key_Up);
    ASSERT_TRUE(state.customSelection);
    Date shownMinute = column.start - 7200 + 60;
    EXPECT_EQ(state.customSelection->lowerBound, shownMinute);
    EXPECT_EQ(state.customSelection->upperBound, column.end);
    EXPECT_EQ(field->dateTime().toMSecsSinceEpoch(), std::int64_t(shownMinute.secondsSince1970() * 1000));

    // A reader's decrement steps the part being edited back, as Down does.
    ASSERT_TRUE(QAccessible::queryAccessibleInterface(field)->actionInterface());
    QAccessible::queryAccessibleInterface(field)->actionInterface()->doAction(
        QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(state.customSelection->lowerBound, shownMinute - 60);
    QTest::keyClick(field, Qt::Key_Up);

    // A screen reader finds each part of the field by what it holds, the edited one focused.
    QAccessibleInterface* fieldElement = QAccessible::queryAccessibleInterface(field);
    ASSERT_TRUE(fieldElement);
    EXPECT_EQ(fieldElement->text(QAccessible::Name), "Start");
    EXPECT_EQ(fieldElement->childCount(), field->sectionCount());
    QAccessibleInterface* minute = fieldElement->child(field->currentSectionIndex());
    ASSERT_TRUE(minute);
    EXPECT_EQ(minute->text(QAccessible::Name), "Start, Minute");
    EXPECT_EQ(minute->text(QAccessible::Value), field->sectionText(QDateTimeEdit::MinuteSection));
    EXPECT_TRUE(minute->state().focused);
    ASSERT_TRUE(minute->textInterface());
    EXPECT_EQ(minute->textInterface()->text(0, minute->textInterface()->characterCount()),
        field->sectionText(QDateTimeEdit::MinuteSection));
    // At a limit the time stays (a year on is past the timeline); the reader goes to the whole
    // field and back with each press, so each is answered.
    field->setCurrentSection(QDateTimeEdit::YearSection);
    QAccessibleInterface* year = fieldElement->child(field->currentSectionIndex());
    EXPECT_EQ(year->text(QAccessible::Name), "Start, Year");
    QDateTime held = field->dateTime();
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(field->dateTime(), held);
    EXPECT_FALSE(year->state().focused) << "the reader is on the whole field";
    EXPECT_TRUE(fieldElement->state().focused);
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_TRUE(year->state().focused) << "and back on the year";
    QStringList names;
    for (int index = 0; index < fieldElement->childCount(); ++index)
        names << fieldElement->child(index)->text(QAccessible::Name);
    EXPECT_EQ(names,
        (QStringList {
            "Start, Month", "Start, Day", "Start, Year", "Start, Hour", "Start, Minute", "Start, AM or PM"}))
        << names.join(", ").toStdString();

    // A preset keeps the end.
    auto before = state.customSelection;
    QTest::mouseClick(sheet->presetButtons()[2], Qt::LeftButton); // 30m
    EXPECT_EQ(state.customSelection, selectCustomDuration(30, before, columns()));
    EXPECT_EQ(state.customSelection->upperBound, column.end);
    EXPECT_EQ(sheet->selectionTitle()->text(), "30m selected");
    EXPECT_EQ(sheet->presetButtons()[3]->text(), "1h");
    EXPECT_EQ(sheet->presetButtons()[3]->accessibleName(), "Select a 60-minute interval");
}

// Keys that type a time into a date field part by part, from its hour: the hour's digits (a 1
// that could still become 10, 11 or 12 is left with Tab), the minutes and the first letter of the
// day period.
QStringList hourOnKeys(const QDateTimeEdit& field, const QDateTime& time)
{
    int hour = time.time().hour() % 12 == 0 ? 12 : time.time().hour() % 12;
    QString period = time.time().hour() < 12 ? field.locale().amText() : field.locale().pmText();
    QStringList keys {QString::number(hour)};
    if (hour == 1)
        keys << QStringLiteral("\t");
    return keys << time.toString(QStringLiteral("mm")) << period.left(1);
}

void typeKeys(QDateTimeEdit* field, const QStringList& keys)
{
    for (const QString& key : keys) {
        if (key == QStringLiteral("\t"))
            QTest::keyClick(field, Qt::Key_Tab);
        else
            QTest::keyClicks(field, key);
    }
}

// A time typed into the End field from its hour on, part by part, is the time the field and the
// selection hold once the field is left, whatever the hidden parts held meanwhile: here the typed
// hour with the old minutes lies before the field's earliest, a time Qt would not move on from; a
// redraw while typing leaves the typed text alone. Typed whole from the month, as the window test
// does, the Start field takes its time the same way.
TEST_F(CustomWindowSheetTest, ATimeTypedPartByPartOrWholeIsTakenOnceTheFieldIsLeft)
{
    open();
    ASSERT_TRUE(loaded());
    auto bounds = timelineBounds(columns());
    ASSERT_TRUE(bounds);
    QDate day
        = QDateTime::fromSecsSinceEpoch(qint64(bounds->upperBound.secondsSince1970())).date().addDays(-3);
    auto dateOf
        = [](const QDateTime& time) { return Date::fromUnixSeconds(double(time.toSecsSinceEpoch())); };
    DateTimeField* end = sheet->endField();
    // One digit (3, 9 PM), two (10), and a 1 that has to be left by hand.
    for (int hour : {3, 10, 13, 21}) {
        SCOPED_TRACE(hour);
        QDateTime start(day, QTime(hour, 30));
        QDateTime typed(day, QTime(hour, 45));
        state.customSelection = DateRange {dateOf(start), dateOf(start.addSecs(110 * 60))}; // ends at :20
        state.announce();
        sheet->activateWindow();
        end->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(spinUntil([&] { return end->hasFocus(); }));
        for (int tab = 0; tab < 6 && end->currentSection() != QDateTimeEdit::HourSection; ++tab)
            QTest::keyClick(end, Qt::Key_Tab);
        ASSERT_EQ(end->currentSection(), QDateTimeEdit::HourSection);
        QStringList keys = hourOnKeys(*end, typed);
        typeKeys(end, keys.mid(0, 1));
        EXPECT_EQ(
            end->currentSection(), hour == 13 ? QDateTimeEdit::HourSection : QDateTimeEdit::MinuteSection)
            << end->text().toStdString();
        // A load's fit lands meanwhile: the field being typed in is not rewritten.
        state.customSelection = DateRange {dateOf(start), dateOf(start.addSecs(170 * 60))};
        state.announce();
        typeKeys(end, keys.mid(1));
        EXPECT_EQ(end->currentSection(), QDateTimeEdit::AmPmSection) << end->text().toStdString();
        QTest::keyClick(end, Qt::Key_Tab); // out of the field
        EXPECT_FALSE(end->hasFocus());
        EXPECT_EQ(end->dateTime(), typed) << end->text().toStdString();
        ASSERT_TRUE(state.customSelection);
        EXPECT_EQ(state.customSelection->upperBound, dateOf(typed)) << end->text().toStdString();
        EXPECT_EQ(state.customSelection->lowerBound, dateOf(start));
    }

    // The whole text from the month: "Dec282026" "09" "45" "PM".
    DateTimeField* start = sheet->startField();
    QDateTime typed(day, QTime(21, 15));
    state.customSelection = DateRange {dateOf(QDateTime(day, QTime(8, 0))), bounds->upperBound};
    state.announce();
    start->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spinUntil([&] { return start->hasFocus(); }));
    QTest::keyClick(start, Qt::Key_Home);
    QTest::keyClick(start, Qt::Key_Tab);
    QTest::keyClick(start, Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(start->currentSection(), QDateTimeEdit::MonthSection);
    QTest::keyClicks(start, start->locale().toString(typed, QStringLiteral("MMMddyyyyhhmmAp")));
    QTest::keyClick(start, Qt::Key_Tab);
    EXPECT_EQ(start->dateTime(), typed) << start->text().toStdString();
    ASSERT_TRUE(state.customSelection);
    EXPECT_EQ(state.customSelection->lowerBound, dateOf(typed));
    EXPECT_EQ(state.customSelection->upperBound, bounds->upperBound);
}

// A complete time typed outside a field's range is brought into it: an End before Start + 1 minute
// becomes Start + 1 minute, an End after the timeline's end becomes that end, and a Start after
// End - 1 minute becomes End - 1 minute.
TEST_F(CustomWindowSheetTest, ATypedTimeOutsideItsFieldsRangeIsBroughtIntoIt)
{
    open();
    ASSERT_TRUE(loaded());
    auto bounds = timelineBounds(columns());
    ASSERT_TRUE(bounds);
    auto timeOf = [](Date date) { return QDateTime::fromSecsSinceEpoch(qint64(date.secondsSince1970())); };
    auto dateOf
        = [](const QDateTime& time) { return Date::fromUnixSeconds(double(time.toSecsSinceEpoch())); };
    QDate day = timeOf(bounds->upperBound).date().addDays(-3);
    QDateTime start(day, QTime(10, 30));
    QDateTime end(day, QTime(11, 30));
    auto typeInto = [&](DateTimeField* field, const QDateTime& typed) {
        state.customSelection = DateRange {dateOf(start), dateOf(end)};
        state.announce();
        sheet->activateWindow();
        field->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(spinUntil([&] { return field->hasFocus(); }));
        if (typed.date() == day) { // from the hour on, part by part
            for (int tab = 0; tab < 6 && field->currentSection() != QDateTimeEdit::HourSection; ++tab)
                QTest::keyClick(field, Qt::Key_Tab);
            typeKeys(field, hourOnKeys(*field, typed));
        } else { // the whole text from the month
            QTest::keyClick(field, Qt::Key_Home);
            QTest::keyClick(field, Qt::Key_Tab);
            QTest::keyClick(field, Qt::Key_Tab, Qt::ShiftModifier);
            QTest::keyClicks(field, field->locale().toString(typed, QStringLiteral("MMMddyyyyhhmmAp")));
        }
        QTest::keyClick(field, Qt::Key_Tab); // out of the field
    };
    struct Case {
        const char* what;
        bool intoEnd;
        QDateTime typed;
        Date lower, upper;
    };
    QDateTime afterTheEnd = timeOf(bounds->upperBound).addDays(1);
    const std::vector<Case> cases = {
        {"an End before Start + 1 minute", true, QDateTime(day, QTime(10, 0)), dateOf(start),
            dateOf(start.addSecs(60))},
        {"an End after the timeline", true, afterTheEnd, dateOf(start), bounds->upperBound},
        {"a Start after End - 1 minute", false, QDateTime(day, QTime(12, 0)), dateOf(end.addSecs(-60)),
            dateOf(end)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DateTimeField* field = c.intoEnd ? sheet->endField() : sheet->startField();
        typeInto(field, c.typed);
        ASSERT_TRUE(state.customSelection);
        EXPECT_EQ(state.customSelection->lowerBound, c.lower) << field->text().toStdString();
        EXPECT_EQ(state.customSelection->upperBound, c.upper) << field->text().toStdString();
    }
}

// The Start and End fields write a date as the app's own texts do, in the locale of the moment, and
// read that text back.
TEST_F(CustomWindowSheetTest, TheFieldsShowAndReadDatesAsTheAppsTextsInEachLocale)
{
    open();
    ASSERT_TRUE(loaded());
    const BatteryTimelineColumn& column = columns()[columns().size() - 3];
    state.customSelection = DateRange {column.start, column.end};
    state.announce();

    auto shownDate = [](QDateTimeEdit* field) {
        return Date::fromUnixSeconds(double(field->dateTime().toMSecsSinceEpoch()) / 1000);
    };
    // C.UTF-8 gives ICU its POSIX English; Korean puts the day period first, Bulgarian quotes words.
    for (const char* name : {"en_US_POSIX", "en_US", "en_GB", "de_DE", "fr_FR", "ja_JP", "ko_KR", "bg_BG"}) {
        SCOPED_TRACE(name);
        LocaleScope locale {name};
        state.announce();
        for (QDateTimeEdit* field : {sheet->startField(), sheet->endField()}) {
            Date date = shownDate(field);
            auto expected = dateText(date, DateStyle::abbreviated, TimeStyle::shortened);
            ASSERT_TRUE(expected);
            EXPECT_EQ(field->text().toStdString(), *expected);

            // The text of another date in the field's range is accepted, and reads as that date to the
            // minute.
            qint64 lower = field->minimumDateTime().toSecsSinceEpoch();
            qint64 upper = field->maximumDateTime().toSecsSinceEpoch();
            Date other = Date::fromUnixSeconds(double(lower + (upper - lower) / 3) + 17);
            auto otherText = dateText(other, DateStyle::abbreviated, TimeStyle::shortened);
            ASSERT_TRUE(otherText);
            QString typed = QString::fromStdString(*otherText);
            int position = int(typed.size());
            EXPECT_EQ(
                static_cast<QAbstractSpinBox*>(field)->validate(typed, position), QValidator::Acceptable)
                << *otherText;
            QDateTime read
                = field->locale().toDateTime(QString::fromStdString(*otherText), field->displayFormat());
            ASSERT_TRUE(read.isValid()) << *otherText;
            EXPECT_EQ(read.toSecsSinceEpoch(), std::int64_t(std::floor(other.secondsSince1970() / 60) * 60));
        }
    }
}

TEST_F(CustomWindowSheetTest, ReturnAppliesTheEffectiveSelectionAndEscapeCancels)
{
    Date now = Date::now();
    state.customSelection = DateRange {now - 9000, now - 8990}; // ten seconds: widened on reading
    open();
    ASSERT_TRUE(loaded());
    auto effective = effectiveCustomSelection(state.customSelection, columns());
    ASSERT_TRUE(effective);
    EXPECT_EQ(effective->upperBound - effective->lowerBound, 60);
    QTest::keyClick(sheet->cancelButton(), Qt::Key_Return); // Return is the default action's
    EXPECT_EQ(shown().window, AnalysisWindow::custom);
    EXPECT_EQ(shown().customRange, *effective);
    EXPECT_FALSE(state.showsCustomRange);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(state.customSelection) << "applying keeps the selection";

    state.showsCustomRange = true;
    sheet->show();
    ASSERT_TRUE(loaded());
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(state.customSelection);
    EXPECT_FALSE(state.showsCustomRange);
    EXPECT_FALSE(sheet->isVisible());
    ASSERT_TRUE(settle());
}

TEST_F(CustomWindowSheetTest, AWindowThatDrivesNothingLoadsNothingButStillFits)
{
    auto preload = model->loadCustomTimeline(CustomTimelineScale::hour);
    ASSERT_TRUE(spinUntil([&] { return preload.isReady(); }));
    ContentViewState preview(false);
    preview.customScale = CustomTimelineScale::minute;
    Date now = Date::now();
    DateRange base {now - 40 * dayLength, now - 39 * dayLength};
    preview.customSelection = base;
    open(preview);
    ASSERT_TRUE(spinUntil([&] { return preview.customSelection != base; }));
    EXPECT_EQ(shown().customTimelineScale, CustomTimelineScale::hour) << "no load was started";
    EXPECT_FALSE(shown().customTimelineLoading);
    EXPECT_EQ(preview.customSelection, (DateRange {columns().back().start, columns().back().end}));
}

TEST(CustomWindowSheetWithoutHistory, ShowsTheMessageAndClearsTheSelection)
{
    auto environment = std::make_shared<TestEnvironment>();
    JoulemarksModel model(nullptr, environment);
    ContentViewState state(true);
    state.customSelection = DateRange {Date::now() - 600, Date::now()};
    state.showsCustomRange = true;
    CustomWindowSheet sheet(model, state);
    sheet.show();
    ASSERT_TRUE(spinUntil([&] { return sheet.messageOverlay()->isVisible(); }));
    EXPECT_EQ(
        model.published().customTimelineMessage, "Private history is unavailable. Try again to reopen it.");
    ASSERT_TRUE(spinUntil([&] { return !state.customSelection; })) << "no columns: nothing to select";
    EXPECT_TRUE(sheet.retryButton()->isVisible());
    EXPECT_FALSE(sheet.fields()->isVisible());
    for (QPushButton* preset : sheet.presetButtons())
        EXPECT_FALSE(preset->isVisible());
    EXPECT_FALSE(sheet.applyButton()->isEnabled());
    EXPECT_EQ(sheet.selectionTitle()->text(), "Select an interval");
    EXPECT_EQ(sheet.selectionDetail()->text(), "Click or drag across the chart");
    saveScreenshot(sheet, "custom-window-message");
}

} // namespace
} // namespace jm::testing
