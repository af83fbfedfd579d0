#include "ui/main/SidebarView.h"

#include "base/LocaleSearch.h"
#include "ui/common/AppIcon.h"
#include "ui/common/ContentUnavailableView.h"
#include "ui/common/CurrentEnergyLabel.h"
#include "ui/common/ExplanationHelp.h"
#include "ui/common/Panel.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"
#include "ui/common/Theme.h"
#include "ui/main/AppRankingRow.h"
#include "ui/main/StatusPill.h"
#include "ui/main/SystemEnergyRow.h"

#include <QAbstractListModel>
#include <QAccessibleWidget>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <unordered_map>
#include <unordered_set>

namespace jm {
namespace {

constexpr int listPadding = 10;
constexpr int rowSpacing = 7;
constexpr int systemRow = 0;
constexpr int sectionRow = 1;
constexpr int firstAppRow = 2;

constexpr const char* earlierEstimatesMessage
    = "Earlier app estimates keep their recorded shares and confidence levels. Their standard CPU timings "
      "cannot be verified. Standard CPU time and trends for an app need all of its readings in this window "
      "to "
      "come from this update or later. Enhanced readings keep their own availability.";

bool increasedContrast()
{
    return Theme::instance().increasedContrast();
}

// The search field draws only its text and caret: the capsule around it is its face, and shows its
// focus.
class CapsuleFieldStyle : public QProxyStyle {
public:
    CapsuleFieldStyle() = default; // over the application's style, whatever it is at the time

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget) const override
    {
        if (element == PE_PanelLineEdit || element == PE_FrameLineEdit)
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

// A hairline across the column.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), themeColour(ThemeColour::separator));
    }
};

} // namespace

// The list's rows: System Energy, the section (header, controls and notes, shown by a widget of its
// own), then the applications. Rows are updated in place by key, so a refresh keeps the view's
// selection, focus and scroll position.
class SidebarListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : firstAppRow + int(apps_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        int row = index.row();
        if (role == Qt::AccessibleTextRole) {
            if (row == systemRow)
                return qs(system_.accessibilityText());
            if (const auto* app = appAt(row))
                return qs(app->accessibilityText(now_));
        } else if (role == Qt::AccessibleDescriptionRole) {
            if (row == systemRow)
                return QStringLiteral("Shows whole-Mac battery, power, forecast, and evidence");
            if (appAt(row))
                return QStringLiteral("Shows this application's process evidence");
        } else if (role == Qt::DisplayRole) {
            // What type-ahead and accessibility fall back on: the row's name.
            if (row == systemRow)
                return QStringLiteral("System Energy");
            if (const auto* app = appAt(row))
                return qs(app->app.name);
        }
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        int row = index.row();
        if (row == systemRow)
            return systemEnabled_ ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsSelectable;
        if (row == sectionRow)
            return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }

    const SystemEnergyRow& system() const { return system_; }
    const AppRankingRow* appAt(int row) const
    {
        int index = row - firstAppRow;
        return index >= 0 && index < int(apps_.size()) ? &apps_[std::size_t(index)] : nullptr;
    }
    double now() const { return now_; }
    bool systemEnabled() const { return systemEnabled_; }

    std::optional<int> rowOfKey(const std::string& key) const
    {
        auto found = rowByKey_.find(key);
        if (found == rowByKey_.end())
            return std::nullopt;
        return found->second;
    }

    // Brings the rows to `apps` in this order: rows that left are removed, new ones inserted, a new
    // order is a layout change that carries persistent indexes (selection, focus) along, and only
    // the rows whose contents changed are told so, so that the list redraws those alone. A row with
    // a current reading counts as changed when the uptime it is judged at moved. Returns whether any
    // row's height may have changed.
    bool update(SystemEnergyRow system, bool systemEnabled, std::vector<AppRankingRow> apps, double now)
    {
        bool systemHeightChanged = system.powerScope != system_.powerScope;
        bool systemChanged = system != system_ || systemEnabled != systemEnabled_;
        system_ = std::move(system);
        systemEnabled_ = systemEnabled;
        bool nowChanged = now != now_;
        now_ = now;
        bool membershipChanged = removeLeaving(apps);
        membershipChanged = insertArriving(apps) || membershipChanged;
        if (systemChanged)
            emit dataChanged(index(systemRow), index(systemRow));
        if (!reorder(apps))
            emitChangedRows(std::move(apps), nowChanged);
        return systemHeightChanged || membershipChanged;
    }

