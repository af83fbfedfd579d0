/*
 * Builds a modal dialog from a review that is moved in once, and afterwards changes only whether
 * the choose button is enabled. The constructor stacks a header, a scrolling body and a button
 * row, and must build the buttons before it calls refresh, which uses one of them. The enabled
 * state is asked for again when the sheet is shown, when Return is pressed and whenever the owner
 * calls refresh. Accepting and rejecting both end in done, which closes the dialog and then emits
 * one of two signals, once in the life of the object.
 */
#include "ui/main/ExportReviewSheet.h"

#include "ui/common/AccessibleControls.h"

#include "ui/common/BoxLayouts.h"
#include "ui/common/DateText.h"
#include "ui/common/DisplayFormatters.h"
#include "ui/common/Panel.h"
#include "ui/common/ScreenRoom.h"
#include "ui/common/ShareFormatters.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace jm {
namespace {

constexpr int sheetWidth = 650;
constexpr int jsonSheetHeight = 620;
constexpr int csvSheetHeight = 550;
constexpr int sheetPadding = 24;
// The key under which summaryRow leaves a row's spoken text and makeBody finds it again. It names
// a dynamic property, so a row needs no class of its own.
constexpr const char* spokenRowProperty = "joulemarksSpokenRow";

// Two choices hang on this test, the sheet's height and its wording; a format that is not JSON is
// treated as CSV in both.
bool isJSON(const JoulemarksExportReview& review)
{
    return review.format == JoulemarksModel::ExportFormat::json;
}

// One label and its value, the value at the trailing edge. The card that holds the rows reads
// them, each caption with its value, so the two texts are not read apart.
QWidget* summaryRow(const QString& label, const QString& value)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // Hidden before their texts are set: the first text makes a label's screen-reader element.
    auto* name = new TextLabel({}, TextStyle::callout, ThemeColour::label);
    auto* shown = new TextLabel({}, TextStyle::callout, ThemeColour::secondaryLabel);
    name->setHiddenFromAccessibility(true);
    shown->setHiddenFromAccessibility(true);
    name->setText(label);
    shown->setText(value);
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A value too long for the row is cut short in the drawing only; the property below carries it
    // whole for the screen reader.
    shown->setElided(true);
    row->setProperty(spokenRowProperty, label + QLatin1Char(' ') + value);
    layout->addWidget(name);
    // The value takes all the spare width, which is what brings its right-aligned text to the
    // trailing edge.
    layout->addWidget(shown, 1);
    return row;
}

// The scrolled body. Its wrapping texts would count at their narrowest as its minimum, and the
// scroll bar would show even when everything fits: its height comes from its width instead.
class ReviewBody : public QWidget {
public:
    // A default QSize is invalid (-1 by -1), which Qt takes as no minimum at all.
    QSize minimumSizeHint() const override { return {}; }
};

QString rangeDate(Date date)
{
    return qs(exportRangeDateText(date).value_or(std::string(unavailableText)));
}

} // namespace

// The sheet owns its review and its callback. `canConfirm` can be called whenever the sheet
// refreshes, so what it captures has to live as long as the sheet.
ExportReviewSheet::ExportReviewSheet(JoulemarksExportReview review,
    std::function<bool(const JoulemarksExportReview&)> canConfirm, bool startsCollection, QWidget* parent)
    : QDialog(parent)
    , review_(std::move(review))
    , canConfirm_(std::move(canConfirm))
    , startsCollection_(startsCollection)
{
    // Blocks the window the sheet belongs to, not the application's other windows.
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Export this window"));
    const QSize size(sheetWidth, isJSON(review_) ? jsonSheetHeight : csvSheetHeight);
    setFixedSize(size);
    // With large text on a small screen the sheet is smaller and its review scrolls.
    keepWithinScreen(this, size);

    auto* layout = bareColumn(20, this);
    layout->setContentsMargins(sheetPadding, sheetPadding, sheetPadding, sheetPadding);
    layout->addWidget(makeHeader());
    // The stretch gives the review all the height left over, so the header and the buttons stay in
    // view while it scrolls.
    layout->addWidget(makeBody(), 1);
    layout->addWidget(makeButtons());
    // Has to come before the focus is placed: the next step reads whether the choose button is
    // enabled, and a disabled button cannot take the keyboard.
    refresh();
    // The keyboard starts on the default action, which Return also takes.
    (chooseButton_->isEnabled() ? chooseButton_ : cancelButton_)->setFocus(Qt::OtherFocusReason);
}

