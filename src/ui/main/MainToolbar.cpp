/*
 * Lays out four buttons and turns clicks, menu choices and the Find shortcut into signals, leaving
 * the work to whoever is connected. The constructor builds and connects everything, then applies a
 * default Input, so the toolbar is complete before the model is first heard from. Later changes
 * arrive as a whole Input through show, which works out titles, icon and enabled states afresh.
 * Between calls it remembers only the status symbol last drawn and whether Export lost the
 * keyboard by being disabled.
 */
#include "ui/main/MainToolbar.h"

#include "ui/common/AccessibleControls.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"
#include "ui/common/Theme.h"

#include <QAction>
#include <QMenu>
#include <QShortcut>
#include <QToolButton>

#include <utility>

namespace jm {
namespace {

enum class Opens { action, menu };

QToolButton* toolButton(const QString& title, const std::string& symbol, Opens opens = Opens::action)
{
    auto* button = new QToolButton;
    if (opens == Opens::menu)
        readAsMenuButton(button);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setText(title);
    button->setAccessibleName(title);
    setSymbolIcon(button, symbol, ThemeColour::label, 16);
    button->setIconSize(QSize(16, 16));
    button->setFont(themeFont(TextStyle::callout));
    button->setMinimumHeight(32);
    button->setFocusPolicy(Qt::TabFocus); // a click leaves the keyboard where it was
    return button;
}

} // namespace

MainToolbar::MainToolbar(QWidget* parent)
    : QToolBar(parent)
    , status_(toolButton(statusTitle(EnhancedTelemetryStatus::disabled()), "waveform.path.ecg.rectangle"))
    , methodology_(toolButton(QStringLiteral("How attribution works"), "info.circle"))
    , export_(toolButton(QStringLiteral("Export"), "square.and.arrow.up", Opens::menu))
    , find_(toolButton(QStringLiteral("Find application"), "magnifyingglass"))
{
    setObjectName(QStringLiteral("mainToolbar"));
    setMovable(false);
    setFloatable(false);
    setContextMenuPolicy(Qt::PreventContextMenu);
    setIconSize(QSize(16, 16));
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(spacer); // the items sit at the primary-action end
    for (QToolButton* button : {status_, methodology_, export_, find_})
        addWidget(button);

    // The button is made the menu's parent because setMenu does not take ownership; the menu is
    // destroyed with it.
    auto* menu = new QMenu(export_);
    QAction* json = menu->addAction(QStringLiteral("JSON with methodology"));
    setSymbolIcon(json, "curlybraces", ThemeColour::label);
    QAction* csv = menu->addAction(QStringLiteral("CSV application summary"));
    setSymbolIcon(csv, "tablecells", ThemeColour::label);
    connect(json, &QAction::triggered, this,
        [this] { emit exportRequested(JoulemarksModel::ExportFormat::json); });
    connect(csv, &QAction::triggered, this,
        [this] { emit exportRequested(JoulemarksModel::ExportFormat::commaSeparatedText); });
    openAtFirstItem(menu, QStringLiteral("Export"));
    export_->setMenu(menu);
    // A press opens the menu at once and the button has no action of its own, which is why its
    // clicked signal is not connected below.
    export_->setPopupMode(QToolButton::InstantPopup);

    setPlainToolTip(find_, QStringLiteral("Find an application in the selected window"));
    // On macOS Qt::CTRL is the Command key. The shortcut clicks the button, so it leads to
    // findRequested like the mouse does, and it stops working while the button is disabled.
    find_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    connect(status_, &QToolButton::clicked, this, &MainToolbar::enhancedDetailRequested);
    connect(methodology_, &QToolButton::clicked, this, &MainToolbar::methodologyRequested);
    connect(find_, &QToolButton::clicked, this, &MainToolbar::findRequested);
    show(Input {});
}

QString MainToolbar::statusTitle(const EnhancedTelemetryStatus& status)
{
    switch (status.kind()) {
    case EnhancedTelemetryStatus::Kind::disabled:
        return QStringLiteral("Standard detail");
    case EnhancedTelemetryStatus::Kind::approvalRequired:
        return QStringLiteral("Approval needed");
    case EnhancedTelemetryStatus::Kind::ready:
        return QStringLiteral("Enhanced detail");
    case EnhancedTelemetryStatus::Kind::unavailable:
        return QStringLiteral("Enhanced detail unavailable");
    }
    // The switch has no default, so a compiler that checks enum switches can point out a kind
    // added later; this line is reached only by a value that none of the cases names.
    return {};
}

std::string MainToolbar::statusSymbol(const EnhancedTelemetryStatus& status)
{
    switch (status.kind()) {
    case EnhancedTelemetryStatus::Kind::approvalRequired:
        return "exclamationmark.triangle";
    case EnhancedTelemetryStatus::Kind::ready:
        return "waveform.badge.magnifyingglass";
    // These two kinds share a symbol, so the title alone tells them apart.
    case EnhancedTelemetryStatus::Kind::disabled:
    case EnhancedTelemetryStatus::Kind::unavailable:
        return "waveform.path.ecg.rectangle";
    }
    return {};
}

void MainToolbar::show(const Input& input)
{
    QString title = statusTitle(input.enhancedStatus);
    status_->setText(title);
    status_->setAccessibleName(title);
    setPlainToolTip(status_, title + QStringLiteral(". Opens enhanced detail settings."));
    std::string symbol = statusSymbol(input.enhancedStatus);
    // The icon is made again only when the symbol differs. Going from disabled to unavailable, for
    // instance, changes the title and leaves the icon as it is.
    if (symbol != shownStatusSymbol_) {
        shownStatusSymbol_ = symbol;
        setSymbolIcon(status_, symbol, ThemeColour::label, 16);
    }

    export_->setText(input.isExporting ? QStringLiteral("Saving…") : QStringLiteral("Export"));
    // The name stays the same while the drawn title changes to "Saving…"; a screen reader learns
    // the state from the description instead.
    export_->setAccessibleName(QStringLiteral("Export"));
    export_->setAccessibleDescription(input.isExporting ? QStringLiteral("Saving") : QStringLiteral("Ready"));
    setPlainToolTip(export_,
        input.isExporting
            ? QStringLiteral("Saving your export…")
            : QStringLiteral("Review the contents and choose a local file for all apps in this time window"));
    // Export is off while it saves, and Qt hands the keyboard on to Find; it comes back after.
    if (!input.canExport && export_->isEnabled() && export_->window()->focusWidget() == export_)
        exportGaveFocus_ = true;
    // Must follow the test above: disabling the button moves the focus away, and the test would
    // then no longer find it there.
    export_->setEnabled(input.canExport);
    // The flag is left alone while export is off and used up by the first call that turns it on.
    // The keyboard returns only if it still rests on Find, so someone who has moved elsewhere is
    // not pulled back. It comes after setEnabled because a disabled button cannot take focus.
    if (input.canExport && std::exchange(exportGaveFocus_, false)
        && export_->window()->focusWidget() == find_)
        export_->setFocus(Qt::OtherFocusReason);

    // A window that failed to load turns the search off even if `hasApps` is set.
    find_->setEnabled(input.hasApps && !input.dashboardFailed);
}

} // namespace jm
