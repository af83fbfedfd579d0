/*
 * Lays out the status line, the window buttons and the strip of chips, and reports clicks as
 * signals without changing the selection itself. A click emits `windowChosen` or
 * `customWindowRequested`; the checked marks follow when `show()` next receives an input. `show()`
 * sets texts, marks and icons first and then measures, because the texts decide whether the wide
 * arrangement fits. `resizeEvent()` asks the same question for a new width. Both go through
 * `needsCompact()` to `arrange()`, which moves the same widgets between layouts instead of
 * building new ones, so their state survives a change of arrangement.
 */
#include "ui/main/WindowHeader.h"

#include "ui/common/AccessibleControls.h"
#include "ui/common/ExplanationHelp.h"
#include "ui/common/Panel.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

namespace jm {

// One fixed window in the strip: its short label, bold and on a raised face while it is the one
// shown. Read as the window's spelled-out label followed by " analysis window", checked while
// selected.
class WindowChip : public QAbstractButton {
public:
    WindowChip(AnalysisWindow window, QWidget* parent = nullptr)
        : QAbstractButton(parent)
        , window_(window)
    {
        readAsChoice(this);
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setText(qs(std::string(shortLabel(window))));
        setAccessibleName(qs(std::string(label(window))) + QStringLiteral(" analysis window"));
        setMinimumSize(40, 40);
        setCursor(Qt::PointingHandCursor);
    }

    AnalysisWindow window() const { return window_; }

    // Measured in the semibold face even while the chip is drawn regular, so being selected never
    // changes its width or shifts its neighbours. The text gets 20 pixels of room and the result
    // is at least 40: a text 15 wide gives 35, raised to 40, and one 30 wide gives 50.
    QSize sizeHint() const override
    {
        QFont bold = themeFont(TextStyle::callout, Weight::semibold);
        int width = QFontMetrics(bold).horizontalAdvance(text()) + 2 * 4 + 12;
        return {std::max(40, width), 40};
    }

protected:
    // Paints in layers: the face, the focus ring over it, the text last. An unchecked chip that is
    // not under the mouse has no face, so the strip shows through.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it inside
        // the widget, where it would otherwise be clipped.
        QRectF face = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (isChecked()) {
            QPainterPath path;
            path.addRoundedRect(face, 9, 9);
            painter.fillPath(path, themeColour(ThemeColour::controlBackground));
            painter.setPen(QPen(themeColour(ThemeColour::separator), 1));
            painter.drawPath(path);
        } else if (underMouse()) {
            QPainterPath path;
            path.addRoundedRect(face, 9, 9);
            painter.fillPath(path, themeColour(ThemeColour::controlBackground, 0.5));
        }
        if (hasFocus()) {
            // A pen two pixels wide reaches one pixel to either side of its path, hence the inset
            // of one.
            painter.setPen(QPen(themeColour(ThemeColour::accent, 0.85), 2));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
        }
        painter.setFont(themeFont(TextStyle::callout, isChecked() ? Weight::semibold : Weight::regular));
        painter.setPen(themeColour(ThemeColour::label));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

