/*
 * Builds the diagnosis of one application and keeps it current as new arguments arrive. The
 * constructor creates the sections once, top to bottom, mostly without content, and refresh fills
 * them from arguments_. update swaps in new arguments, passes them to the activity section,
 * decides whether the selected process may stay, and then refreshes. The process selection and the
 * counter setting live here: the table reports changes through callbacks and gets the values back
 * on each refresh. The layout of the current reading depends on both text and width, so it is
 * worked out after a refresh and after a resize.
 */
#include "ui/detail/ApplicationDetail.h"

#include "model/ModelClock.h"
#include "ui/common/AccessibleControls.h"
#include "ui/common/AppIcon.h"
#include "ui/common/BoxLayouts.h"
#include "ui/common/CurrentEnergyLabel.h"
#include "ui/common/DisplayFormatters.h"
#include "ui/common/ExplanationHelp.h"
#include "ui/common/Panel.h"
#include "ui/common/ShareFormatters.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"
#include "ui/detail/AdaptiveGridLayout.h"
#include "ui/detail/AppActivityHistory.h"
#include "ui/detail/ApplicationDetailTexts.h"
#include "ui/detail/DisclosureGroup.h"
#include "ui/detail/DividerLines.h"
#include "ui/detail/EvidenceCell.h"
#include "ui/detail/ProcessEvidenceTable.h"
#include "ui/detail/SleepCheckLabel.h"
#include "ui/detail/WrappedName.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace jm {
namespace {

// The smallest width of a measurement cell; the grid adds columns as room allows. At 600 wide with
// gaps of 12 it fits (600 + 12) / (180 + 12) = 3 columns of 192 each.
constexpr int advancedColumnWidth = 180;
constexpr int iconSize = 48;

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

TextLabel* heading(const QString& title)
{
    auto* label = new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel);
    markAsHeading(label);
    label->setTextStyle(TextStyle::caption, Weight::medium);
    label->setText(title);
    label->setAccessibleName(title);
    return label;
}

TextLabel* wrapping(TextLabel* label)
{
    // Returns the label it was given, so the call can be put around a new expression.
    label->setWrapping(true);
    return label;
}

// Takes the ids in list order, so comparing two results also reports a pure reordering as a
// change.
std::vector<std::string> identityKeys(const std::vector<ProcessSummary>& processes)
{
    std::vector<std::string> keys;
    keys.reserve(processes.size());
    for (const auto& process : processes)
        keys.push_back(process.id());
    return keys;
}

AppActivityHistory::Input activityInput(const ApplicationDetail::Arguments& arguments)
{
    // The values are matched to the fields of Input by position. A field added or moved there must
    // be added or moved here as well. Any details message, whatever its text, counts as
    // unavailable.
    return {arguments.activity, arguments.range, arguments.detailsLoading,
        arguments.detailsMessage.has_value(), arguments.analysisWindow, arguments.initialActivityMetric,
        arguments.initiallyInspectedActivity};
}

// Reuses a fixed set of cells for a varying number of contents. With six cells and two contents,
// the first two are filled and the other four hidden. Contents beyond the number of cells would be
// dropped, so the builders must create enough cells.
void setCells(const std::vector<EvidenceCell*>& cells, const std::vector<EvidenceCell::Content>& contents)
{
    for (std::size_t index = 0; index < cells.size(); ++index) {
        cells[index]->setVisible(index < contents.size());
        if (index < contents.size())
            cells[index]->setContent(contents[index]);
    }
}

} // namespace

