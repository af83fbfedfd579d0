/*
 * Builds the dialog in which a time interval is picked, and keeps it in step with the model's
 * loaded timeline and the shared view state. The constructor assembles the widgets once; after
 * that refresh() redraws them from model_ and state_ whenever either reports a change. Drags,
 * typed times, presets and scale buttons store their result in state_ and announce it, and the
 * redraw follows from that. A chosen scale that differs from loadScale_ makes refresh() start a
 * load, which fits the selection to the new columns when it ends. state_ keeps the raw selection,
 * while the card's texts and the apply step use the effective one computed from it.
 */
#include "ui/main/CustomWindowSheet.h"

#include "ui/common/AccessibleControls.h"
#include "ui/common/BoxLayouts.h"
#include "ui/common/DateTimeField.h"
#include "ui/common/DateTimeFieldFormat.h"
#include "ui/common/ExplanationHelp.h"
#include "ui/common/Panel.h"
#include "ui/common/ScreenRoom.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"
#include "ui/main/CustomBatteryTimeline.h"
#include "ui/main/CustomWindowSelection.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDateTimeEdit>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace jm {
namespace {

constexpr int sheetWidth = 780;
constexpr int sheetPadding = 26;
constexpr int timelineHeight = 250;
constexpr qreal loadingOpacity = 0.35;
constexpr int messageMaximumWidth = 440;

const QString customWindowsHelp = QStringLiteral(
    "Drag across battery columns or enter exact start and end times. Each column shows the battery level at "
    "the "
    "end of that period. Missing readings remain empty rather than being presented as continuous data.");

// A date as the fields hold it: whole milliseconds, rounded down so that order is kept.
qint64 milliseconds(Date date)
{
    // For example, 12.3456 s becomes 12345 ms. Floor also rounds down before 1970, where a plain
    // cast would round towards zero: -0.0004 s becomes -1 ms, not 0.
    return qint64(std::floor(date.secondsSince1970() * 1000));
}

// The result is in local time. Range bounds and field values both pass through here, so
// refreshFields can compare them with what a field holds without differences below a millisecond
// getting in the way.
QDateTime fieldDateTime(Date date)
{
    return QDateTime::fromMSecsSinceEpoch(milliseconds(date));
}

// A button that takes part in no default-button game: Return belongs to "Apply interval".
QPushButton* plainButton(const QString& title)
{
    auto* button = new QPushButton(title);
    button->setAutoDefault(false);
    button->setFont(themeFont(TextStyle::callout));
    return button;
}

// A time the user sets in a field is the time it shows: the seconds the field hides are 0, so an End
// typed as 3:00 PM is 3:00:00 PM, not 3:00 PM and the seconds the field held before.
Date shownMinute(const QDateTime& edited)
{
    // Taken off the instant, so a minute that a clock change repeats stays the one shown.
    QTime time = edited.time();
    // An edit that arrives as 15:00:42.500 has 42 * 1000 + 500 = 42500 ms taken off and becomes
    // 15:00:00.000.
    QDateTime minute = edited.addMSecs(-qint64(time.second() * 1000 + time.msec()));
    return Date::fromUnixSeconds(double(minute.toMSecsSinceEpoch()) / 1000);
}

} // namespace