private:
    void reindex()
    {
        rowByKey_.clear();
        for (std::size_t index = 0; index < apps_.size(); ++index)
            rowByKey_.emplace(apps_[index].app.key, firstAppRow + int(index));
    }

    bool removeLeaving(const std::vector<AppRankingRow>& next)
    {
        std::unordered_set<std::string> staying;
        for (const auto& row : next)
            staying.insert(row.app.key);
        bool removed = false;
        // From the end, one contiguous run at a time.
        int index = int(apps_.size()) - 1;
        while (index >= 0) {
            if (staying.count(apps_[std::size_t(index)].app.key)) {
                --index;
                continue;
            }
            int last = index;
            while (index >= 0 && !staying.count(apps_[std::size_t(index)].app.key))
                --index;
            int first = index + 1;
            beginRemoveRows({}, firstAppRow + first, firstAppRow + last);
            apps_.erase(apps_.begin() + first, apps_.begin() + last + 1);
            endRemoveRows();
            removed = true;
        }
        if (removed)
            reindex();
        return removed;
    }

    bool insertArriving(const std::vector<AppRankingRow>& next)
    {
        std::vector<AppRankingRow> arriving;
        for (const auto& row : next)
            if (!rowByKey_.count(row.app.key))
                arriving.push_back(row);
        if (arriving.empty())
            return false;
        int first = rowCount();
        beginInsertRows({}, first, first + int(arriving.size()) - 1);
        for (auto& row : arriving)
            apps_.push_back(std::move(row));
        endInsertRows();
        reindex();
        return true;
    }

    // Takes the new order of the same rows, when it differs, as one layout change that redraws
    // the whole list; false when the order stayed.
    bool reorder(std::vector<AppRankingRow>& next)
    {
        bool sameOrder = next.size() == apps_.size();
        for (std::size_t index = 0; sameOrder && index < next.size(); ++index)
            sameOrder = next[index].app.key == apps_[index].app.key;
        if (sameOrder)
            return false;
        emit layoutAboutToBeChanged();
        QModelIndexList before = persistentIndexList();
        std::vector<std::string> keys;
        keys.reserve(before.size());
        for (const auto& index : before) {
            const auto* row = appAt(index.row());
            keys.push_back(row ? row->app.key : std::string());
        }
        apps_ = std::move(next);
        reindex();
        QModelIndexList after;
        after.reserve(before.size());
        for (qsizetype i = 0; i < before.size(); ++i) {
            if (before[i].row() < firstAppRow)
                after.push_back(before[i]);
            else
                after.push_back(index(rowByKey_.at(keys[std::size_t(i)])));
        }
        changePersistentIndexList(before, after);
        emit layoutChanged();
        // Screen readers hear of the rows' new contents too.
        emit dataChanged(index(firstAppRow), index(rowCount() - 1));
        return true;
    }

    // Takes the rows, in the order shown, and then tells of each run of rows that changed.
    void emitChangedRows(std::vector<AppRankingRow> next, bool nowChanged)
    {
        std::vector<std::pair<int, int>> runs; // first and last row
        for (std::size_t at = 0; at < next.size(); ++at) {
            if (!(nowChanged && next[at].current) && next[at] == apps_[at])
                continue;
            int row = firstAppRow + int(at);
            if (!runs.empty() && runs.back().second == row - 1)
                runs.back().second = row;
            else
                runs.emplace_back(row, row);
        }
        apps_ = std::move(next);
        for (auto [first, last] : runs)
            emit dataChanged(index(first), index(last));
    }

    SystemEnergyRow system_;
    bool systemEnabled_ = true;
    std::vector<AppRankingRow> apps_;
    std::unordered_map<std::string, int> rowByKey_;
    double now_ = 0;
};