// The initial selection and counter setting are read from arguments_, because the parameter has
// already been moved from. Members are initialised in the order of their declaration, so
// arguments_ has to be declared before both.
ApplicationDetail::ApplicationDetail(Arguments arguments, std::shared_ptr<ModelClock> clock, QWidget* parent)
    : QWidget(parent)
    , arguments_(std::move(arguments))
    , clock_(std::move(clock))
    , selectedProcessID_(arguments_.initiallySelectedProcessID)
    , showsFullProcessCounters_(arguments_.initiallyShowsFullProcessCounters)
{
    auto* root = bareColumn(14, this);
    root->addWidget(buildHeader());
    root->addWidget(buildLeadingEvidence());
    root->addWidget(buildRecordedWork());
    root->addWidget(buildDetailsBanner());
    activity_ = new AppActivityHistory(activityInput(arguments_));
    root->addWidget(activity_);
    root->addWidget(buildTime());
    (new DividerLines(this))->add(root);
    root->addWidget(buildCurrentReading());
    root->addWidget(buildModelVersionNote());
    root->addWidget(buildAdvancedMetrics());
    root->addWidget(buildProcessEvidence());
    root->addStretch(1);

    // The initial expansion is applied only here. refresh does not touch it, so groups the user
    // opened or closed stay that way through later updates.
    advanced_->setExpanded(arguments_.initiallyShowsAdvancedMetrics);
    processGroup_->setExpanded(arguments_.initiallyShowsProcessEvidence);
    processTable_->setShowsFullProcessCounters(showsFullProcessCounters_);
    refresh();
}

ApplicationDetail::~ApplicationDetail() = default;

QWidget* ApplicationDetail::nameHeading() const
{
    // Gives the view that is drawn, not the hidden label that carries the same text.
    return nameView_;
}

QWidget* ApplicationDetail::buildHeader()
{
    auto* header = new QWidget;
    auto* layout = bareRow(16, header);
    icon_ = new AppIcon(arguments_.app.bundlePath, iconSize);
    layout->addWidget(icon_, 0, Qt::AlignTop);

    auto* titles = bareColumn(4);
    name_ = new TextLabel({}, TextStyle::title2);
    markAsHeading(name_);
    name_->setTextStyle(TextStyle::title2, Weight::semibold);
    name_->hide(); // holds the text for tests and screen readers; the title below draws it
    // Takes over the label's font, so the label must have its final style by now.
    nameView_ = new WrappedName(name_->font());
    markAsHeading(nameView_);
    titles->addWidget(nameView_);
    titles->addWidget(new TextLabel(
        QStringLiteral("Application diagnosis"), TextStyle::callout, ThemeColour::secondaryLabel));
    titles->addStretch(1);
    // The titles take the spare width, which leaves the share column at the right edge.
    layout->addLayout(titles, 1);

    auto* shareRow = bareRow(2);
    auto* shareColumn = bareColumn(3);
    share_ = new TextLabel({}, TextStyle::largeTitle);
    share_->setFigureStyle(TextStyle::largeTitle, Weight::semibold);
    share_->setAlignment(Qt::AlignRight);
    share_->setAccessibleName(QStringLiteral("Estimated share in the selected window"));
    shareColumn->addWidget(share_, 0, Qt::AlignRight);
    auto* shareCaption = new TextLabel(
        QStringLiteral("Estimated window share"), TextStyle::caption, ThemeColour::secondaryLabel);
    shareColumn->addWidget(shareCaption, 0, Qt::AlignRight);
    confidence_ = new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel);
    shareColumn->addWidget(confidence_, 0, Qt::AlignRight);
    earlierEstimates_ = new TextLabel(
        QStringLiteral("Earlier app estimates"), TextStyle::caption, ThemeColour::secondaryLabel);
    // The same sentence is given as tooltip and as accessible description, so it can also be
    // reached without a pointer. refresh shows this label only when the CPU time is not verified.
    setPlainToolTip(earlierEstimates_, earlierVersionsSentence);
    earlierEstimates_->setAccessibleName(earlierEstimates_->text());
    earlierEstimates_->setAccessibleDescription(earlierVersionsSentence);
    shareColumn->addWidget(earlierEstimates_, 0, Qt::AlignRight);
    shareRow->addLayout(shareColumn);
    shareHelp_ = new ExplanationHelp(QStringLiteral("Estimated share in this window"), {}, 40);
    shareRow->addWidget(shareHelp_, 0, Qt::AlignTop);
    layout->addLayout(shareRow);
    return header;
}