// Creates every widget before connecting the two change signals and calling refresh(), because
// refresh() dereferences the widgets without checking them. That first refresh() starts no load,
// since the dialog is not yet visible; showEvent does that.
CustomWindowSheet::CustomWindowSheet(JoulemarksModel& model, ContentViewState& state, QWidget* parent)
    : QDialog(parent)
    , model_(model)
    , state_(state)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Choose a custom window"));
    setSizeGripEnabled(false);

    // The content keeps its own size; with large text on a small screen the sheet is smaller than
    // that, bounded by the screen, and the content scrolls.
    content_ = new QWidget;
    // The scroll area takes ownership of content_ in setWidget. With widgetResizable off it leaves
    // the content's size alone, so the size refresh() fixes is the one that holds.
    scrollArea_ = new QScrollArea;
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setWidgetResizable(false);
    scrollArea_->setFocusPolicy(Qt::NoFocus);
    scrollArea_->setWidget(content_);
    // After setting the widget, which would otherwise fill its own background.
    scrollArea_->viewport()->setAutoFillBackground(false);
    content_->setAutoFillBackground(false);
    bareColumn(0, this)->addWidget(scrollArea_);
    // Whatever takes the keyboard comes into view, however it got there (Tab, a reader's focus).
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && content_->isAncestorOf(now))
            scrollArea_->ensureWidgetVisible(now, 16, 16);
    });
    keepWithinScreen(this, [this] { return sizeOnScreen(); });

    auto* layout = bareColumn(20, content_);
    layout->setContentsMargins(sheetPadding, sheetPadding, sheetPadding, sheetPadding);
    // The sheet sets its own height from its width (see refresh): the layout's minimum would count
    // wrapping texts at their narrowest and pad every gap.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    // The order of these calls is the order of the rows from top to bottom.
    layout->addWidget(makeHeader());
    layout->addWidget(makeScalePicker());
    scaleCaption_ = new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel);
    scaleCaption_->setWrapping(true);
    layout->addWidget(scaleCaption_);
    layout->addWidget(makeSelectionCard());
    layout->addWidget(makeTimelineArea());
    layout->addWidget(makeFields());
    layout->addWidget(makeActions());

    connect(&model_, &JoulemarksModel::changed, this, &CustomWindowSheet::refresh);
    connect(&state_, &ContentViewState::changed, this, &CustomWindowSheet::refresh);
    refresh();
}

// Cancels the load here because hideEvent cannot do it at this point: when QDialog's destructor
// hides the window, this class's overrides are no longer called. A sheet hidden earlier has
// already dropped its task.
CustomWindowSheet::~CustomWindowSheet()
{
    if (loadTask_)
        loadTask_->cancel();
    // The dialog hides as it is destroyed, and a field losing the keyboard then would call back into
    // a sheet that is already gone.
    for (QObject* sender : std::initializer_list<QObject*> {qApp, startField_, endField_})
        disconnect(sender, nullptr, this, nullptr);
}

QWidget* CustomWindowSheet::makeHeader()
{
    auto* header = new QWidget;
    auto* layout = bareRow(-1, header);
    auto* title = new TextLabel(QStringLiteral("Choose a custom window"), TextStyle::title2);
    title->setTextStyle(TextStyle::title2, Weight::semibold);
    layout->addWidget(title);
    layout->addWidget(new ExplanationHelp(QStringLiteral("Custom windows"), customWindowsHelp, 40));
    layout->addStretch(1);
    return header;
}

// Adds one button for each scale. scaleButtons_ must keep the order of allCustomTimelineScales(),
// because refresh() finds a button's scale by its index.
QWidget* CustomWindowSheet::makeScalePicker()
{
    auto* picker = new QWidget;
    auto* layout = bareRow(10, picker);
    auto* label = new TextLabel(QStringLiteral("Timeline scale"), TextStyle::callout);
    layout->addWidget(label);

    auto* segments = new Panel(ThemeColour::controlBackground, 9);
    segments->setEdge(ThemeColour::separator);
    segments->setAccessibleName(QStringLiteral("Timeline scale"));
    auto* segmentRow = bareRow(2, segments);
    segmentRow->setContentsMargins(2, 2, 2, 2);
    scaleGroup_ = new QButtonGroup(this);
    scaleGroup_->setExclusive(true);
    for (CustomTimelineScale scale : allCustomTimelineScales()) {
        auto* button = new ChoiceButton(qs(customScaleTitle(scale)));
        button->setAutoDefault(false);
        button->setFont(themeFont(TextStyle::callout));
        button->setMinimumSize(72, 28);
        button->setFocusPolicy(Qt::StrongFocus);
        scaleGroup_->addButton(button);
        segmentRow->addWidget(button);
        scaleButtons_.push_back(button);
        connect(button, &QPushButton::clicked, this, [this, scale] { chooseScale(scale); });
    }
    // front() needs at least one scale in the list.
    label->setBuddy(scaleButtons_.front());
    layout->addWidget(segments);
    layout->addStretch(1);
    return picker;
}