QWidget* ExportReviewSheet::makeHeader()
{
    auto* header = new QWidget;
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* symbol = new SymbolView("square.and.arrow.up", ThemeColour::accent, 26);
    symbol->setFrame(40, 40);
    layout->addWidget(symbol, 0, Qt::AlignTop);

    auto* texts = new QWidget;
    auto* stack = bareColumn(5, texts);
    auto* title = new TextLabel(QStringLiteral("Export this window"), TextStyle::title2);
    title->setTextStyle(TextStyle::title2, Weight::semibold);
    stack->addWidget(title);
    QString word = isJSON(review_) ? QStringLiteral("JSON") : QStringLiteral("CSV");
    stack->addWidget(
        wrappingLabel(QStringLiteral("Review your %1 report, then choose where to save it.").arg(word),
            TextStyle::callout, ThemeColour::secondaryLabel));
    // Both parts are aligned to the top, so the symbol stays level with the title when the
    // sentence under it wraps to more lines.
    layout->addWidget(texts, 1, Qt::AlignTop);
    return header;
}

QWidget* ExportReviewSheet::makeBody()
{
    auto* scroll = new QScrollArea;
    scroll->setFocusPolicy(Qt::NoFocus); // no stop of its own: nothing in it takes the keyboard
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width and its texts wrap to it, so only the vertical
    // direction ever needs to scroll.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);

    auto* content = new ReviewBody;
    content->setAutoFillBackground(false);
    auto* stack = bareColumn(18, content);
    stack->setContentsMargins(0, 0, 10, 0); // clear of the scroll bar when there is one

    const DashboardSnapshot& snapshot = review_.snapshot;
    auto* card = new Panel(ThemeColour::regularMaterial, 14);
    readAsText(card);
    auto* rows = bareColumn(10, card);
    rows->setContentsMargins(16, 16, 16, 16);
    rows->addWidget(summaryRow(QStringLiteral("Window"), qs(review_.windowLabel)));
    rows->addWidget(summaryRow(QStringLiteral("From"), rangeDate(snapshot.rangeStart)));
    rows->addWidget(summaryRow(QStringLiteral("To"), rangeDate(snapshot.rangeEnd)));
    rows->addWidget(summaryRow(QStringLiteral("Applications"),
        QStringLiteral("All ") + qs(integerText(std::int64_t(snapshot.apps.size())))
            + QStringLiteral(" in this window")));
    rows->addWidget(summaryRow(QStringLiteral("Observed"), qs(formattedShare(observedFraction(snapshot)))));
    // The rows' texts are gathered into one name for the card, a line for each, such as
    // "Applications All 12 in this window". This has to follow the last addWidget above, or the
    // later rows would go unread. Only direct children are visited, in the order they were added,
    // and those without the property are skipped.
    QStringList spoken;
    for (QWidget* row : card->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (row->property(spokenRowProperty).isValid())
            spoken << row->property(spokenRowProperty).toString();
    card->setAccessibleName(spoken.join(QLatin1Char('\n')));
    stack->addWidget(card);

    auto* contents = new QWidget;
    auto* texts = bareColumn(8, contents);
    texts->addWidget(wrappingLabel(
        QStringLiteral("Included in your report"), TextStyle::headline, ThemeColour::secondaryLabel));
    texts->addWidget(wrappingLabel(
        QStringLiteral(
            "Application names, identifiers, activity times, recorded resource work, confidence, estimated "
            "shares, and the unallocated system remainder. An identifier may include a local installation "
            "path when no app identifier is available."),
        TextStyle::callout, ThemeColour::secondaryLabel));
    if (isJSON(review_)) {
        texts->addWidget(wrappingLabel(
            QStringLiteral(
                "JSON also includes the methodology, whole-Mac battery drop, forecast and available system "
                "power estimates, plus separately timestamped current app states and readings as they "
                "appeared when this review opened."),
            TextStyle::callout, ThemeColour::secondaryLabel));
    }
    // One such application is enough to add the paragraph, and a window without applications never
    // shows it.
    if (hasAppWithoutVerifiedCPUTime(snapshot)) {
        texts->addWidget(wrappingLabel(
            QStringLiteral(
                "For apps with earlier readings in this interval, standard CPU time and trends are "
                "unavailable because the timing units cannot be verified. Their recorded shares and "
                "confidence remain included. Enhanced readings keep their own availability."),
            TextStyle::callout, ThemeColour::secondaryLabel));
    }
    texts->addWidget(wrappingLabel(
        QStringLiteral(
            "The report covers every retained app in this interval, including apps hidden by search. It "
            "does not include individual process rows."),
        TextStyle::callout, ThemeColour::secondaryLabel));
    stack->addWidget(contents);

    auto* privacy = new QWidget;
    addSymbolNote(bareRow(6, privacy), "lock", 13,
        QStringLiteral("Usage history can reveal how you use your Mac. Share the report only with "
                       "people you trust."));
    stack->addWidget(privacy);
    // Takes up the spare height, so a short review sits at the top instead of spreading out.
    stack->addStretch(1);

    // Comes last because the scroll area sizes the content as it takes it, which needs the layout
    // to be in place. The scroll area owns the content from here on.
    scroll->setWidget(content);
    return scroll;
}

QWidget* ExportReviewSheet::makeButtons()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* upload = new TextLabel(QStringLiteral("Joulemarks does not upload this report."),
        TextStyle::callout, ThemeColour::secondaryLabel);
    // When room is short the note gives way, not the buttons.
    upload->setElided(true);
    layout->addWidget(upload, 1);
    layout->addSpacing(10);

    cancelButton_ = new QPushButton(QStringLiteral("Cancel"));
    chooseButton_ = new QPushButton(QStringLiteral("Choose destination\u2026"));
    setButtonStyle(chooseButton_, ButtonStyle::prominent);
    for (QPushButton* button : {cancelButton_, chooseButton_}) {
        button->setMinimumHeight(32); // the large control size
        button->setFont(themeFont(TextStyle::body));
        // Measured after the font is set, since the size hint depends on it; the other way round
        // the width would fit the old font.
        button->setMinimumWidth(button->sizeHint().width() + 16); // room around the title
        button->setAutoDefault(false); // Return is the default action's, wherever the focus is
        layout->addWidget(button);
    }
    chooseButton_->setDefault(true);
    cancelButton_->setAccessibleDescription(QStringLiteral("Closes the review without saving"));
    chooseButton_->setAccessibleDescription(QStringLiteral("Opens the save panel for the reviewed report"));
    // Cancel and Escape both go through reject, so they reach done with the same result and are
    // reported alike.
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(chooseButton_, &QPushButton::clicked, this, &QDialog::accept);
    return row;
}