QWidget* ApplicationDetail::buildLeadingEvidence()
{
    auto* card = new Panel(ThemeColour::accent, 12);
    card->setFill(ThemeColour::accent, 0.06);
    auto* layout = bareColumn(5, card);
    layout->setContentsMargins(12, 9, 12, 9);
    auto* titleRow = bareRow(6);
    evidenceSymbol_ = new SymbolView({}, ThemeColour::label, 14);
    titleRow->addWidget(evidenceSymbol_);
    evidenceTitle_ = wrapping(new TextLabel({}, TextStyle::callout));
    evidenceTitle_->setTextStyle(TextStyle::callout, Weight::semibold);
    titleRow->addWidget(evidenceTitle_, 1);
    titleRow->addSpacing(8);
    evidenceHelp_ = new ExplanationHelp(QStringLiteral("Leading evidence"), {}, 40);
    titleRow->addWidget(evidenceHelp_);
    layout->addLayout(titleRow);
    advice_ = wrapping(new TextLabel({}, TextStyle::callout, ThemeColour::secondaryLabel));
    layout->addWidget(advice_);
    return card;
}

QWidget* ApplicationDetail::buildRecordedWork()
{
    auto* section = new QWidget;
    auto* layout = bareColumn(6, section);
    layout->addWidget(heading(QStringLiteral("Recorded in this window")));
    auto* cells = bareRow(12);
    // refresh hides the cells it has no content for, and it sets a tooltip on the first one by
    // index, so at least one must exist.
    for (int index = 0; index < 3; ++index) {
        recordedCells_.push_back(new EvidenceCell);
        cells->addWidget(recordedCells_.back(), 1, Qt::AlignTop);
    }
    recordedHelp_ = new ExplanationHelp(QStringLiteral("Recorded resource work"), {}, 40);
    cells->addWidget(recordedHelp_, 0, Qt::AlignTop);
    layout->addLayout(cells);
    return section;
}

QWidget* ApplicationDetail::buildDetailsBanner()
{
    // Built once and kept in the layout; refresh shows it only while there is a details message.
    banner_ = new Panel(ThemeColour::orange, 10);
    banner_->setFill(ThemeColour::orange, 0.07);
    auto* layout = bareRow(10, banner_);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(new SymbolView("exclamationmark.circle", ThemeColour::orange, 15));
    bannerText_ = wrapping(new TextLabel({}, TextStyle::callout));
    layout->addWidget(bannerText_, 1);
    layout->addSpacing(4);
    retry_ = new QPushButton(QStringLiteral("Retry"));
    retry_->setMinimumHeight(40);
    retry_->setAccessibleName(QStringLiteral("Retry"));
    retry_->setAccessibleDescription(QStringLiteral("Loads this app's activity and process evidence again"));
    setButtonStyle(retry_, ButtonStyle::glass);
    // The callback is looked up at the moment of the click, so one that arrives with update works
    // without a new connection. It may be unset.
    connect(retry_, &QPushButton::clicked, this, [this] {
        if (arguments_.onRetryDetails)
            arguments_.onRetryDetails();
    });
    layout->addWidget(retry_);
    return banner_;
}

QWidget* ApplicationDetail::buildTime()
{
    auto* section = new QWidget;
    auto* layout = bareColumn(6, section);
    auto* headingRow = bareRow(4);
    headingRow->addWidget(heading(QStringLiteral("Time in this window")));
    timeHelp_ = new ExplanationHelp(QStringLiteral("Running, foreground, and activity time"), {}, 40);
    headingRow->addWidget(timeHelp_);
    headingRow->addStretch(1);
    layout->addLayout(headingRow);
    auto* cells = bareRow(12);
    for (int index = 0; index < 3; ++index) {
        timeCells_.push_back(new EvidenceCell);
        cells->addWidget(timeCells_.back(), 1, Qt::AlignTop);
    }
    layout->addLayout(cells);
    coverageCaption_ = wrapping(new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel));
    layout->addWidget(coverageCaption_);
    return section;
}