// The texts and the help message start empty; refresh() fills them in from the effective selection
// and the chosen scale.
QWidget* CustomWindowSheet::makeSelectionCard()
{
    auto* card = new Panel(ThemeColour::thinMaterial, 14);
    auto* layout = bareRow(-1, card);
    layout->setContentsMargins(14, 14, 14, 14);
    auto* texts = new QWidget;
    auto* stack = bareColumn(3, texts);
    selectionTitle_ = new TextLabel({}, TextStyle::headline);
    selectionDetail_ = new TextLabel({}, TextStyle::callout, ThemeColour::secondaryLabel);
    selectionDetail_->setWrapping(true);
    stack->addWidget(selectionTitle_);
    stack->addWidget(selectionDetail_);
    layout->addWidget(texts, 1);
    scaleHelp_ = new ExplanationHelp(QStringLiteral("Timeline scale"), {}, 40);
    layout->addWidget(scaleHelp_, 0, Qt::AlignVCenter);
    return card;
}

// Puts the chart and both panels into the same grid cell, so the panels, added later, lie centred
// over the chart. refresh() shows at most one of them: the progress panel while loading, the
// message panel only when no load is running.
QWidget* CustomWindowSheet::makeTimelineArea()
{
    auto* area = new QWidget;
    area->setFixedHeight(timelineHeight);
    auto* layout = new QGridLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);

    timeline_ = new CustomBatteryTimeline;
    // The chart owns the effect once it is set. It stays disabled, so the chart draws at full
    // strength, until refresh() enables it for the duration of a load.
    auto* dimming = new QGraphicsOpacityEffect(timeline_);
    dimming->setOpacity(loadingOpacity);
    dimming->setEnabled(false);
    timeline_->setGraphicsEffect(dimming);
    connect(timeline_, &CustomBatteryTimeline::selectionChanged, this,
        [this](std::optional<DateRange> selection) { writeSelection(selection); });
    layout->addWidget(timeline_, 0, 0);

    loadingPanel_ = new Panel(ThemeColour::regularMaterial, 12);
    auto* loading = bareRow(10, loadingPanel_);
    loading->setContentsMargins(14, 14, 14, 14);
    auto* progress = new QProgressBar;
    // A range of 0 to 0 makes the bar a busy indicator without a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(60, 6);
    progress->setAccessibleName(QStringLiteral("Preparing battery history\u2026"));
    loading->addWidget(progress, 0, Qt::AlignVCenter);
    loading->addWidget(new TextLabel(QStringLiteral("Preparing battery history\u2026"), TextStyle::callout));
    loadingPanel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(loadingPanel_, 0, 0, Qt::AlignCenter);

    messagePanel_ = new Panel(ThemeColour::regularMaterial, 12);
    auto* message = bareColumn(10, messagePanel_);
    message->setContentsMargins(14, 14, 14, 14);
    messageText_ = new TextLabel({}, TextStyle::callout, ThemeColour::secondaryLabel);
    messageText_->setWrapping(true);
    messageText_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    message->addWidget(messageText_, 0, Qt::AlignHCenter);
    retryButton_ = plainButton(QStringLiteral("Try again"));
    setButtonStyle(retryButton_, ButtonStyle::glass);
    setSymbolIcon(retryButton_, "arrow.clockwise", ThemeColour::label, 14);
    retryButton_->setMinimumHeight(32);
    retryButton_->setAccessibleDescription(
        QStringLiteral("Reopens the private history and prepares the timeline again"));
    connect(retryButton_, &QPushButton::clicked, this, &CustomWindowSheet::retryCustomTimeline);
    message->addWidget(retryButton_, 0, Qt::AlignHCenter);
    // The panel may not grow beyond its size hint, so its width follows the message text, whose
    // width refresh() fixes.
    messagePanel_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    layout->addWidget(messagePanel_, 0, 0, Qt::AlignCenter);
    return area;
}

