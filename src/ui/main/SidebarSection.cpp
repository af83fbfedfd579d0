/*
 * Builds the block between System Energy and the application rows: header, search capsule, sort
 * button with its menu, and the texts that stand in for rows. The constructor creates all the
 * widgets once; afterwards `SidebarView` fills, shows and hides them through the public pointers
 * and connects their signals. The order of construction matters, because the capsule and the sort
 * face are children of `controls` and the menu is a child of the sort button. `heightFor` reports
 * the height the layout needs, which depends on which parts are visible at that moment.
 */
#include "ui/main/SidebarSection.h"

#include "ui/common/AccessibleControls.h"
#include "ui/common/ContentUnavailableView.h"
#include "ui/common/ExplanationHelp.h"
#include "ui/common/Panel.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"
#include "ui/common/Theme.h"
#include "ui/main/SidebarList.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QProxyStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace jm {
namespace {

// Taken from the delegate that draws the rows, so that the section keeps the same padding and
// spacing when those change.
constexpr int listPadding = SidebarDelegate::listPadding;
constexpr int rowSpacing = SidebarDelegate::rowSpacing;

constexpr const char* earlierEstimatesMessage
    = "Earlier app estimates keep their recorded shares and confidence levels. Their standard CPU timings "
      "cannot be verified. Standard CPU time and trends for an app need all of its readings in this window "
      "to "
      "come from this update or later. Enhanced readings keep their own availability.";

} // namespace

// The search field draws only its text and caret: the capsule around it is its face, and shows its
// focus.
class CapsuleFieldStyle : public QProxyStyle {
public:
    CapsuleFieldStyle() = default; // over the application's style, whatever it is at the time

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget) const override
    {
        // Both the background and the frame are dropped here. Everything else goes on to the
        // underlying style, so the other primitives keep their usual look.
        if (element == PE_PanelLineEdit || element == PE_FrameLineEdit)
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

SidebarSection::SidebarSection(QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    // The bottom margin equals the row spacing, which leaves a gap below whichever part happens to
    // be the last one visible.
    column->setContentsMargins(listPadding, 0, listPadding, rowSpacing);
    column->setSpacing(rowSpacing);
    column->addLayout(buildHeader());

    // One widget holds both the capsule and the sort button, so a single `setVisible` hides them
    // together. It must exist before the two build calls below, which use it as parent.
    controls = new QWidget(this);
    auto* controlRow = new QHBoxLayout(controls);
    controlRow->setContentsMargins(4, 0, 4, 4);
    controlRow->setSpacing(8);
    controlRow->addWidget(buildSearchCapsule(), 1);
    controlRow->addWidget(buildSortButton());
    column->addWidget(controls);
    // Needs `sort`, which `buildSortButton` has just created.
    buildSortMenu();

    note = new TextLabel(QStringLiteral("No recent Now scores. Showing window order."), TextStyle::caption,
        ThemeColour::secondaryLabel, this);
    // A wrapped text is taller in a narrow sidebar, which is why the section's height has to be
    // asked for by width.
    note->setWrapping(true);
    note->setContentsMargins(10, 0, 10, 0);
    column->addWidget(note);

    failure = new TextLabel(
        QStringLiteral("App rankings will return when this window loads. Use Try again in the main view."),
        TextStyle::callout, ThemeColour::secondaryLabel, this);
    failure->setWrapping(true);
    failure->setContentsMargins(12, 12, 12, 12);
    column->addWidget(failure);

    // Nothing here hides the note, the failure text or this view; `SidebarView::renderSection`
    // sets the visibility of each on every render.
    unavailable = new ContentUnavailableView(this, ContentUnavailableView::Spoken::asItShows);
    column->addWidget(unavailable);
}

// Defaulted here, where `CapsuleFieldStyle` is a complete type. The header only declares it, and
// the unique_ptr could not delete it there.
SidebarSection::~SidebarSection() = default;

QLayout* SidebarSection::buildHeader()
{
    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 8, 10, 0);
    header->setSpacing(6);
    // Starts without text; the wording depends on the data and arrives with the first render.
    title = new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel, this);
    markAsHeading(title);
    title->setTextStyle(TextStyle::caption, Weight::semibold);
    title->setElided(true);
    title->setAccessibleDescription({});
    earlierHelp
        = new ExplanationHelp(QStringLiteral("Earlier app estimates"), qs(earlierEstimatesMessage), 40, this);
    count = new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel, this);
    header->addWidget(title, 1);
    header->addWidget(earlierHelp);
    header->addStretch(0);
    header->addWidget(count);
    return header;
}