QWidget* ApplicationDetail::buildCurrentReading()
{
    auto* section = new QWidget;
    // A QBoxLayout held as a member, because arrangeCurrentReading later turns it from a row into
    // a column and back.
    currentLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, section);
    currentLayout_->setContentsMargins(0, 0, 0, 0);
    currentLayout_->setSpacing(16);

    readingBlock_ = new QWidget;
    auto* reading = bareColumn(3, readingBlock_);
    reading->addWidget(new TextLabel(QStringLiteral("Current reading · independent of this window"),
        TextStyle::caption, ThemeColour::secondaryLabel));
    currentEnergy_ = new CurrentEnergyLabel(CurrentEnergyLabel::Form::full, clock_);
    reading->addWidget(currentEnergy_);
    // The reading takes the room the state leaves; its label shortens itself only when it must.
    currentLayout_->addWidget(readingBlock_, 1, Qt::AlignTop);

    stateBlock_ = new QWidget;
    // The state block holds two lines, the live state and the sleep check; the wider one decides
    // how much room the block asks for.
    auto* state = bareColumn(4, stateBlock_);
    auto* liveRow = bareRow(5);
    liveSymbol_ = new SymbolView({}, ThemeColour::label, 14);
    liveRow->addWidget(liveSymbol_);
    liveState_ = wrapping(new TextLabel({}, TextStyle::callout));
    liveState_->setTextStyle(TextStyle::callout, Weight::medium);
    liveRow->addWidget(liveState_, 1);
    state->addLayout(liveRow);
    sleepCheck_ = new SleepCheckLabel(clock_);
    state->addWidget(sleepCheck_);
    currentLayout_->addWidget(stateBlock_, 0, Qt::AlignTop);
    return section;
}

QWidget* ApplicationDetail::buildModelVersionNote()
{
    // Held as a member because the whole note disappears when refresh finds no need for it.
    modelNote_ = new QWidget;
    auto* layout = bareRow(4, modelNote_);
    layout->addWidget(new SymbolView("clock.arrow.circlepath", ThemeColour::secondaryLabel, 12));
    layout->addWidget(new TextLabel(QStringLiteral("Includes earlier calculation versions"),
        TextStyle::caption, ThemeColour::secondaryLabel));
    modelHelp_ = new ExplanationHelp(QStringLiteral("Historical estimates"), {}, 40);
    layout->addWidget(modelHelp_);
    layout->addStretch(1);
    return modelNote_;
}

QWidget* ApplicationDetail::buildAdvancedMetrics()
{
    auto* label = new QWidget;
    auto* labelRow = bareRow(6, label);
    labelRow->setContentsMargins(0, 8, 0, 8);
    labelRow->addWidget(new SymbolView("slider.horizontal.3", ThemeColour::label, 14));
    auto* title = new TextLabel(QStringLiteral("More measurements"), TextStyle::callout);
    title->setTextStyle(TextStyle::callout, Weight::medium);
    labelRow->addWidget(title);
    labelRow->addStretch(1);

    auto* content = new QWidget;
    auto* layout = bareColumn(10, content);
    layout->setContentsMargins(0, 10, 0, 0);
    layout->addWidget(wrapping(new TextLabel(
        QStringLiteral(
            "Enhanced readings come from brief captures. A dash means no positive value was retained: "
            "macOS may have reported zero or omitted the field. Activity between captures can be missed."),
        TextStyle::callout, ThemeColour::secondaryLabel)));
    auto* grid = new QWidget;
    auto* gridLayout = new AdaptiveGridLayout(advancedColumnWidth, 12, grid);
    // The order in the grid is enhanced cells, the placeholder, then standard cells. Hidden ones
    // take no place, so the rest close up. In three columns, six enhanced cells fill two rows and
    // the two standard ones start a third; with no enhanced content, the placeholder and the two
    // standard cells share one row.
    for (int index = 0; index < 6; ++index) {
        enhancedCells_.push_back(new EvidenceCell);
        enhancedCells_.back()->reserveExplanationHeight(true);
        gridLayout->addWidget(enhancedCells_.back());
    }
    noEnhanced_ = wrapping(
        new TextLabel(QStringLiteral("No enhanced measurements were retained for this app in this window."),
            TextStyle::callout, ThemeColour::secondaryLabel));
    gridLayout->addWidget(noEnhanced_);
    for (int index = 0; index < 2; ++index) {
        standardCells_.push_back(new EvidenceCell);
        standardCells_.back()->reserveExplanationHeight(true);
        gridLayout->addWidget(standardCells_.back());
    }
    layout->addWidget(grid);

    advanced_ = new DisclosureGroup(label, content);
    advanced_->header()->setAccessibleName(QStringLiteral("More measurements"));
    return advanced_;
}