// Nests the field row inside a block that also holds the caption. refreshFields hides the whole
// block when there is nothing to edit, but disables just the row during a load, which leaves the
// caption as it is.
QWidget* CustomWindowSheet::makeFields()
{
    fieldsBlock_ = new QWidget;
    auto* block = bareColumn(8, fieldsBlock_);

    fields_ = new QWidget;
    auto* layout = bareRow(16, fields_);
    // Takes the member pointer by reference, so each call both creates a field and stores it in
    // startField_ or endField_.
    auto addField = [&](const QString& title, DateTimeField*& field) {
        auto* label = new TextLabel(title, TextStyle::callout);
        field = new DateTimeField;
        // Dates as the sheet's own texts write them; refreshFields follows a change of locale.
        applyDateTimeFieldFormat(*field);
        field->setCalendarPopup(false);
        field->setAccessibleName(title);
        // A redraw passed over a field being typed in lands once the typing ends, taken or not.
        connect(field, &QAbstractSpinBox::editingFinished, this, &CustomWindowSheet::refresh);
        field->setFont(themeFont(TextStyle::body));
        field->setMinimumHeight(28);
        label->setBuddy(field);
        auto* pair = new QWidget;
        auto* pairRow = bareRow(6, pair);
        pairRow->addWidget(label);
        pairRow->addWidget(field);
        layout->addWidget(pair);
    };
    addField(QStringLiteral("Start"), startField_);
    addField(QStringLiteral("End"), endField_);
    layout->addStretch(1);
    // A change counts as an edit only while shownStart_ holds a date that refreshFields placed.
    // Before the first placement, and after the fields were hidden for want of a timeline, there
    // is nothing to edit and the change is ignored. The End field works the same way with
    // shownEnd_.
    connect(startField_, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& edited) {
        if (shownStart_)
            startEdited(edited);
    });
    connect(endField_, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& edited) {
        if (shownEnd_)
            endEdited(edited);
    });
    block->addWidget(fields_);
    auto* caption = new TextLabel(QStringLiteral("Start and End stay at least one minute apart."),
        TextStyle::caption, ThemeColour::secondaryLabel);
    block->addWidget(caption);
    return fieldsBlock_;
}

// presetButtons_ must keep the order of customDurationPresets, because refresh() looks up each
// button's duration by its index.
QWidget* CustomWindowSheet::makeActions()
{
    auto* actions = new QWidget;
    auto* layout = bareRow(-1, actions);
    durationLabel_
        = new TextLabel(QStringLiteral("Duration"), TextStyle::caption, ThemeColour::secondaryLabel);
    layout->addWidget(durationLabel_);
    for (int minutes : customDurationPresets) {
        auto* preset = plainButton(qs(customDurationTitle(minutes)));
        preset->setMinimumSize(40, 40);
        setPlainToolTip(preset, qs(customDurationHelp(minutes)));
        preset->setAccessibleName(qs(customDurationAccessibilityLabel(minutes)));
        preset->setAccessibleDescription(qs(customDurationHelp(minutes)));
        connect(preset, &QPushButton::clicked, this, [this, minutes] { selectDuration(minutes); });
        presetButtons_.push_back(preset);
        layout->addWidget(preset);
    }
    layout->addStretch(1);

    cancelButton_ = plainButton(QStringLiteral("Cancel"));
    applyButton_ = plainButton(QStringLiteral("Apply interval"));
    setButtonStyle(applyButton_, ButtonStyle::prominent);
    // Needed besides plainButton's setAutoDefault(false), which only keeps a button from becoming
    // the default when it gains the focus.
    applyButton_->setDefault(true);
    cancelButton_->setAccessibleDescription(QStringLiteral("Closes without changing the analysis window"));
    applyButton_->setAccessibleDescription(
        QStringLiteral("Shows the selected interval as the custom window"));
    for (QPushButton* button : {cancelButton_, applyButton_}) {
        button->setMinimumHeight(32);
        button->setFont(themeFont(TextStyle::body));
        // Measured after the style and the font are set, since both can change the size hint.
        button->setMinimumWidth(button->sizeHint().width() + 16); // room around the title
        layout->addWidget(button);
    }
    connect(cancelButton_, &QPushButton::clicked, this, &CustomWindowSheet::cancelCustomRange);
    connect(applyButton_, &QPushButton::clicked, this, &CustomWindowSheet::applyCustomRange);
    return actions;
}

