/*
 * Joins the list, its section and the shared view state into one widget, with `render` as the one
 * path by which new data reaches the screen. A new input, a typed search, another sort order, a
 * change of the shared state or an expired reading each update a value first and then render.
 * Selection runs the other way: clicks and keys only call `selectApp`, and the highlight follows
 * when an input arrives with the new `selectedAppKey`. The ranking kept in `ranked_` also serves
 * keyboard moves and the jump to the first match, so those follow the order last rendered.
 */
#include "ui/main/SidebarView.h"

#include "base/LocaleSearch.h"
#include "ui/common/AccessibleControls.h"
#include "ui/common/ContentUnavailableView.h"
#include "ui/common/CurrentEnergyLabel.h"
#include "ui/common/ExplanationHelp.h"
#include "ui/common/SeparatorLine.h"
#include "ui/common/TextLabel.h"
#include "ui/common/Theme.h"
#include "ui/main/SidebarAccessible.h"
#include "ui/main/SidebarList.h"
#include "ui/main/SidebarListModel.h"
#include "ui/main/SidebarSection.h"
#include "ui/main/StatusPill.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace jm {
namespace {

constexpr int systemRow = SidebarListModel::systemRow;
constexpr int sectionRow = SidebarListModel::sectionRow;

} // namespace

SidebarView::SidebarView(ContentViewState& state, std::shared_ptr<ModelClock> clock, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , clock_(std::move(clock))
{
    // Done before the list is built, so that the factory is in place by the time a screen reader
    // asks about its widgets.
    installSidebarAccessibleFactory();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(buildHeader());
    column->addWidget(new SeparatorLine(this));
    column->addWidget(buildList(), 1);
    // The section widget is tied to the index of row 1. That holds for good, because the model
    // only removes, inserts and reorders rows from `firstAppRow` on.
    list_->setIndexWidget(model_->index(sectionRow), section_);

    // A reading can grow too old without any new input. The callback then moves only the uptime on
    // and renders, so the same evidence is ranked and drawn at its new age.
    expiry_ = new ReadingExpiry(
        clock_,
        [this] {
            input_.uptime = clock_->uptime();
            render();
        },
        this);

    connectControls();

    // `setText` does not emit `textEdited`, so filling the field from the state does not count as
    // typing and starts no search.
    section_->search->setText(qs(state_.appSearch));
    render();
}

SidebarView::~SidebarView() = default;

QWidget* SidebarView::buildHeader()
{
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(18, 17, 18, 17);
    auto* title = new TextLabel(QStringLiteral("Energy use"), TextStyle::title3, ThemeColour::label, header);
    title->setTextStyle(TextStyle::title3, Weight::semibold);
    title->setAccessibleName(QStringLiteral("Energy use"));
    pill_ = new StatusPill(header);
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    headerRow->addWidget(pill_);
    return header;
}

SidebarList* SidebarView::buildList()
{
    list_ = new SidebarList(this);
    // The list is the model's parent and so owns it; the delegate below keeps a reference to the
    // same model.
    model_ = new SidebarListModel(list_);
    list_->setModel(model_);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setResizeMode(QListView::Adjust);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setAutoFillBackground(false);
    list_->viewport()->setAutoFillBackground(false);
    list_->setMouseTracking(true);
    list_->setAccessibleName(QStringLiteral("Applications ranked by estimated impact"));
    section_ = new SidebarSection(list_->viewport());
    // The delegate asks for the section's height through this callback, so row 1 is given the
    // height its widget needs at the list's width.
    list_->setItemDelegate(new SidebarDelegate(
        *model_, [this](int width) { return section_->heightFor(width); }, list_));
    return list_;
}

void SidebarView::connectControls()
{
    list_->onMove = [this](MoveDirection direction, int steps) { moveSelection(direction, steps); };
    list_->onActivate = [this](int row) { activateRow(row); };
    // Escape in the list ends a search as it does in the field, and takes the keyboard back there.
    list_->onEscape = [this] {
        // False reports that there was no search to end.
        if (state_.appSearch.empty())
            return false;
        // The keyboard first, so that a screen reader reads the field it lands on before the field
        // empties.
        focusSearch();
        // `clear` emits no `textEdited` either, so `searchEdited` has to be called by hand or the
        // state would keep the old search.
        section_->search->clear();
        searchEdited({});
        return true;
    };
    connect(list_, &QAbstractItemView::clicked, this,
        [this](const QModelIndex& index) { activateRow(index.row()); });

    connect(
        section_->search, &QLineEdit::textEdited, this, [this](const QString& text) { searchEdited(text); });
    connect(section_->search, &QLineEdit::returnPressed, this, [this] { goToFirstMatch(); });
    section_->search->installEventFilter(this);
    connect(section_->clear, &QToolButton::clicked, this, [this] {
        section_->search->clear();
        searchEdited({});
    });
    connect(section_->windowOrder, &QAction::triggered, this, [this] { setOrder("Window"); });
    connect(section_->nowOrder, &QAction::triggered, this, [this] { setOrder("Now"); });
    connect(section_->refresh, &QAction::triggered, this, [this] {
        // The callbacks are optional; without one the action does nothing.
        if (refreshCurrentImpact)
            refreshCurrentImpact();
    });
    connect(&state_, &ContentViewState::changed, this, [this] { syncFromState(); });
    connect(&state_, &ContentViewState::findRequested, this, [this] { focusSearch(); });
    // A new theme can change the fonts, so the delegate's remembered row height has to go before
    // the repaint. The cast holds because `buildList` installs a `SidebarDelegate`.
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        static_cast<SidebarDelegate*>(list_->itemDelegate())->forgetRowHeight();
        list_->viewport()->update();
    });
}

