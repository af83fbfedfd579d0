/*
 * Builds the welcome screen and passes its acceptance on. The constructor stacks header,
 * explanations and card inside a scroll area and puts the footer with the start button below it,
 * so the button stays in view while the content scrolls. The button's click runs start(), which
 * may store the flag that showsWelcome() reads and then calls the owner's callback. A second
 * widget centres the finished view in the window and paints the background.
 */
#include "ui/detail/WelcomeView.h"

#include "platform/service/MainBundle.h"
#include "ui/common/AccessibleControls.h"
#include "ui/common/AppIcon.h"
#include "ui/common/BoxLayouts.h"
#include "ui/common/Panel.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"
#include "ui/detail/OnboardingControls.h"
#include "ui/detail/TruthSection.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace jm {
namespace {

constexpr int iconEdge = 64;

// The running program's own icon: the one the application was given, else its bundle's, else the
// neutral placeholder. Decoration only.
class OwnIcon : public QWidget {
public:
    OwnIcon()
    {
        setFixedSize(iconEdge, iconEdge);
        // Clicks on the icon go to the widget beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Looked up at each paint, so an application icon set later appears with the next repaint.
        // With neither a window icon nor a bundle path the icon stays null when it reaches
        // AppIcon::paint().
        QIcon icon = QApplication::windowIcon();
        if (icon.isNull()) {
            if (auto bundle = platform::mainBundlePath())
                icon = AppIcon::cachedIcon(*bundle);
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        AppIcon::paint(painter, QRectF(rect()), icon);
    }
};

} // namespace

bool WelcomeView::showsWelcome(const std::optional<platform::UserDefaults>& defaults)
{
    // Only a stored true hides the welcome: missing defaults, an absent key and a stored false all
    // give true here.
    return !(defaults && defaults->boolean(hasSeenJoulemarksWelcomeKey).value_or(false));
}

WelcomeView::WelcomeView(bool recordsAcceptance, std::optional<platform::UserDefaults> defaults,
    std::function<void()> onAccepted, QWidget* parent)
    : QWidget(parent)
    , recordsAcceptance_(recordsAcceptance)
    , defaults_(std::move(defaults))
    , onAccepted_(std::move(onAccepted))
{
    // Read as a dialog: a screen reader that comes into it reads its name and its texts before the
    // button that has the keyboard, as it does for a dialog's message.
    setAccessibleRole(this, QAccessible::Dialog);
    // The fixed height is shared out by the layout below: the footer takes what it needs and the
    // scroll area gets the rest of the 620.
    setFixedSize(contentWidth, contentHeight);
    setAccessibleName(QStringLiteral("Welcome to Joulemarks"));

    auto* content = new ScrollContent;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(28, 28, 28, 24);
    stack->setSpacing(24);
    stack->addWidget(buildHeader());
    stack->addWidget(
        wrappingLabel(QStringLiteral("Find unexpected app activity, see how your battery changed, "
                                     "and follow the evidence behind each estimate."),
            TextStyle::title3, ThemeColour::secondaryLabel));

    auto* sections = new QWidget;
    auto* sectionColumn = bareColumn(20, sections);
    sectionColumn->addWidget(new TruthSection(QStringLiteral("Choose a time window"), "clock",
        QStringLiteral("Compare recent minutes, longer history, or your current battery session. Use Custom "
                       "window to drag across battery columns or enter exact times.")));
    sectionColumn->addWidget(
        new TruthSection(QStringLiteral("Open an app to see why it ranks highly"), "list.bullet.rectangle",
            QStringLiteral("See its activity, main drivers, confidence, and related processes together.")));
    stack->addWidget(sections);
    stack->addWidget(buildCard());
    // Takes up spare height, so that short content stays together at the top instead of being
    // spread over the viewport.
    stack->addStretch(1);

    scrollArea_ = verticalScrollArea(content);
    auto* layout = bareColumn(0, this);
    layout->addWidget(scrollArea_, 1);
    layout->addWidget(buildFooter());

    // Qt reports the main Return key and the keypad's Enter as different keys, so both are bound.
    // The lambdas read start_ when the key is pressed; buildFooter() has set it by then.
    bindKey(this, Qt::Key_Return, [this] { clickIfAvailable(start_); });
    bindKey(this, Qt::Key_Enter, [this] { clickIfAvailable(start_); });
}

QWidget* WelcomeView::buildHeader()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(new OwnIcon, 0, Qt::AlignVCenter);