// Defined here rather than in the header because turning a Panel pointer into a QWidget pointer
// needs Panel's full definition, which the header only declares forward. The same goes for
// messageOverlay().
QWidget* CustomWindowSheet::loadingOverlay() const
{
    return loadingPanel_;
}

QWidget* CustomWindowSheet::messageOverlay() const
{
    return messagePanel_;
}

// Brings every widget in line with the model and the state. It can run at any time and as often as
// needed: many setters are skipped when nothing changed, and a load starts only for a scale that
// has none yet.
void CustomWindowSheet::refresh()
{
    if (!state_.showsCustomRange && isVisible() && !closing_) {
        // Another view closed the sheet through the shared state.
        closing_ = true;
        // Neither clears the selection nor announces anything, unlike cancelCustomRange: the view
        // that changed the state has already decided both.
        QDialog::done(QDialog::Rejected);
        return;
    }
    // startLoad records the scale in loadScale_, so later redraws during the same load do not
    // start it again. The visibility test matters because loadScale_ is empty while the sheet is
    // hidden and would differ from any scale.
    if (isVisible() && loadScale_ != state_.customScale)
        startLoad();

    const JoulemarksModel::Published& shown = model_.published();
    const std::vector<BatteryTimelineColumn>& columns = shown.customTimeline;
    CustomTimelineScale scale = state_.customScale;
    bool loading = shown.customTimelineLoading;

    for (std::size_t index = 0; index < scaleButtons_.size(); ++index) {
        bool chosen = allCustomTimelineScales()[index] == scale;
        QPushButton* button = scaleButtons_[index];
        // In an exclusive group Qt ignores unchecking the checked button. When the choice moves
        // from the first scale to the third, the first button stays checked until the third is
        // checked, which then releases it.
        button->setChecked(chosen);
        setButtonTinted(button, chosen);
        button->setFont(themeFont(TextStyle::callout, chosen ? Weight::semibold : Weight::regular));
    }
    QString sentence = qs(customScaleSentence(scale));
    scaleCaption_->setTextIfChanged(
        sentence + QStringLiteral(" Drag across columns, or enter exact times below."));
    if (scaleHelp_->message() != sentence)
        scaleHelp_->setExplanation(QStringLiteral("Timeline scale"), sentence);

    // Without an effective selection the card shows its prompt and "Apply interval" is disabled
    // further down.
    auto effective = effectiveCustomSelection(state_.customSelection, columns);
    selectionTitle_->setTextIfChanged(qs(customSelectionTitle(effective)));
    setAccessibleNameIfChanged(selectionTitle_, qs(customSelectionTitle(effective, spokenDuration)));
    selectionDetail_->setTextIfChanged(qs(customSelectionDetail(effective)));

    timeline_->setColumns(columns);
    timeline_->setScale(scale);
    // The chart gets the raw interval, not the effective one the texts above are made from.
    timeline_->setSelection(state_.customSelection);
    // During a load the chart lets mouse events through, so no drag can select on columns about to
    // be replaced.
    timeline_->setAttribute(Qt::WA_TransparentForMouseEvents, loading);
    timeline_->graphicsEffect()->setEnabled(loading);

    loadingPanel_->setVisible(loading);
    messagePanel_->setVisible(!loading && shown.customTimelineMessage.has_value());
    if (shown.customTimelineMessage) {
        messageText_->setTextIfChanged(qs(*shown.customTimelineMessage));
        // As wide as the sentence needs, wrapping only beyond the panel's widest.
        int natural = messageText_->fontMetrics().horizontalAdvance(messageText_->text()) + 2;
        // A sentence that needs 300 pixels gets 302 and stays on one line; one that needs 500 is
        // held to 440 and wraps.
        messageText_->setFixedWidth(std::min(natural, messageMaximumWidth));
    }

    refreshFields(columns, loading);

    auto bounds = timelineBounds(columns);
    durationLabel_->setVisible(bounds.has_value());
    for (std::size_t index = 0; index < presetButtons_.size(); ++index) {
        QPushButton* preset = presetButtons_[index];
        preset->setVisible(bounds.has_value());
        double seconds = customDurationPresets[index] * 60.0;
        // A preset as long as the timeline stays enabled. On a timeline of 30 minutes, 1800 s, the
        // presets for 10, 20 and 30 minutes are enabled and the one for 60, 3600 s, is not. bounds
        // is tested first, as it may be empty here.
        preset->setEnabled(bounds && !loading && !(bounds->upperBound - bounds->lowerBound < seconds));
    }
    applyButton_->setEnabled(effective && !loading);

    // The height follows what is shown: the fields and presets come and go with the timeline.
    // Large text can make a row wider than the sheet is designed: the content then widens.
    QLayout* content = content_->layout();
    // Must come after all texts and visibilities are set, because they decide the layout's minimum
    // width and height. A minimum of 700 leaves the content at 780; a minimum of 820 widens it to
    // 820, and the height is then worked out for that width.
    int width = std::max(sheetWidth, content->totalMinimumSize().width());
    int height = content->hasHeightForWidth() ? content->totalHeightForWidth(width)
                                              : content->totalSizeHint().height();
    if (content_->size() != QSize(width, height))
        content_->setFixedSize(width, height);
    // sizeOnScreen() reads the content's size, so this follows the resizing above.
    QSize size = sizeOnScreen();
    if (size != this->size())
        setFixedSize(size);
}