QWidget* ApplicationDetail::buildProcessEvidence()
{
    auto* label = new QWidget;
    auto* labelRow = bareRow(8, label);
    labelRow->setContentsMargins(0, 8, 0, 8);
    auto* symbolAndTitle = bareRow(6);
    symbolAndTitle->addWidget(new SymbolView("square.3.layers.3d", ThemeColour::label, 14));
    auto* title = new TextLabel(QStringLiteral("Processes & helpers"), TextStyle::callout);
    title->setTextStyle(TextStyle::callout, Weight::medium);
    symbolAndTitle->addWidget(title);
    labelRow->addLayout(symbolAndTitle);
    processCount_ = new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel);
    processCount_->setFigureStyle(TextStyle::caption);
    labelRow->addWidget(processCount_);
    labelRow->addStretch(1);

    processTable_ = new ProcessEvidenceTable;
    // Like the retry button, this reads the callback when it is needed, so it follows the
    // arguments of the latest update.
    processTable_->onLoadMore = [this] {
        if (arguments_.onLoadMore)
            arguments_.onLoadMore();
    };
    // The table's own choices are stored here. Otherwise the next refreshProcessTable would push
    // the old selection and counter setting back into the table and undo what the user did.
    processTable_->onSelectProcess
        = [this](std::optional<std::string> key) { selectedProcessID_ = std::move(key); };
    processTable_->onShowsFullProcessCountersChanged
        = [this](bool shows) { showsFullProcessCounters_ = shows; };
    processGroup_ = new DisclosureGroup(label, processTable_);
    processGroup_->header()->setAccessibleName(QStringLiteral("Processes & helpers"));
    return processGroup_;
}

void ApplicationDetail::update(Arguments arguments)
{
    // Keeps the old arguments for the comparisons below while the new ones are already in place
    // for everything that reads arguments_.
    Arguments previous = std::exchange(arguments_, std::move(arguments));
    // The key tells applications apart. A new key starts the metric and inspection again from the
    // initial values, while the same key keeps them as far as the new range permits.
    if (arguments_.app.key != previous.app.key)
        activity_->restart(activityInput(arguments_));
    else
        activity_->show(activityInput(arguments_));
    // Has to run before refresh, which hands the selected id to the process table.
    applySelectionRules(previous);
    refresh();
}

void ApplicationDetail::applySelectionRules(const Arguments& previous)
{
    const Arguments& now = arguments_;
    bool rangeChanged = now.range != previous.range;
    // A selection belongs to one application and one window. A moved range ends it for a custom
    // window, and for a session only when the start moved. A session growing from 9:00–10:00 to
    // 9:00–10:05 keeps it, and so does a fixed-length window that moves along with time.
    bool clears = now.app.key != previous.app.key || now.analysisWindow != previous.analysisWindow
        || (rangeChanged && now.analysisWindow == AnalysisWindow::custom)
        || (rangeChanged && now.analysisWindow == AnalysisWindow::session
            && now.range.lowerBound != previous.range.lowerBound);
    if (clears)
        selectedProcessID_.reset();
    // The selection is checked against the list only when no load is running. A list that is empty
    // for the moment during a reload therefore does not cost the user the selection; the check
    // follows once loading ends, even if the ids are the same as before.
    bool loadingEnded = previous.detailsLoading && !now.detailsLoading;
    bool listChanged = !now.detailsLoading && identityKeys(now.processes) != identityKeys(previous.processes);
    if (loadingEnded || listChanged)
        validateSelection();
}

void ApplicationDetail::validateSelection()
{
    // Nothing selected is valid with any list, and the id is read without a further test below.
    if (!selectedProcessID_)
        return;
    // Only the processes handed over so far are searched. If the selected one is not among them
    // the selection is cleared, even when the total count is larger than the list.
    bool listed = std::any_of(arguments_.processes.begin(), arguments_.processes.end(),
        [this](const ProcessSummary& process) { return process.id() == *selectedProcessID_; });
    if (!listed)
        selectedProcessID_.reset();
}