QListView* SidebarView::list() const
{
    return list_;
}
QWidget* SidebarView::sectionWidget() const
{
    return section_;
}
QLineEdit* SidebarView::searchField() const
{
    return section_->search;
}
QToolButton* SidebarView::clearSearchButton() const
{
    return section_->clear;
}
QToolButton* SidebarView::sortButton() const
{
    return section_->sort;
}
QAction* SidebarView::nowOrderAction() const
{
    return section_->nowOrder;
}
QAction* SidebarView::refreshAction() const
{
    return section_->refresh;
}

ContentUnavailableView* SidebarView::unavailableView() const
{
    return section_->unavailable;
}
QWidget* SidebarView::failureNote() const
{
    return section_->failure;
}

void SidebarView::show(Input input)
{
    // `ranked_` still points into the dashboard replaced here, so `render` must follow at once to
    // rebuild it.
    input_ = std::move(input);
    render();
}

void SidebarView::focusSearch()
{
    // The search field sits in row 1 and scrolls away with the rows, so the list returns to the
    // top before the field takes the keyboard.
    list_->scrollToTop();
    section_->search->setFocus(Qt::ShortcutFocusReason);
    section_->search->selectAll();
}

std::optional<int> SidebarView::rowOf(const SidebarItem& item) const
{
    if (item.isSystem())
        return systemRow;
    // Empty when the application is not among the rows, for instance because the search filters it
    // out.
    return model_->rowOfKey(*item.appKey);
}