// With content of 780 by 900, room for 1000 by 600 and scroll bars 15 thick, the height does not
// fit, so the width grows to 795 and the result is 795 by 600. The width test uses the widened
// value: with room for only 790 across, a horizontal bar is allowed for as well.
QSize CustomWindowSheet::sizeOnScreen() const
{
    // The content's size where the screen has room for it; where not, the room, a scroll bar then
    // taking its share of the other way.
    const QSize room = roomOnScreen(this);
    QSize size = content_->size();
    if (size.height() > room.height())
        size.rwidth() += scrollArea_->verticalScrollBar()->sizeHint().width();
    if (size.width() > room.width())
        size.rheight() += scrollArea_->horizontalScrollBar()->sizeHint().height();
    return size.boundedTo(room);
}

// Shows the fields when both have a range to accept, and writes the current bounds into them.
// Neither has one on a timeline shorter than a minute or without columns.
void CustomWindowSheet::refreshFields(const std::vector<BatteryTimelineColumn>& columns, bool loading)
{
    const std::optional<DateRange>& selection = state_.customSelection;
    auto startRange = startDateRange(selection, columns);
    auto endRange = endDateRange(selection, columns);
    bool shows = startRange && endRange;
    fieldsBlock_->setVisible(shows);
    if (!shows) {
        // Forgetting the dates makes the change handlers ignore the hidden fields, and makes the
        // next placement write them afresh.
        shownStart_.reset();
        shownEnd_.reset();
        return;
    }
    fields_->setEnabled(!loading);

    // Only what changed is written, and nothing in a field being typed in, so a time being typed
    // survives a redraw.
    auto place = [](DateTimeField* field, const DateRange& range, Date date, std::optional<Date>& shownDate) {
        if (field->isBeingTyped())
            return;
        // Changing the range can move a field's value, and both calls below can emit
        // dateTimeChanged. Unblocked, that would pass for a user's edit and write the selection
        // from within a redraw.
        QSignalBlocker quiet(field);
        applyDateTimeFieldFormat(*field);
        QDateTime lower = fieldDateTime(range.lowerBound);
        QDateTime upper = fieldDateTime(range.upperBound);
        // The range goes before the date, because a QDateTimeEdit holds its value inside its range
        // and the old range might not admit the new date.
        if (field->minimumDateTime() != lower || field->maximumDateTime() != upper)
            field->setDateTimeRange(lower, upper);
        // The first test catches a date that was reset by an edit or differs by less than the
        // field can hold; the second catches a field whose own value has moved, for example
        // through the range change above.
        if (shownDate != date || field->dateTime() != fieldDateTime(date)) {
            field->setDateTime(fieldDateTime(date));
            shownDate = date;
        }
    };
    // The dates are dereferenced unchecked: they fall back to the outer ends of the ranges, and
    // both ranges are known to exist here.
    place(startField_, *startRange, *startFieldDate(selection, columns), shownStart_);
    place(endField_, *endRange, *endFieldDate(selection, columns), shownEnd_);
}