Panel* SidebarSection::buildSearchCapsule()
{
    capsule = new Panel(ThemeColour::thinMaterial, 20, controls);
    capsule->setCapsule(true);
    capsule->setEdge(ThemeColour::separator, 0.6);
    capsule->setFixedHeight(40);
    auto* capsuleRow = new QHBoxLayout(capsule);
    // No right margin, because the clear button fills that end: it is 40 wide and 40 high, the
    // same as the capsule's fixed height.
    capsuleRow->setContentsMargins(10, 0, 0, 0);
    capsuleRow->setSpacing(6);
    auto* magnifier = new SymbolView("magnifyingglass", ThemeColour::secondaryLabel, 14, capsule);
    search = new QLineEdit(capsule);
    search->setPlaceholderText(QStringLiteral("Search"));
    search->setAccessibleName(QStringLiteral("Find an application"));
    search->setFrame(false);
    search->setFont(themeFont(TextStyle::body));
    fieldStyle = std::make_unique<CapsuleFieldStyle>();
    // `setStyle` does not take ownership, so `fieldStyle` has to keep the object alive for as long
    // as the field uses it.
    search->setStyle(fieldStyle.get());
    clear = new QToolButton(capsule);
    setSymbolIcon(clear, "xmark.circle.fill", ThemeColour::secondaryLabel, 14);
    clear->setFixedSize(40, 40);
    setButtonStyle(clear, ButtonStyle::plain);
    clear->setAccessibleName(QStringLiteral("Clear application search"));
    setPlainToolTip(clear, QStringLiteral("Clear search"));
    // Hidden until a search is typed; each render sets it again from the search text.
    clear->setVisible(false);
    capsuleRow->addWidget(magnifier);
    capsuleRow->addWidget(search, 1);
    capsuleRow->addWidget(clear);
    return capsule;
}

Panel* SidebarSection::buildSortButton()
{
    // A child of `controls` like the capsule, so it disappears with the search field when there is
    // nothing to sort.
    sortFace = new Panel(ThemeColour::controlBackground, 10, controls);
    auto* sortRow = new QHBoxLayout(sortFace);
    sortRow->setContentsMargins(0, 0, 0, 0);
    sort = new QToolButton(sortFace);
    readAsMenuButton(sort);
    sort->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    sort->setFont(themeFont(TextStyle::callout));
    sort->setMinimumHeight(40);
    setSymbolIcon(sort, "arrow.up.arrow.down", ThemeColour::label);
    setButtonStyle(sort, ButtonStyle::plain);
    setPlainToolTip(
        sort, QStringLiteral("Sort by current or selected-window impact, or refresh the current reading."));
    sortRow->addWidget(sort);
    sortFace->setContentsMargins(8, 0, 8, 0);
    return sortFace;
}

void SidebarSection::buildSortMenu()
{
    menu = new QMenu(sort);
    menu->addSection(QStringLiteral("Sort applications by"));
    // A QActionGroup is exclusive by default, so checking one order unchecks the other. The
    // refresh action stays outside the group, since it is a command and not a choice.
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
    openAtFirstItem(menu, QStringLiteral("Sort applications by"));
    // Owned by the button, so a screen reader finds a menu button rather than a plain one.
    sort->setMenu(menu);
    sort->setPopupMode(QToolButton::InstantPopup);
}

int SidebarSection::heightFor(int width) const
{
    // Hidden children take no space in the layout, so visibility and texts must be set before this
    // is called. When no visible part depends on the width, the plain size hint is the answer.
    return layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                         : layout()->totalSizeHint().height();
}

void SidebarSection::setSortWord(const std::string& order)
{
    QString word = qs(order);
    // An unchanged word is not set again, which spares the button a needless update on every
    // render. The order "Now" is spoken as "Sort applications: Now impact".
    if (sort->text() != word)
        sort->setText(word);
    sort->setAccessibleName(QStringLiteral("Sort applications: ") + word + QStringLiteral(" impact"));
}

// Called from the event filter in `SidebarView` when the search field gains or loses the keyboard.
void SidebarSection::showFieldFocus(bool focused)
{
    if (focused)
        capsule->setEdge(ThemeColour::accent, 1, 2);
    else
        capsule->setEdge(ThemeColour::separator, 0.6);
    capsule->update();
}

} // namespace jm