// Draws the rows and gives each part of a row its own tooltip.
class SidebarDelegate : public QStyledItemDelegate {
public:
    SidebarDelegate(SidebarListModel& model, std::function<int(int)> sectionHeight, QObject* parent)
        : QStyledItemDelegate(parent)
        , model_(model)
        , sectionHeight_(std::move(sectionHeight))
    { }

    // The row's own rectangle inside the item: the list's padding at the sides and the spacing
    // below it (and the padding above the first).
    static QRect rowRect(const QRect& item, int row)
    {
        return item.adjusted(listPadding, row == systemRow ? listPadding : 0, -listPadding, -rowSpacing);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        int row = index.row();
        QRect rect = rowRect(option.rect, row);
        bool focused = (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Active);
        if (row == systemRow) {
            SystemEnergyRow system = model_.system();
            painter->save();
            if (!model_.systemEnabled())
                painter->setOpacity(0.5);
            system.paint(*painter, rect, increasedContrast());
            painter->restore();
        } else if (const auto* app = model_.appAt(row)) {
            QIcon icon = app->app.bundlePath ? AppIcon::cachedIcon(*app->app.bundlePath) : QIcon();
            app->paint(*painter, rect, model_.now(), increasedContrast(), icon);
        } else {
            return;
        }
        if (focused)
            paintSidebarRowFocus(*painter, rect);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        int width = option.rect.width() > 0 ? option.rect.width() : 300;
        if (const auto* view = qobject_cast<const QListView*>(option.widget))
            width = view->viewport()->width();
        int row = index.row();
        if (row == systemRow)
            return {
                width, listPadding + model_.system().heightForWidth(width - 2 * listPadding) + rowSpacing};
        if (row == sectionRow)
            return {width, sectionHeight_(width)};
        int height = appRowHeight() + rowSpacing;
        if (row == model_.rowCount() - 1)
            height += listPadding - rowSpacing;
        return {width, height};
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
        const QModelIndex& index) override
    {
        if (event->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const auto* app = model_.appAt(index.row());
        if (!app) {
            QToolTip::hideText();
            return true;
        }
        QRect rect = rowRect(option.rect, index.row());
        std::string help = app->partHelp(app->partAt(rect, event->pos(), model_.now()), model_.now());
        if (help.empty())
            help = app->helpText();
        QToolTip::showText(event->globalPos(), plainToolTip(qs(help)), view, rect);
        return true;
    }

    // Measures the application rows' common height afresh at the next layout: fonts may have
    // changed. A layout asks for every row's size, so the height is measured once, not per row.
    void forgetRowHeight() { appRowHeight_.reset(); }

private:
    int appRowHeight() const
    {
        if (!appRowHeight_)
            appRowHeight_ = AppRankingRow::height();
        return *appRowHeight_;
    }

    SidebarListModel& model_;
    std::function<int(int)> sectionHeight_;
    mutable std::optional<int> appRowHeight_;
};

// The list: Up and Down move the selection along the rows (the sidebar decides where), Return and
// Space choose the focused row; other keys scroll.
class SidebarList : public QListView {
public:
    explicit SidebarList(QWidget* parent)
        : QListView(parent)
    { }

    std::function<void(MoveDirection)> onMove;
    std::function<void(int)> onActivate;

    void relayout() { scheduleDelayedItemsLayout(); }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (event->modifiers() & ~Qt::KeypadModifier)
                break;
            if (onMove)
                onMove(event->key() == Qt::Key_Up ? MoveDirection::up : MoveDirection::down);
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (onActivate && currentIndex().isValid())
                onActivate(currentIndex().row());
            event->accept();
            return;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            QListView::keyPressEvent(event);
            return;
        default:
            break;
        }
        QAbstractScrollArea::keyPressEvent(event);
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QListView::resizeEvent(event);
        relayout();
    }
};