// The order of steps matters: ranking comes first, since both the rows and the section's count use
// it; the section is filled before its height is measured; and the model is updated before the
// selection looks up rows by key.
void SidebarView::render()
{
    const Input& in = input_;
    bool failed = in.dashboardMessage.has_value();
    bool ready = in.enhancedStatus.kind() == EnhancedTelemetryStatus::Kind::ready;
    // While the window failed to load no application rows are shown.
    ranked_ = failed ? std::vector<const AppSummary*> {}
                     : rankedApps(in.dashboard.apps, state_.appSearch, state_.rankingOrder,
                         in.currentEvidence, ready, in.uptime);

    // Filled by `rankingRows` with pointers into `input_.currentEvidence`, for the expiry watch at
    // the end.
    std::vector<const AppCurrentEvidence*> shownReadings;
    std::vector<AppRankingRow> rows = rankingRows(ready, shownReadings);
    SystemEnergyValues values = systemEnergyValues(in.dashboard, failed);
    // No selected application means that System Energy is the chosen row.
    SystemEnergyRow system {values.battery, values.power, values.powerScope, !in.selectedAppKey};

    pill_->setState(in.collectionState);
    renderSection(failed, ready);

    static_cast<SidebarDelegate*>(list_->itemDelegate())->forgetRowHeight();
    // Measured after `renderSection`, because hiding or showing a part changes the result. It is
    // compared with the widget's present height to see whether the row must grow or shrink.
    int sectionHeight = section_->heightFor(list_->viewport()->width());
    bool sectionResized = sectionHeight != section_->height();
    // Both values are read before `update` overwrites them, so that the comparison further down
    // can tell whether the row's state flipped.
    bool systemWas = model_->systemEnabled();
    bool systemChosenWas = model_->isChosen(systemRow);
    bool rowsResized = model_->update(std::move(system), !failed, std::move(rows), in.uptime);
    // A relayout is limited to renders where a height may have changed; other refreshes only
    // redraw rows.
    if (sectionResized || rowsResized)
        list_->relayout();

    // `shownSelection_` is an optional around an optional: empty outside means nothing was
    // rendered yet, empty inside means System Energy. On the first render the selection counts as
    // changed, but `has_value` is false, so the list does not scroll.
    bool selectionChanged = !shownSelection_ || *shownSelection_ != in.selectedAppKey;
    applySelection(selectionChanged && shownSelection_.has_value());
    shownSelection_ = in.selectedAppKey;
    if (systemWas != model_->systemEnabled() || systemChosenWas != model_->isChosen(systemRow))
        announceSidebarRowState(list_, systemRow);
    // Set anew on each render, so the watch follows the readings now shown and not those of an
    // earlier input.
    expiry_->watch(shownReadings, ready);
}

std::vector<AppRankingRow> SidebarView::rankingRows(
    bool ready, std::vector<const AppCurrentEvidence*>& shownReadings) const
{
    const Input& in = input_;
    std::vector<AppRankingRow> rows;
    rows.reserve(ranked_.size());
    for (const auto* app : ranked_) {
        AppRankingRow row;
        // The row takes a copy of the application, so the model does not depend on `input_`
        // staying the same.
        row.app = *app;
        if (auto found = in.currentEvidence.find(app->key); found != in.currentEvidence.end()) {
            row.current = found->second;
            // Only listed applications are collected; a reading hidden by the search causes no
            // render when it expires. The address stays valid while the map in `input_` is
            // unchanged.
            shownReadings.push_back(&found->second);
        }
        auto live = in.liveStates.find(app->key);
        // An application without an entry is shown as unknown, not as stopped.
        row.liveState = live == in.liveStates.end() ? AppLiveState::unknown : live->second;
        row.enhancedAvailable = ready;
        // Comparing an empty optional with a string gives false, so no application row is marked
        // while System Energy is chosen.
        row.isSelected = in.selectedAppKey == app->key;
        rows.push_back(std::move(row));
    }
    return rows;
}