void ExportReviewSheet::refresh()
{
    // The tests run from left to right, so the callback is called only when the sheet drives
    // collection and a callback was given. Calling an empty std::function would throw.
    bool enabled = !startsCollection_ || !canConfirm_ || canConfirm_(review_);
    chooseButton_->setEnabled(enabled);
}

double ExportReviewSheet::observedFraction(const DashboardSnapshot& snapshot)
{
    double duration = snapshot.rangeEnd - snapshot.rangeStart;
    // Written as a negated comparison so that whatever is not above zero is turned away before the
    // division.
    if (!std::isfinite(duration) || !(duration > 0))
        return 0;
    double observed = snapshot.observedSeconds;
    if (!std::isfinite(observed) || observed < 0)
        return 0;
    // In a window of 900 seconds, 720 observed gives 0.8; 960 would give about 1.07 and is held at
    // 1.
    return std::min(observed / duration, 1.0);
}

bool ExportReviewSheet::hasAppWithoutVerifiedCPUTime(const DashboardSnapshot& snapshot)
{
    return std::any_of(snapshot.apps.begin(), snapshot.apps.end(),
        [](const AppSummary& app) { return !app.hasVerifiedCPUTime(); });
}

void ExportReviewSheet::showEvent(QShowEvent* event)
{
    // The model may have changed between building the sheet and showing it, so the button is
    // brought up to date before it is seen.
    refresh();
    QDialog::showEvent(event);
}

void ExportReviewSheet::keyPressEvent(QKeyEvent* event)
{
    // Return acts on the button as the model would enable it now, not as it was last drawn.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        refresh();
    // QDialog clicks the default button only while it is enabled. If the refresh has just turned
    // it off, Return does nothing and the sheet stays open.
    QDialog::keyPressEvent(event);
}

void ExportReviewSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), themeColour(ThemeColour::textBackground));
}

void ExportReviewSheet::done(int result)
{
    QDialog::done(result); // hides the sheet first
    // The flag is set before a signal goes out, so a slot that closes the sheet again causes no
    // second report. It is never reset: a sheet that is shown again after closing reports nothing,
    // and each review needs a new one.
    if (std::exchange(reported_, true))
        return;
    // Every result other than Accepted counts as a cancellation, including the one from closing
    // the window.
    if (result == QDialog::Accepted)
        emit destinationChosen();
    else
        emit cancelled();
}

} // namespace jm