// The section of the list between System Energy and the applications: its header with the count,
// the search capsule and the sort menu, the note of the Now order, and what shows instead of rows
// (the failure sentence, no search results, an empty window).
class SidebarSection : public QWidget {
public:
    explicit SidebarSection(QWidget* parent)
        : QWidget(parent)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(listPadding, 0, listPadding, rowSpacing);
        column->setSpacing(rowSpacing);

        auto* header = new QHBoxLayout;
        header->setContentsMargins(10, 8, 10, 0);
        header->setSpacing(6);
        title = new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel, this);
        title->setTextStyle(TextStyle::caption, Weight::semibold);
        title->setElided(true);
        title->setAccessibleDescription({});
        earlierHelp = new ExplanationHelp(
            QStringLiteral("Earlier app estimates"), qs(earlierEstimatesMessage), 40, this);
        count = new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel, this);
        header->addWidget(title, 1);
        header->addWidget(earlierHelp);
        header->addStretch(0);
        header->addWidget(count);
        column->addLayout(header);

        controls = new QWidget(this);
        auto* controlRow = new QHBoxLayout(controls);
        controlRow->setContentsMargins(4, 0, 4, 4);
        controlRow->setSpacing(8);
        capsule = new Panel(ThemeColour::thinMaterial, 20, controls);
        capsule->setCapsule(true);
        capsule->setEdge(ThemeColour::separator, 0.6);
        capsule->setFixedHeight(40);
        auto* capsuleRow = new QHBoxLayout(capsule);
        capsuleRow->setContentsMargins(10, 0, 0, 0);
        capsuleRow->setSpacing(6);
        auto* magnifier = new SymbolView("magnifyingglass", ThemeColour::secondaryLabel, 14, capsule);
        search = new QLineEdit(capsule);
        search->setPlaceholderText(QStringLiteral("Search"));
        search->setAccessibleName(QStringLiteral("Find an application"));
        search->setFrame(false);
        search->setFont(themeFont(TextStyle::body));
        fieldStyle = std::make_unique<CapsuleFieldStyle>();
        search->setStyle(fieldStyle.get());
        clear = new QToolButton(capsule);
        setSymbolIcon(clear, "xmark.circle.fill", ThemeColour::secondaryLabel, 14);
        clear->setFixedSize(40, 40);
        setButtonStyle(clear, ButtonStyle::plain);
        clear->setAccessibleName(QStringLiteral("Clear application search"));
        setPlainToolTip(clear, QStringLiteral("Clear search"));
        clear->setVisible(false);
        capsuleRow->addWidget(magnifier);
        capsuleRow->addWidget(search, 1);
        capsuleRow->addWidget(clear);
        controlRow->addWidget(capsule, 1);

        sortFace = new Panel(ThemeColour::controlBackground, 10, controls);
        auto* sortRow = new QHBoxLayout(sortFace);
        sortRow->setContentsMargins(0, 0, 0, 0);
        sort = new QToolButton(sortFace);
        sort->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        sort->setFont(themeFont(TextStyle::callout));
        sort->setMinimumHeight(40);
        setSymbolIcon(sort, "arrow.up.arrow.down", ThemeColour::label);
        setButtonStyle(sort, ButtonStyle::plain);
        setPlainToolTip(sort,
            QStringLiteral("Sort by current or selected-window impact, or refresh the current reading."));
        sortRow->addWidget(sort);
        sortFace->setContentsMargins(8, 0, 8, 0);
        controlRow->addWidget(sortFace);
        column->addWidget(controls);

        menu = new QMenu(sort);
        menu->addSection(QStringLiteral("Sort applications by"));
        auto* group = new QActionGroup(menu);
        windowOrder = menu->addAction(QStringLiteral("Window impact"));
        nowOrder = menu->addAction(QStringLiteral("Now impact"));
        for (auto* action : {windowOrder, nowOrder}) {
            action->setCheckable(true);
            group->addAction(action);
        }
        menu->addSeparator();
        refresh = menu->addAction(QStringLiteral("Refresh current reading"));
        setSymbolIcon(refresh, "arrow.clockwise", ThemeColour::label);
        // Owned by the button, so a screen reader finds a menu button rather than a plain one.
        sort->setMenu(menu);
        sort->setPopupMode(QToolButton::InstantPopup);

        note = new TextLabel(QStringLiteral("No recent Now scores. Showing window order."),
            TextStyle::caption, ThemeColour::secondaryLabel, this);
        note->setWrapping(true);
        note->setContentsMargins(10, 0, 10, 0);
        column->addWidget(note);

        failure = new TextLabel(
            QStringLiteral(
                "App rankings will return when this window loads. Use Try again in the main view."),
            TextStyle::callout, ThemeColour::secondaryLabel, this);
        failure->setWrapping(true);
        failure->setContentsMargins(12, 12, 12, 12);
        column->addWidget(failure);

        unavailable = new ContentUnavailableView(this);
        column->addWidget(unavailable);
    }

    int heightFor(int width) const
    {
        return layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                             : layout()->totalSizeHint().height();
    }

    void setSortWord(const std::string& order)
    {
        QString word = qs(order);
        if (sort->text() != word)
            sort->setText(word);
        sort->setAccessibleName(QStringLiteral("Sort applications: ") + word + QStringLiteral(" impact"));
    }

    void showFieldFocus(bool focused)
    {
        if (focused)
            capsule->setEdge(ThemeColour::accent, 1, 2);
        else
            capsule->setEdge(ThemeColour::separator, 0.6);
        capsule->update();
    }

    std::unique_ptr<CapsuleFieldStyle> fieldStyle;
    Panel* capsule;
    TextLabel* title;
    ExplanationHelp* earlierHelp;
    TextLabel* count;
    QWidget* controls;
    QLineEdit* search;
    QToolButton* clear;
    Panel* sortFace;
    QToolButton* sort;
    QMenu* menu;
    QAction* windowOrder;
    QAction* nowOrder;
    QAction* refresh;
    TextLabel* note;
    TextLabel* failure;
    ContentUnavailableView* unavailable;
};