bool ApplicationDetail::showsProcessEvidence() const
{
    // The group itself holds the state, so there is no second flag to keep in step with it.
    return processGroup_->isExpanded();
}

bool ApplicationDetail::showsAdvancedMetrics() const
{
    return advanced_->isExpanded();
}

// Writes the whole state to the widgets and can be called at any time after construction. Many
// setters act only on a change, which keeps repeated calls with equal data cheap.
void ApplicationDetail::refresh()
{
    const AppSummary& app = arguments_.app;
    bool verified = app.hasVerifiedCPUTime();

    // Header.
    icon_->setBundlePath(app.bundlePath);
    QString name = displayedName(app.name);
    name_->setTextIfChanged(name);
    name_->setAccessibleName(name);
    nameView_->setText(name);
    nameView_->setAccessibleName(name);
    setPlainToolTip(nameView_, name);
    QString share = text(formattedPreciseShare(app.attributedShare));
    share_->setTextIfChanged(share);
    // The label and then the value, in the name: the bus carries no text value, and a reader
    // speaks no description of a text it only passes.
    QString spokenShare = QStringLiteral("Estimated share in the selected window, ") + share;
    setAccessibleNameIfChanged(share_, spokenShare);
    confidence_->setTextIfChanged(confidenceText(app));
    // The same flag selects the tooltip of the first recorded cell below, so the label and that
    // tooltip always agree.
    earlierEstimates_->setVisible(!verified);
    shareHelp_->setExplanation(QStringLiteral("Estimated share in this window"), shareExplanation(app));

    // Leading evidence.
    auto evidence = leadingEvidence(app);
    evidenceSymbol_->setSymbol(evidence.symbol);
    evidenceTitle_->setTextIfChanged(evidence.title);
    // The spoken title is optional; without one, a screen reader gets the visible title.
    setAccessibleNameIfChanged(
        evidenceTitle_, evidence.spokenTitle.isEmpty() ? evidence.title : evidence.spokenTitle);
    evidenceHelp_->setExplanation(QStringLiteral("Leading evidence"), leadingEvidenceExplanation(app));
    advice_->setTextIfChanged(text(driverAdvice(app)));

    // Recorded work.
    setCells(recordedCells_, recordedWorkCells(app));
    setPlainToolTip(recordedCells_[0],
        verified ? QStringLiteral("Total processor work across retained standard intervals.")
                 : earlierVersionsSentence);
    recordedHelp_->setExplanation(QStringLiteral("Recorded resource work"), recordedWorkExplanation(app));

    // Details banner.
    banner_->setVisible(arguments_.detailsMessage.has_value());
    // Without a message the text becomes empty, so the hidden banner does not keep an old one in
    // its accessible name.
    bannerText_->setTextIfChanged(text(arguments_.detailsMessage.value_or(std::string())));
    banner_->setAccessibleName(bannerText_->text());
    // Disabled during a load or while more processes are being fetched, so a click cannot ask for
    // a second load on top of it.
    retry_->setEnabled(!arguments_.detailsLoading && !arguments_.isLoadingMore);

    // Time in this window.
    timeHelp_->setExplanation(QStringLiteral("Running, foreground, and activity time"),
        timeExplanation(app, arguments_.windowSeconds),
        timeExplanation(app, arguments_.windowSeconds, spokenDuration));
    setCells(timeCells_, jm::timeCells(app));
    auto caption = jm::coverageCaption(app, arguments_.windowSeconds);
    coverageCaption_->setVisible(caption.has_value());
    coverageCaption_->setTextIfChanged(caption.value_or(QString()));
    // The caption is built a second time with spokenDuration as the formatter, so the accessible
    // name can word durations differently from the visible text.
    setAccessibleNameIfChanged(coverageCaption_,
        jm::coverageCaption(app, arguments_.windowSeconds, spokenDuration).value_or(QString()));

    // Current reading.
    currentEnergy_->setReading(arguments_.current, arguments_.enhancedAvailable);
    auto live = liveStateText(arguments_.liveState);
    liveSymbol_->setSymbol(live.symbol);
    liveState_->setTextIfChanged(live.text);
    sleepCheck_->setEvidence(arguments_.current);
    // Measures the texts set just above, so it has to come after the energy label, the live state
    // and the sleep check have been updated.
    arrangeCurrentReading();

    // Model versions.
    modelNote_->setVisible(showsModelVersionNote(app));
    modelHelp_->setExplanation(QStringLiteral("Historical estimates"), modelVersionExplanation(app));

    // More measurements.
    auto enhanced = enhancedMeasurementCells(app);
    setCells(enhancedCells_, enhanced);
    // The placeholder and the enhanced cells exclude each other: an empty list hides all six cells
    // and shows the sentence in their place.
    noEnhanced_->setVisible(enhanced.empty());
    setCells(standardCells_, standardMeasurementCells(app));

    // Processes & helpers.
    // Before the first page arrives, and when it could not be loaded, the count is not known: no
    // figure rather than a 0 that was never counted.
    bool countKnown = !arguments_.processes.empty()
        || (!arguments_.detailsLoading && !arguments_.detailsMessage.has_value());
    // With no processes, the count is hidden while loading or when there is a message, and 0 is
    // shown only after a load that ended without one. Once processes are listed the count stays
    // visible, even during a reload.
    processCount_->setVisible(countKnown);
    if (countKnown)
        processCount_->setTextIfChanged(text(integerText(arguments_.totalProcessCount)));
    refreshProcessTable();
}