void SidebarView::renderSection(bool failed, bool ready)
{
    const Input& in = input_;
    const auto& apps = in.dashboard.apps;
    // Judged on the whole window and not on the search result, so typing does not change the
    // title.
    bool earlier = hasEarlierAppEstimates(apps, failed);
    section_->title->setTextIfChanged(
        earlier ? QStringLiteral("Earlier app estimates") : QStringLiteral("Apps · estimated impact"));
    section_->title->setAccessibleName(section_->title->text());
    section_->earlierHelp->setVisible(earlier);
    section_->count->setTextIfChanged(
        qs(sectionCountText(failed, state_.appSearch, ranked_.size(), apps.size())));
    // Tests `apps` and not `ranked_`: a search without matches must keep its field, or it could
    // not be edited or cleared.
    bool showsControls = !failed && !apps.empty();
    section_->controls->setVisible(showsControls);
    section_->clear->setVisible(!state_.appSearch.empty());
    section_->setSortWord(state_.rankingOrder);
    section_->windowOrder->setChecked(state_.rankingOrder != "Now");
    section_->nowOrder->setChecked(state_.rankingOrder == "Now");
    section_->nowOrder->setEnabled(ready);
    // Stays disabled while a refresh is under way, so a second one cannot be started from this
    // menu.
    section_->refresh->setEnabled(ready && !in.refreshingCurrentImpact);
    // Looks at all applications of the window, so a search that hides the ones with scores does
    // not bring up the note.
    section_->note->setVisible(showsControls && state_.rankingOrder == "Now"
        && !hasRecentNowScores(apps, in.currentEvidence, ready, in.uptime));
    section_->failure->setVisible(failed);
    // This and `emptyWindow` exclude each other, since one needs applications and the other needs
    // none. After a failed load both are false and the failure text shows instead.
    bool noResults = !failed && !apps.empty() && ranked_.empty();
    bool emptyWindow = !failed && apps.empty();
    if (noResults) {
        section_->unavailable->setContent(QStringLiteral("No Results for \u201c")
                + qs(trimmedSearch(state_.appSearch)) + QStringLiteral("\u201d"),
            QStringLiteral("Check the spelling or try a new search."), "magnifyingglass");
        section_->unavailable->setMinimumHeight(180);
    } else if (emptyWindow) {
        // Tells a window that was sampled but had no applications from one with no samples at all;
        // the two get different advice.
        bool observed = in.dashboard.sampleCount != 0;
        section_->unavailable->setContent(observed ? QStringLiteral("No app activity detected")
                                                   : QStringLiteral("No observations in this window"),
            observed
                ? QStringLiteral("No application evidence was available in the observed part of this window.")
                : QStringLiteral(
                    "Keep Joulemarks open to collect this period, or choose a longer window to see "
                    "retained history."),
            "waveform.path.ecg");
        section_->unavailable->setMinimumHeight(240);
    }
    // When neither case applies the view is only hidden. Its old content stays, and is replaced
    // before it shows again.
    section_->unavailable->setVisible(noResults || emptyWindow);
}