namespace {

// A list tells a screen reader of its rows alone, so the section the list places between its rows
// (the count, the search field, the sort menu) would be out of reach. The sidebar therefore lists
// the section as its own child, just before the list, and the section names the sidebar its parent.
class SidebarAccessible : public QAccessibleWidget {
public:
    explicit SidebarAccessible(SidebarView* sidebar)
        : QAccessibleWidget(sidebar)
    { }

    int childCount() const override { return QAccessibleWidget::childCount() + (section() ? 1 : 0); }

    QAccessibleInterface* child(int index) const override
    {
        if (!section())
            return QAccessibleWidget::child(index);
        int at = sectionIndex();
        if (index == at)
            return QAccessible::queryAccessibleInterface(section());
        return QAccessibleWidget::child(index < at ? index : index - 1);
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child || !section())
            return QAccessibleWidget::indexOfChild(child);
        if (child->object() == section())
            return sectionIndex();
        int index = QAccessibleWidget::indexOfChild(child);
        return index < 0 || index < sectionIndex() ? index : index + 1;
    }

private:
    SidebarView* sidebar() const { return static_cast<SidebarView*>(widget()); }
    QWidget* section() const { return sidebar()->sectionWidget(); }

    int sectionIndex() const
    {
        QWidget* list = sidebar()->list();
        int index = list ? QAccessibleWidget::indexOfChild(QAccessible::queryAccessibleInterface(list)) : -1;
        return index < 0 ? QAccessibleWidget::childCount() : index;
    }
};

class SidebarSectionAccessible : public QAccessibleWidget {
public:
    SidebarSectionAccessible(QWidget* section, QWidget* sidebar)
        : QAccessibleWidget(section)
        , sidebar_(sidebar)
    { }

    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(sidebar_); }

private:
    QWidget* sidebar_;
};

SidebarView* sidebarAbove(QObject* object)
{
    for (QObject* above = object->parent(); above; above = above->parent())
        if (auto* sidebar = qobject_cast<SidebarView*>(above))
            return sidebar;
    return nullptr;
}