void ApplicationDetail::refreshProcessTable()
{
    // The braces fill the table's input by position: rows, total, loading, loading more, failed.
    // The table gets its rows first, and the selection and counter setting after them.
    processTable_->show({arguments_.processes, arguments_.totalProcessCount, arguments_.detailsLoading,
        arguments_.isLoadingMore, arguments_.detailsMessage.has_value()});
    processTable_->setSelectedProcessID(selectedProcessID_);
    processTable_->setShowsFullProcessCounters(showsFullProcessCounters_);
}

// Side by side while the reading and the state both fit on one line each, else one above the other.
void ApplicationDetail::arrangeCurrentReading()
{
    // Matches the live row built above: a symbol of 14 and a spacing of 5. A change there has to
    // be repeated here.
    constexpr int symbolAndGap = 19;
    constexpr int helpWidth = 44;
    QFontMetrics reading(themeFont(TextStyle::callout, Weight::semibold));
    int readingWidth = reading.horizontalAdvance(text(currentEnergy_->texts().fullText)) + helpWidth;
    // The block must hold both lines, so the wider one counts. The symbol is added only to the
    // live state, as the sleep check has none.
    int stateWidth = std::max(liveState_->fontMetrics().horizontalAdvance(liveState_->text()) + symbolAndGap,
        sleepCheck_->fontMetrics().horizontalAdvance(sleepCheck_->text()));
    // All parts must fit unwrapped. With a reading of 344, help included, and a state of 150, the
    // sum is 344 + 12 + 16 + 150 + 2 = 524: at 524 they stand side by side, at 523 one above the
    // other.
    bool sideBySide = width() >= readingWidth + 12 + 16 + stateWidth + 2;
    // Set before the early return, because new texts can change the width needed while the
    // direction stays the same. Without a minimum the wrapping state label could be squeezed onto
    // several lines; when stacked, 0 lets the block shrink with the window.
    stateBlock_->setMinimumWidth(sideBySide ? stateWidth + 2 : 0);
    auto direction = sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (currentLayout_->direction() == direction)
        return;
    currentLayout_->setDirection(direction);
    // The 28 between the blocks equals the 12 + 16 counted in the width sum above.
    currentLayout_->setSpacing(sideBySide ? 28 : 9);
}

void ApplicationDetail::resizeEvent(QResizeEvent* event)
{
    // A new width can change whether both blocks fit on one line, though no text has changed.
    QWidget::resizeEvent(event);
    arrangeCurrentReading();
}

} // namespace jm