    auto* titles = new QWidget;
    auto* titleColumn = bareColumn(4, titles);
    auto* greeting = new TextLabel(
        QStringLiteral("Welcome to Joulemarks"), TextStyle::callout, ThemeColour::secondaryLabel);
    greeting->setTextStyle(TextStyle::callout, Weight::medium);
    titleColumn->addWidget(greeting);
    auto* headline = headingLabel(
        QStringLiteral("Understand your Mac’s battery use."), TextStyle::title, Weight::semibold);
    headline->setWrapping(true);
    titleColumn->addWidget(headline);
    // The stretch of 1 gives the titles all the width the icon leaves, which is the width the
    // headline wraps to.
    row->addWidget(titles, 1, Qt::AlignVCenter);
    return header;
}

QWidget* WelcomeView::buildCard()
{
    auto* card = new Panel(ThemeColour::regularMaterial, 18);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(18, 18, 18, 18);
    cardColumn->setSpacing(14);
    cardColumn->addWidget(new TruthSection(QStringLiteral("Estimates with clear limits"), "scope",
        QStringLiteral(
            "App shares estimate relative impact, with confidence labels. They are not measured watts or "
            "battery percentages; activity that cannot be assigned stays unallocated.")));

    auto* privacy = new QHBoxLayout;
    privacy->setSpacing(6);
    addSymbolNote(privacy, "lock.shield", 13,
        QStringLiteral("Your history stays on this Mac. Export only happens when you choose it."))
        ->setFrame(16, 16);
    // The row was made without a parent; adding it here gives it to the column, and the widgets
    // already in it become children of the card.
    cardColumn->addLayout(privacy);
    return card;
}

QWidget* WelcomeView::buildFooter()
{
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(28, 0, 28, 28);
    row->setSpacing(20);
    row->addWidget(
        wrappingLabel(
            QStringLiteral("History builds while Joulemarks is open.\nEnhanced detail is optional."),
            TextStyle::callout, ThemeColour::secondaryLabel),
        1, Qt::AlignVCenter);
    // Sets the member that startButton() and the key bindings use; until this has run it is null.
    start_ = sheetButton(QStringLiteral("Start measuring"), ButtonStyle::prominent);
    setAccessibilityIdentifier(start_, QStringLiteral("welcome.start"));
    connect(start_, &QPushButton::clicked, this, &WelcomeView::start);
    row->addWidget(start_, 0, Qt::AlignVCenter);
    return footer;
}

// Stores first and reports second, so a callback that asks showsWelcome() can already see the
// stored flag. The callback comes last because it may hide the view and schedule its deletion; no
// member is touched after it. When acceptance is not to be recorded, or there are no defaults,
// only the callback runs.
void WelcomeView::start()
{
    // A defaults list that cannot be written leaves the acceptance unrecorded: the welcome shows
    // again next time, which costs one click and keeps measuring now.
    if (recordsAcceptance_ && defaults_)
        defaults_->set(hasSeenJoulemarksWelcomeKey, true);
    // Calling an empty std::function throws, so a view made without a callback has to skip the
    // call.
    if (onAccepted_)
        onAccepted_();
}

// Adding the view to the grid makes it a child of this widget, which then deletes it with itself.
// The stored pointer is not cleared if the view is deleted earlier, so view() must not be used
// after that.
WelcomeWindowContent::WelcomeWindowContent(WelcomeView* view, QWidget* parent)
    : QWidget(parent)
    , view_(view)
{
    setMinimumSize(minimumWindowWidth, minimumWindowHeight);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    // The alignment keeps the view at its own size instead of stretching its cell's contents: in a
    // window of 1050 by 680, the 680 by 620 view has 185 points free on each side and 30 above and
    // below.
    grid->addWidget(view, 0, 0, Qt::AlignCenter);
}

void WelcomeWindowContent::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), themeColour(ThemeColour::textBackground));
}

} // namespace jm