QAccessibleInterface* sidebarAccessibleFactory(const QString&, QObject* object)
{
    if (auto* sidebar = qobject_cast<SidebarView*>(object))
        return new SidebarAccessible(sidebar);
    if (auto* section = dynamic_cast<SidebarSection*>(object))
        if (auto* sidebar = sidebarAbove(section))
            return new SidebarSectionAccessible(section, sidebar);
    return nullptr;
}

void installSidebarAccessibleFactory()
{
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(sidebarAccessibleFactory);
        installed = true;
    }
}

} // namespace

SidebarView::SidebarView(ContentViewState& state, std::shared_ptr<ModelClock> clock, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , clock_(std::move(clock))
{
    installSidebarAccessibleFactory();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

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
    column->addWidget(header);
    column->addWidget(new Divider(this));

    list_ = new SidebarList(this);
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
    list_->setItemDelegate(new SidebarDelegate(
        *model_, [this](int width) { return section_->heightFor(width); }, list_));
    column->addWidget(list_, 1);
    list_->setIndexWidget(model_->index(sectionRow), section_);

    expiry_ = new ReadingExpiry(
        clock_,
        [this] {
            input_.uptime = clock_->uptime();
            render();
        },
        this);

    list_->onMove = [this](MoveDirection direction) { moveSelection(direction); };
    list_->onActivate = [this](int row) { activateRow(row); };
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
        if (refreshCurrentImpact)
            refreshCurrentImpact();
    });
    connect(&state_, &ContentViewState::changed, this, [this] { syncFromState(); });
    connect(&state_, &ContentViewState::findRequested, this, [this] { focusSearch(); });
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        static_cast<SidebarDelegate*>(list_->itemDelegate())->forgetRowHeight();
        list_->viewport()->update();
    });

    section_->search->setText(qs(state_.appSearch));
    render();
}

SidebarView::~SidebarView() = default;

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
QMenu* SidebarView::sortMenu() const
{
    return section_->menu;
}
QAction* SidebarView::windowOrderAction() const
{
    return section_->windowOrder;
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
    input_ = std::move(input);
    render();
}

void SidebarView::focusSearch()
{
    list_->scrollToTop();
    section_->search->setFocus(Qt::ShortcutFocusReason);
    section_->search->selectAll();
}

std::optional<int> SidebarView::rowOf(const SidebarItem& item) const
{
    if (item.isSystem())
        return systemRow;
    return model_->rowOfKey(*item.appKey);
}