    // `paintEvent()` reads `underMouse()`, so entering and leaving must each ask for a repaint or
    // the hover face would appear late or linger.
    void enterEvent(QEnterEvent* event) override
    {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override
    {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    AnalysisWindow window_;
};

namespace {

// Kept in one place because the constructor and `show()` both set it and must agree.
QKeySequence customShortcut()
{
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K);
}

// Empties a layout without deleting its widgets, so they can be placed again.
void takeAll(QLayout* layout)
{
    // Taking an item moves the rest down, so index 0 is right until the layout is empty. A nested
    // layout is its own item, so deleting `child` also deletes `item`; a widget's item is deleted
    // without the widget, which keeps its parent.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QLayout* child = item->layout()) {
            takeAll(child);
            delete child;
        } else {
            delete item;
        }
    }
}

// Checkable, so Qt toggles the button on a click before the `clicked` handler runs; the handlers
// in the constructor depend on that.
QPushButton* pickerButton(const QString& title)
{
    auto* button = new ChoiceButton(title);
    setButtonStyle(button, ButtonStyle::glass);
    button->setCheckable(true);
    button->setMinimumHeight(32);
    button->setFont(themeFont(TextStyle::callout));
    button->setIconSize(QSize(14, 14));
    return button;
}

// Has no parent yet; the layout it is added to takes ownership. The zero margins matter to
// `wideWidth()`, which counts spacings but no margins.
QHBoxLayout* row(int spacing)
{
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

// `status_`, `coverage_`, the two buttons and the strips start without a parent and become
// children of the header when `arrange()` puts them into `rows_`. The chips and the strips'
// layouts must exist before that call, since it walks both.
WindowHeader::WindowHeader(QWidget* parent)
    : QWidget(parent)
    , status_(new QWidget)
    , statusSymbol_(new SymbolView("clock", ThemeColour::secondaryLabel, 13))
    , progress_(new QProgressBar)
    , statusText_(new TextLabel({}, TextStyle::callout, ThemeColour::secondaryLabel))
    , coverage_(new QWidget)
    , coverageText_(new TextLabel({}, TextStyle::callout, ThemeColour::secondaryLabel))
    , coverageHelp_(new ExplanationHelp(QStringLiteral("Observation coverage"), {}, 40))
    , sessionButton_(pickerButton(QStringLiteral("Battery session")))
    , customButton_(pickerButton(QStringLiteral("Custom window")))
    , timeWindowCaption_(
          new TextLabel(QStringLiteral("Time window"), TextStyle::callout, ThemeColour::secondaryLabel))
    , firstStrip_(new Panel(ThemeColour::regularMaterial, 13))
    , secondStrip_(new Panel(ThemeColour::regularMaterial, 13))
    , rows_(new QVBoxLayout(this))
{
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(6);

    auto* statusRow = row(6);
    status_->setLayout(statusRow);
    // An empty range makes Qt show a busy indicator instead of a percentage.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(40, 6);
    progress_->setAccessibleName(QStringLiteral("Updating the selected time window"));
    statusRow->addWidget(statusSymbol_);
    statusRow->addWidget(progress_);
    statusText_->setWrapping(true);
    statusRow->addWidget(statusText_, 1);

    auto* coverageRow = row(2);
    coverage_->setLayout(coverageRow);
    coverageRow->addWidget(coverageText_);
    coverageRow->addWidget(coverageHelp_);

    setPlainToolTip(sessionButton_, QStringLiteral("Inspect the current uninterrupted battery session"));
    setPlainToolTip(
        customButton_, QStringLiteral("Choose exact times or drag across retained battery history"));
    customButton_->setShortcut(customShortcut());
    // Qt has already toggled the button by now, so toggling again restores the old mark before the
    // signal goes out. `setChecked()` does not emit `clicked`, so the handler does not run again.
    connect(sessionButton_, &QPushButton::clicked, this, [this] {
        sessionButton_->setChecked(!sessionButton_->isChecked()); // the model's window decides the mark
        emit windowChosen(AnalysisWindow::session);
    });
    connect(customButton_, &QPushButton::clicked, this, [this] {
        customButton_->setChecked(!customButton_->isChecked());
        emit customWindowRequested();
    });

    for (AnalysisWindow window : fixedAnalysisWindows()) {
        auto* chip = new WindowChip(window);
        // The same undoing as for the buttons: an unchecked chip is checked by Qt, unchecked here,
        // and checked again once `show()` gets an input with its window.
        connect(chip, &QAbstractButton::clicked, this, [this, chip] {
            chip->setChecked(!chip->isChecked());
            emit windowChosen(chip->window());
        });
        chips_.push_back(chip);
    }
    for (Panel* strip : {firstStrip_, secondStrip_}) {
        strip->setAccessibleName(QStringLiteral("Analysis window"));
        auto* layout = new QHBoxLayout(strip);
        // `needsCompact()` repeats these margins and the spacing as 8 and 3; change them together.
        layout->setContentsMargins(4, 4, 4, 4);
        layout->setSpacing(3);
        strip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    arrange(false);
    // Set once, as this icon stays the same whichever window is shown; the session button's icon
    // is chosen in `show()`.
    setSymbolIcon(customButton_, "calendar.badge.clock", ThemeColour::label, 14);
}

// The width the first row needs on one line, with the same gaps as the wide branch of `arrange()`.
// With a status text of 200, coverage of 120 and buttons of 130 and 140, the picker takes 278 and
// the sum is 219 + 8 + 4 + 120 + 8 + 278 = 637.
int WindowHeader::wideWidth() const
{
    int picker = sessionButton_->sizeHint().width() + 8 + customButton_->sizeHint().width();
    // Measured from the text itself because the label may wrap, and its size hint need not be the
    // width of one line.
    int status = statusText_->fontMetrics().horizontalAdvance(statusText_->text()) + 19;
    return status + 8 + 4 + coverage_->sizeHint().width() + 8 + picker;
}

// Rebuilds the layouts for one of the two arrangements and returns early if it is already in
// place. `arranged_` lets the first call through, since `compact_` starts out equal to the
// constructor's `false`.
void WindowHeader::arrange(bool compact)
{
    if (arranged_ && compact == compact_)
        return;
    arranged_ = true;
    compact_ = compact;
    // Moving a chip to the other strip gives it a new parent, and Qt hands the keyboard focus of a
    // widget that changes parent on to the next one in the chain; the chip keeps it instead.
    QWidget* focused = QApplication::focusWidget();
    // Focus outside the header is left alone; without this test a resize could pull the keyboard
    // away from another part of the window.
    bool keepsFocus = focused && isAncestorOf(focused);
    // This descends into nested layouts but not into widgets, so the strips' own layouts are
    // emptied separately below.
    takeAll(rows_);
    for (Panel* strip : {firstStrip_, secondStrip_})
        takeAll(strip->layout());

    auto* picker = row(8);
    picker->addWidget(sessionButton_);
    picker->addWidget(customButton_);
    if (!compact) {
        auto* line = row(8);
        line->addWidget(status_, 1);
        line->addSpacing(4);
        line->addWidget(coverage_);
        line->addLayout(picker);
        rows_->addLayout(line);
        timeWindowCaption_->hide();
    } else {
        auto* first = row(8);
        first->addWidget(status_, 1);
        first->addSpacing(4);
        first->addWidget(coverage_);
        auto* second = row(6);
        second->addWidget(timeWindowCaption_);
        second->addStretch(1);
        second->addLayout(picker);
        rows_->addLayout(first);
        rows_->addLayout(second);
        // Shown after `addLayout()` has given it a parent: a widget shown without one opens as a
        // window of its own.
        timeWindowCaption_->show();
    }

    // With ten chips, compact puts indexes 0 to 4 in the first strip and 5 to 9 in the second.
    // Wide puts them all in the first, and the empty second strip is hidden.
    std::size_t split = compact ? 5 : chips_.size();
    for (std::size_t index = 0; index < chips_.size(); ++index)
        (index < split ? firstStrip_ : secondStrip_)->layout()->addWidget(chips_[index]);
    auto* strips = new QVBoxLayout;
    strips->setSpacing(4);
    strips->addWidget(firstStrip_, 0, Qt::AlignLeft);
    strips->addWidget(secondStrip_, 0, Qt::AlignLeft);
    secondStrip_->setVisible(compact);
    rows_->addLayout(strips);
    if (keepsFocus)
        focused->setFocus(Qt::OtherFocusReason); // takes effect once the layout shows it again
}

// Compares size hints rather than current sizes, so the answer does not depend on the arrangement
// in place and cannot flip back and forth. Ten chips of 44 need 8 + 27 + 440 = 475; if the first
// row needs 637, a width of 637 is still wide and 636 is compact.
bool WindowHeader::needsCompact(int width) const
{
    int stripWidth = 8 + 3 * (static_cast<int>(chips_.size()) - 1);
    for (WindowChip* chip : chips_)
        stripWidth += chip->sizeHint().width();
    return width < std::max(wideWidth(), stripWidth);
}

void WindowHeader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange(needsCompact(event->size().width()));
}

void WindowHeader::show(const DetailColumnInput& input)
{
    // A message takes precedence over loading: with both set, the clock symbol and "Window
    // unavailable" show and the progress bar stays hidden.
    bool failed = input.dashboardMessage.has_value();
    statusSymbol_->setVisible(!input.dashboardLoading || failed);
    statusSymbol_->setSymbol(failed ? "clock.badge.exclamationmark" : "clock");
    progress_->setVisible(!failed && input.dashboardLoading);
    // The last case dereferences `input.dashboard`, so an input that is neither failed nor loading
    // must carry one.
    QString status = failed      ? QStringLiteral("Window unavailable")
        : input.dashboardLoading ? QStringLiteral("Updating window…")
                                 : qs(windowRangeText(*input.dashboard, input.window));
    statusText_->setTextIfChanged(status);
    setAccessibleNameIfChanged(statusText_,
        !failed && input.dashboardLoading ? QStringLiteral("Updating the selected time window") : status);

    coverageText_->setTextIfChanged(qs(observationCoverageText(input)));
    coverageHelp_->setExplanation(QStringLiteral("Observation coverage"), qs(coverageExplanation(input)),
        qs(coverageExplanation(input, spokenDuration)));
    // The figure and its help at half strength while the window loads: it may be about to change.
    if (input.dashboardLoading != (coverage_->graphicsEffect() != nullptr)) {
        // The presence of the effect serves as the record of being dimmed, so repeated inputs
        // while loading do not build a new one. Passing null below makes Qt delete the installed
        // effect.
        if (input.dashboardLoading) {
            auto* dim = new QGraphicsOpacityEffect(coverage_);
            dim->setOpacity(0.5);
            coverage_->setGraphicsEffect(dim);
        } else {
            coverage_->setGraphicsEffect(nullptr);
        }
    }

    bool session = input.window == AnalysisWindow::session;
    bool custom = input.window == AnalysisWindow::custom;
    sessionButton_->setChecked(session);
    setButtonTinted(sessionButton_, session);
    sessionButton_->setFont(themeFont(TextStyle::callout, session ? Weight::semibold : Weight::regular));
    setSymbolIcon(sessionButton_, session ? "checkmark.circle" : "battery.75percent", ThemeColour::label, 14);
    customButton_->setChecked(custom);
    setButtonTinted(customButton_, custom);
    // A button's new text replaces its shortcut with the text's mnemonic, so the shortcut is set again.
    customButton_->setText(custom ? QStringLiteral("Custom selected") : QStringLiteral("Custom window"));
    customButton_->setShortcut(customShortcut());
    // When the input's window belongs to none of the chips, this leaves them all unchecked.
    for (WindowChip* chip : chips_) {
        if (chip->isChecked() != (chip->window() == input.window)) {
            chip->setChecked(chip->window() == input.window);
            chip->update();
        }
    }
    // A shorter range text can make room again, as a longer one can take it.
    if (width() > 0)
        arrange(needsCompact(width()));
}

} // namespace jm