// Turns an edit into a new raw selection. shownStart_ is cleared before the selection is written,
// so the redraw that follows writes the field again even when the resulting start equals the
// previous one. Without a timeline the selection stays as it was and refresh() restores the
// display.
void CustomWindowSheet::startEdited(const QDateTime& edited)
{
    Date date = shownMinute(edited);
    shownStart_.reset(); // the field shows the clamped result, whatever was typed
    if (auto selection = setCustomStart(date, state_.customSelection, model_.published().customTimeline))
        writeSelection(selection);
    else
        refresh();
}

void CustomWindowSheet::endEdited(const QDateTime& edited)
{
    Date date = shownMinute(edited);
    shownEnd_.reset();
    if (auto selection = setCustomEnd(date, state_.customSelection, model_.published().customTimeline))
        writeSelection(selection);
    else
        refresh();
}

// When the preset does not fit the timeline or there is none, nothing is written and the selection
// stays as it is.
void CustomWindowSheet::selectDuration(int minutes)
{
    if (auto selection
        = selectCustomDuration(minutes, state_.customSelection, model_.published().customTimeline))
        writeSelection(selection);
}

// Starts no load itself. Announcing the new scale leads to refresh(), which sees that it differs
// from loadScale_ and calls startLoad.
void CustomWindowSheet::chooseScale(CustomTimelineScale scale)
{
    if (state_.customScale == scale) {
        refresh(); // keeps the chosen segment checked
        return;
    }
    state_.customScale = scale;
    state_.announce();
}

// Stores the interval as given, without clamping; an empty one clears the selection. Where a valid
// interval is needed, it is computed from this one.
void CustomWindowSheet::writeSelection(std::optional<DateRange> selection)
{
    state_.customSelection = selection;
    state_.announce();
}

// Clears the pending selection, so the next showing starts from the model's published custom
// range. closing_ is set before the dialog hides, so a reject() or refresh() arriving meanwhile
// does not start another cancel, and the announcement comes last, when the state is complete.
void CustomWindowSheet::cancelCustomRange()
{
    state_.customSelection.reset();
    state_.showsCustomRange = false;
    closing_ = true;
    QDialog::done(QDialog::Rejected);
    state_.announce();
}

// Works out the effective selection again and repeats the button's conditions, since the timeline
// may have changed since the last redraw. The model gets the effective bounds: a raw 10:00:00 to
// 10:00:30 is applied as 10:00:00 to 10:01:00 if the timeline reaches that far. Unlike cancelling,
// this keeps the selection in the state.
void CustomWindowSheet::applyCustomRange()
{
    auto effective = effectiveCustomSelection(state_.customSelection, model_.published().customTimeline);
    if (!effective || model_.published().customTimelineLoading)
        return;
    model_.applyCustomRange(effective->lowerBound, effective->upperBound);
    state_.showsCustomRange = false;
    closing_ = true;
    QDialog::done(QDialog::Accepted);
    state_.announce();
}

void CustomWindowSheet::reject()
{
    // Escape, and closing the window by other means, cancel; a sheet already closing just closes.
    if (closing_)
        QDialog::reject();
    else
        cancelCustomRange();
}