void SidebarView::applySelection(bool scroll)
{
    // System Energy always has a row, while an application may be missing from the list.
    auto row
        = input_.selectedAppKey ? model_->rowOfKey(*input_.selectedAppKey) : std::optional<int>(systemRow);
    auto* selection = list_->selectionModel();
    if (!row) {
        // The chosen application is not listed, so nothing is highlighted. `clearSelection` leaves
        // the current index alone, so the keyboard keeps its place.
        selection->clearSelection();
        return;
    }
    QModelIndex index = model_->index(*row);
    // A row that is already selected is left as it is, so a plain refresh sends no selection
    // signals.
    if (!selection->isSelected(index))
        selection->select(index, QItemSelectionModel::ClearAndSelect);
    // The keyboard follows a selection made elsewhere; a quiet refresh leaves it where it is.
    if ((scroll || !selection->currentIndex().isValid()) && selection->currentIndex() != index)
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    if (scroll)
        list_->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void SidebarView::moveSelection(MoveDirection direction, int steps)
{
    // While the search field has the keyboard, moves reported by the list must not change the
    // selection.
    if (section_->search->hasFocus())
        return;
    std::optional<SidebarItem> focused;
    QModelIndex current = list_->currentIndex();
    // The current row counts as the starting point only while the list has focus; otherwise the
    // move starts from the selection. The section row matches neither case and leaves `focused`
    // empty.
    if (list_->hasFocus() && current.isValid()) {
        if (current.row() == systemRow)
            focused = SidebarItem::system();
        else if (const auto* app = model_->appAt(current.row()))
            focused = SidebarItem::application(app->app.key);
    }
    SidebarItem target = moveTarget(direction, focused, input_.selectedAppKey, ranked_);
    // The first step is already taken above, so `steps` = 3 runs this loop twice. Each step starts
    // from the last target, and steps beyond either end stay there.
    for (int step = 1; step < steps; ++step)
        target = moveTarget(direction, target, input_.selectedAppKey, ranked_);
    if (auto row = rowOf(target)) {
        QModelIndex index = model_->index(*row);
        // NoUpdate moves only the keyboard position. The highlight follows when `selectApp` leads
        // to a new input.
        if (focused)
            list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        list_->scrollTo(index, QAbstractItemView::PositionAtCenter);
    }
    // For System Energy `appKey` is empty, which is how the callback is told that no application
    // is selected.
    if (selectApp)
        selectApp(target.appKey);
}

void SidebarView::activateRow(int row)
{
    // A disabled System Energy row ignores activation. The section row matches neither branch, so
    // a click on it selects nothing.
    if (row == systemRow) {
        if (model_->systemEnabled() && selectApp)
            selectApp(std::nullopt);
    } else if (const auto* app = model_->appAt(row)) {
        if (selectApp)
            selectApp(app->app.key);
    }
}

bool SidebarView::goToFirstMatch()
{
    // The list as of now: the search may have changed since the last render.
    render();
    if (ranked_.empty())
        return false;
    // Copied because `selectApp` may bring in a new input, and `ranked_` points into the old one.
    // The key also stays usable if a focus change causes a render.
    std::string key = ranked_.front()->key;
    list_->setFocus(Qt::OtherFocusReason);
    if (auto row = model_->rowOfKey(key)) {
        QModelIndex index = model_->index(*row);
        // Places the keyboard on the match without selecting it; choosing it is left to
        // `selectApp`.
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        list_->scrollTo(index, QAbstractItemView::PositionAtCenter);
    }
    if (selectApp)
        selectApp(key);
    return true;
}

void SidebarView::searchEdited(const QString& text)
{
    std::string typed = text.toStdString();
    // Text equal to the state's causes no second render and no announcement.
    if (typed == state_.appSearch)
        return;
    // `render` reads the search from the state, so it is stored first. The old count is kept to
    // tell afterwards whether the number shown has changed.
    state_.appSearch = std::move(typed);
    QString before = section_->count->text();
    render();
    announce();
    // The count ("1 of 20") changes away from the field being typed in; the reader hears it.
    if (section_->search->hasFocus() && section_->count->text() != before && !ranked_.empty())
        announceToReader(this, section_->count->text());
}

void SidebarView::setOrder(const std::string& order)
{
    // Choosing the present order again refreshes this view, including the check marks, but tells
    // the others nothing.
    if (state_.rankingOrder == order) {
        render();
        return;
    }
    state_.rankingOrder = order;
    render();
    announce();
}

void SidebarView::announce()
{
    // This view is already up to date; the others hear of the change.
    announcing_ = true;
    // This view listens to the state as well. The flag makes `syncFromState` return at once if the
    // news comes back here, which avoids a second render.
    state_.announce();
    announcing_ = false;
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event)
{
    // Focus events are only observed: they go on to the end of the filter, so the field still
    // handles them itself.
    if (watched == section_->search
        && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        section_->showFieldFocus(event->type() == QEvent::FocusIn);
        // The locale's collation data loads on its first use; let that be now rather than the
        // first keystroke.
        if (event->type() == QEvent::FocusIn)
            prepareLocalizedSearch();
    }
    if (watched == section_->search && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Down && key->modifiers() == Qt::NoModifier)
            return !ranked_.empty() && goToFirstMatch();
        // With no search text Escape is not consumed here and passes on. Otherwise it ends the
        // search, and the keyboard stays in the field.
        if (key->key() == Qt::Key_Escape && !state_.appSearch.empty()) {
            section_->search->clear();
            searchEdited({});
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SidebarView::syncFromState()
{
    if (announcing_)
        return;
    QString typed = qs(state_.appSearch);
    // Setting the text would move the caret to the end and drop the undo history, so it is done
    // only when the state really differs.
    if (section_->search->text() != typed)
        section_->search->setText(typed);
    render();
}

} // namespace jm