void SidebarView::render()
{
    const Input& in = input_;
    bool failed = in.dashboardMessage.has_value();
    bool ready = in.enhancedStatus.kind() == EnhancedTelemetryStatus::Kind::ready;
    const auto& apps = in.dashboard.apps;
    // While the window failed to load no application rows are shown.
    ranked_ = failed
        ? std::vector<const AppSummary*> {}
        : rankedApps(apps, state_.appSearch, state_.rankingOrder, in.currentEvidence, ready, in.uptime);

    std::vector<AppRankingRow> rows;
    rows.reserve(ranked_.size());
    std::vector<const AppCurrentEvidence*> shownReadings;
    for (const auto* app : ranked_) {
        AppRankingRow row;
        row.app = *app;
        if (auto found = in.currentEvidence.find(app->key); found != in.currentEvidence.end()) {
            row.current = found->second;
            shownReadings.push_back(&found->second);
        }
        auto live = in.liveStates.find(app->key);
        row.liveState = live == in.liveStates.end() ? AppLiveState::unknown : live->second;
        row.enhancedAvailable = ready;
        row.isSelected = in.selectedAppKey == app->key;
        rows.push_back(std::move(row));
    }
    SystemEnergyValues values = systemEnergyValues(in.dashboard, failed);
    SystemEnergyRow system {values.battery, values.power, values.powerScope, !in.selectedAppKey};

    pill_->setState(in.collectionState);

    // The section.
    bool earlier = hasEarlierAppEstimates(apps, failed);
    section_->title->setTextIfChanged(
        earlier ? QStringLiteral("Earlier app estimates") : QStringLiteral("Apps · estimated impact"));
    section_->title->setAccessibleName(section_->title->text());
    section_->earlierHelp->setVisible(earlier);
    section_->count->setTextIfChanged(
        qs(sectionCountText(failed, state_.appSearch, ranked_.size(), apps.size())));
    bool showsControls = !failed && !apps.empty();
    section_->controls->setVisible(showsControls);
    section_->clear->setVisible(!state_.appSearch.empty());
    section_->setSortWord(state_.rankingOrder);
    section_->windowOrder->setChecked(state_.rankingOrder != "Now");
    section_->nowOrder->setChecked(state_.rankingOrder == "Now");
    section_->nowOrder->setEnabled(ready);
    section_->refresh->setEnabled(ready && !in.refreshingCurrentImpact);
    section_->note->setVisible(showsControls && state_.rankingOrder == "Now"
        && !hasRecentNowScores(apps, in.currentEvidence, ready, in.uptime));
    section_->failure->setVisible(failed);
    bool noResults = !failed && !apps.empty() && ranked_.empty();
    bool emptyWindow = !failed && apps.empty();
    if (noResults) {
        section_->unavailable->setContent(QStringLiteral("No Results for \u201c")
                + qs(trimmedSearch(state_.appSearch)) + QStringLiteral("\u201d"),
            QStringLiteral("Check the spelling or try a new search."), "magnifyingglass");
        section_->unavailable->setMinimumHeight(180);
    } else if (emptyWindow) {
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
    section_->unavailable->setVisible(noResults || emptyWindow);

    static_cast<SidebarDelegate*>(list_->itemDelegate())->forgetRowHeight();
    int sectionHeight = section_->heightFor(list_->viewport()->width());
    bool sectionResized = sectionHeight != section_->height();
    bool rowsResized = model_->update(std::move(system), !failed, std::move(rows), in.uptime);
    if (sectionResized || rowsResized)
        list_->relayout();

    bool selectionChanged = !shownSelection_ || *shownSelection_ != in.selectedAppKey;
    applySelection(selectionChanged && shownSelection_.has_value());
    shownSelection_ = in.selectedAppKey;
    expiry_->watch(shownReadings, ready);
}

void SidebarView::applySelection(bool scroll)
{
    auto row
        = input_.selectedAppKey ? model_->rowOfKey(*input_.selectedAppKey) : std::optional<int>(systemRow);
    auto* selection = list_->selectionModel();
    if (!row) {
        selection->clearSelection();
        return;
    }
    QModelIndex index = model_->index(*row);
    if (!selection->isSelected(index))
        selection->select(index, QItemSelectionModel::ClearAndSelect);
    // The keyboard follows a selection made elsewhere; a quiet refresh leaves it where it is.
    if ((scroll || !selection->currentIndex().isValid()) && selection->currentIndex() != index)
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    if (scroll)
        list_->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void SidebarView::moveSelection(MoveDirection direction)
{
    if (section_->search->hasFocus())
        return;
    std::optional<SidebarItem> focused;
    QModelIndex current = list_->currentIndex();
    if (list_->hasFocus() && current.isValid()) {
        if (current.row() == systemRow)
            focused = SidebarItem::system();
        else if (const auto* app = model_->appAt(current.row()))
            focused = SidebarItem::application(app->app.key);
    }
    SidebarItem target = moveTarget(direction, focused, input_.selectedAppKey, ranked_);
    if (auto row = rowOf(target)) {
        QModelIndex index = model_->index(*row);
        if (focused)
            list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        list_->scrollTo(index, QAbstractItemView::PositionAtCenter);
    }
    if (selectApp)
        selectApp(target.appKey);
}

void SidebarView::activateRow(int row)
{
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
    std::string key = ranked_.front()->key;
    list_->setFocus(Qt::OtherFocusReason);
    if (auto row = model_->rowOfKey(key)) {
        QModelIndex index = model_->index(*row);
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
    if (typed == state_.appSearch)
        return;
    state_.appSearch = std::move(typed);
    render();
    announce();
}

void SidebarView::setOrder(const std::string& order)
{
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
    state_.announce();
    announcing_ = false;
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event)
{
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
    if (section_->search->text() != typed)
        section_->search->setText(typed);
    render();
}

} // namespace jm