// Refreshes the dashboard if the model has a store, otherwise starts collection unless it is
// already running, then loads the timeline and fits the selection to it.
void CustomWindowSheet::retryCustomTimeline()
{
    // Not tied to the sheet: it runs to its end even when the sheet closes meanwhile.
    QPointer<JoulemarksModel> model(&model_);
    QPointer<ContentViewState> state(&state_);
    ModelTask::start([model, state](std::stop_token) -> QCoro::Task<> {
        JoulemarksModel* owner = model.data();
        if (!owner || !state)
            co_return;
        if (owner->hasStore())
            owner->refreshDashboard(0);
        else if (!owner->collectionIsRunning())
            owner->startCollection();
        co_await owner->loadCustomTimeline(state->customScale);
        // The model or the state may have been destroyed while the load was suspended, so both
        // pointers are read again before use.
        owner = model.data();
        ContentViewState* shared = state.data();
        if (!owner || !shared)
            co_return;
        // Read after the load, so a selection changed in the meantime is the one that gets fitted.
        // Without one, the model's published custom range is used.
        DateRange base = shared->customSelection.value_or(owner->published().customRange);
        shared->customSelection = fittedCustomSelection(base, owner->published().customTimeline);
        shared->announce();
    });
}

// Replaces any running load with one for the current scale. The task holds guarded pointers rather
// than this, because it can resume after the sheet is gone.
void CustomWindowSheet::startLoad()
{
    if (loadTask_)
        loadTask_->cancel();
    // Recorded before the task starts, so a refresh() that the load brings about finds the scale
    // already taken care of.
    loadScale_ = state_.customScale;
    QPointer<CustomWindowSheet> sheet(this);
    loadTask_ = ModelTask::start([sheet](std::stop_token token) -> QCoro::Task<> {
        CustomWindowSheet* shown = sheet.data();
        if (!shown || token.stop_requested())
            co_return;
        QPointer<JoulemarksModel> model(&shown->model_);
        CustomTimelineScale scale = shown->state_.customScale;
        // The interval is noted before the load and fitted afterwards, so changing the scale keeps
        // the same stretch of time as far as the new columns cover it.
        DateRange base = shown->state_.customSelection.value_or(shown->model_.published().customRange);
        // When startsCollection is false nothing is loaded, and the selection is fitted to the
        // columns already published.
        if (shown->state_.startsCollection)
            co_await shown->model_.loadCustomTimeline(scale, token);
        // A load for a scale no longer chosen, or of a sheet that closed, leaves the selection alone.
        shown = sheet.data();
        JoulemarksModel* owner = model.data();
        // If the user picks hours and then days before the hours arrive, the load for hours ends
        // here, because the state's scale no longer equals the one it was started with.
        if (!shown || !owner || token.stop_requested() || shown->state_.customScale != scale)
            co_return;
        shown->state_.customSelection = fittedCustomSelection(base, owner->published().customTimeline);
        shown->state_.announce();
    });
}

// Clears closing_ so that a sheet shown again can be cancelled again. startLoad runs before
// refresh(), which then finds loadScale_ set and does not start a second load.
void CustomWindowSheet::showEvent(QShowEvent* event)
{
    closing_ = false;
    QDialog::showEvent(event);
    startLoad();
    refresh();
    // The keyboard starts on the chosen scale rather than on the first help button.
    for (QPushButton* button : scaleButtons_) {
        // Relies on the refresh() above having checked the chosen scale's button.
        if (button->isChecked())
            button->setFocus(Qt::OtherFocusReason);
    }
}

// Runs however the sheet is closed, so the load is cancelled in one place. Resetting loadScale_
// lets the next showing load again, even for the same scale.
void CustomWindowSheet::hideEvent(QHideEvent* event)
{
    if (loadTask_)
        loadTask_->cancel();
    loadTask_.reset();
    loadScale_.reset();
    QDialog::hideEvent(event);
}

// Paints the background for the whole sheet, since the scroll area's viewport and the content are
// set not to fill their own.
void CustomWindowSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), themeColour(ThemeColour::textBackground));
}

} // namespace jm
