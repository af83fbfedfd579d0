#include "ui/detail/EnhancedTelemetrySetup.h"

#include "model/JoulemarksModel.h"
#include "ui/common/NoticeBanner.h"
#include "ui/common/SeparatorLine.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"
#include "ui/detail/ApprovalPrompt.h"
#include "ui/detail/OnboardingControls.h"
#include "ui/detail/TruthSection.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace jm {
namespace {

using Kind = EnhancedTelemetryStatus::Kind;

struct StatusPresentation {
    ThemeColour tint;
    const char* symbol;
    QString title;
    QString text;
};

StatusPresentation presentationOf(const EnhancedTelemetryStatus& status)
{
    switch (status.kind()) {
    case Kind::disabled:
        return {ThemeColour::secondaryLabel, "circle", QStringLiteral("Standard detail is ready to use"),
            QStringLiteral(
                "Your current view works without extra access. For more detail, macOS requires one "
                "administrator approval because these readings cover other apps.")};
    case Kind::approvalRequired:
        return {ThemeColour::orange, "person.badge.key", QStringLiteral("Finish approval in System Settings"),
            QStringLiteral(
                "Allow Joulemarks’s background component in the Login Items section of System Settings. "
                "Then return here and choose Check again. Standard detail stays available.")};
    case Kind::ready:
        return {ThemeColour::green, "checkmark.seal.fill", QStringLiteral("Enhanced access is approved"),
            QStringLiteral(
                "Joulemarks reconnects automatically while open. Apple’s detailed readings are included "
                "when available, with their source and confidence kept visible.")};
    case Kind::unavailable:
        break;
    }
    return {ThemeColour::orange, "exclamationmark.triangle",
        QStringLiteral("Standard detail remains available"), qs(status.reason())};
}

// The notice under the explanation rows: the last outcome, unless an unavailable status already
// shows that very sentence as its reason.
bool showsNotice(const EnhancedTelemetrySetupInput& input)
{
    if (!input.message || input.message->empty())
        return false;
    return !(input.status.kind() == Kind::unavailable && input.status.reason() == *input.message);
}

QWidget* progressLabel()
{
    auto* progress = new QWidget;
    auto* row = new QHBoxLayout(progress);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* hourglass = new SymbolView("hourglass", ThemeColour::label, 13);
    hourglass->setFrame(16, 16);
    row->addWidget(hourglass);
    row->addWidget(new TextLabel(QStringLiteral("Updating access…"), TextStyle::callout, ThemeColour::label));
    row->addStretch(1);
    return progress;
}

} // namespace

// The status card: the status title with its symbol over the status text, on a wash of the status
// tint; one element for a screen reader. Painted, so the reason of an unavailable status is only
// ever text.
class EnhancedTelemetrySetup::StatusCard : public QWidget {
public:
    StatusCard()
    {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        readAsText(this);
    }

    void setPresentation(StatusPresentation presentation)
    {
        presentation_ = std::move(presentation);
        // Read as one text, the title and then the status text (for an unavailable status, why).
        setAccessibleName(presentation_.title + QLatin1Char('\n') + presentation_.text);
        updateGeometry();
        update();
    }
    const StatusPresentation& presentation() const { return presentation_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layoutFor(width).height; }
    QSize sizeHint() const override { return {600, heightForWidth(600)}; }
    QSize minimumSizeHint() const override { return {240, heightForWidth(240)}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        Layout layout = layoutFor(width());
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath wash;
        wash.addRoundedRect(QRectF(rect()), radius, radius);
        painter.fillPath(wash, themeColour(presentation_.tint, 0.08));

        QFontMetrics titleMetrics(themeFont(TextStyle::headline));
        qreal symbolTop = layout.title.top() + (titleMetrics.height() - symbolPoints) / 2.0;
        painter.drawPixmap(QPointF(padding, symbolTop),
            symbolPixmap(
                presentation_.symbol, themeColour(ThemeColour::label), symbolPoints, devicePixelRatioF()));
        painter.setFont(themeFont(TextStyle::headline));
        painter.setPen(themeColour(ThemeColour::label));
        painter.drawText(layout.title, flags, presentation_.title);
        painter.setFont(themeFont(TextStyle::callout));
        painter.setPen(themeColour(ThemeColour::secondaryLabel));
        painter.drawText(layout.text, flags, presentation_.text);
    }

private:
    static constexpr int padding = 18;
    static constexpr int spacing = 10;
    static constexpr int symbolPoints = 15;
    static constexpr int symbolGap = 7;
    static constexpr qreal radius = 18;
    static constexpr int flags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;

    struct Layout {
        QRect title;
        QRect text;
        int height = 0;
    };

    Layout layoutFor(int width) const
    {
        auto measure = [](TextStyle style, int available, const QString& text) {
            return QFontMetrics(themeFont(style))
                .boundingRect(QRect(0, 0, available, 100000), flags, text)
                .height();
        };
        Layout layout;
        int titleLeft = padding + symbolPoints + symbolGap;
        int titleWidth = qMax(1, width - titleLeft - padding);
        layout.title = QRect(
            titleLeft, padding, titleWidth, measure(TextStyle::headline, titleWidth, presentation_.title));
        int textWidth = qMax(1, width - 2 * padding);
        layout.text = QRect(padding, layout.title.bottom() + 1 + spacing, textWidth,
            measure(TextStyle::callout, textWidth, presentation_.text));
        layout.height = layout.text.bottom() + 1 + padding;
        return layout;
    }

    StatusPresentation presentation_ = presentationOf(EnhancedTelemetryStatus::disabled());
};

EnhancedTelemetrySetup::EnhancedTelemetrySetup(EnhancedTelemetrySetupActions actions, QWidget* parent)
    : QWidget(parent)
    , actions_(std::move(actions))
{
    setFixedSize(contentWidth, contentHeight);
    setAccessibleName(QStringLiteral("Enhanced energy detail"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(new SeparatorLine);
    layout->addWidget(buildBody(), 1);
    layout->addWidget(new SeparatorLine);
    layout->addWidget(buildFooter());

    bindKey(this, Qt::Key_Escape, [this] { close_->click(); });
    bindKey(this, Qt::Key_Return, [this] { clickIfAvailable(defaultButton()); });
    bindKey(this, Qt::Key_Enter, [this] { clickIfAvailable(defaultButton()); });

    apply();
}

QWidget* EnhancedTelemetrySetup::buildHeader()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(12);

    auto* symbol = new SymbolView("waveform.badge.magnifyingglass", ThemeColour::label, 20);
    symbol->setFrame(24, 24);
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* title = headingLabel(QStringLiteral("Enhanced energy detail"), TextStyle::title2, Weight::semibold);
    row->addWidget(title, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(new TextLabel(QStringLiteral("Optional"), TextStyle::callout, ThemeColour::secondaryLabel),
        0, Qt::AlignVCenter);

    close_ = new QPushButton;
    setButtonStyle(close_, ButtonStyle::plain);
    close_->setAutoDefault(false);
    close_->setFixedSize(40, 40);
    close_->setIconSize(QSize(14, 14));
    close_->setFocusPolicy(Qt::StrongFocus);
    setSymbolIcon(close_, "xmark", ThemeColour::label, 14);
    close_->setAccessibleName(QStringLiteral("Close enhanced detail"));
    setPlainToolTip(close_, QStringLiteral("Close enhanced detail"));
    QObject::connect(close_, &QPushButton::clicked, this, [this] { run(actions_.dismiss); });
    row->addWidget(close_, 0, Qt::AlignVCenter);
    return header;
}

QWidget* EnhancedTelemetrySetup::buildBody()
{
    auto* content = new ScrollContent;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(24);
    card_ = new StatusCard;
    stack->addWidget(card_);

    auto* sections = new QWidget;
    auto* sectionColumn = new QVBoxLayout(sections);
    sectionColumn->setContentsMargins(0, 0, 0, 0);
    sectionColumn->setSpacing(22);
    sectionColumn->addWidget(new TruthSection(QStringLiteral("More detail from Apple"),
        "chart.bar.doc.horizontal",
        QStringLiteral(
            "Adds Energy Impact, GPU and network activity, process grouping, terminated activity, work "
            "priorities, and component power when macOS supplies them. These readings remain estimates.")));
    sectionColumn->addWidget(
        new TruthSection(QStringLiteral("Read-only access, local history"), "lock.shield",
            QStringLiteral(
                "The approved component only reads Apple’s energy measurements. It cannot change files or "
                "settings, accept commands from other apps, or upload data.")));
    sectionColumn->addWidget(
        new TruthSection(QStringLiteral("Short captures while Joulemarks is open"), "timer",
            QStringLiteral(
                "After approval, signed installed updates reconnect automatically. Detailed readings run in "
                "short bursts. Removing access keeps your history and returns to standard detail.")));
    stack->addWidget(sections);

    notice_ = new NoticeBanner;
    setAccessibilityIdentifier(notice_, QStringLiteral("enhanced.notice"));
    stack->addWidget(notice_);
    stack->addStretch(1);
    scrollArea_ = verticalScrollArea(content);
    return scrollArea_;
}

QWidget* EnhancedTelemetrySetup::buildFooter()
{
    auto* footer = new QWidget;
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    progress_ = progressLabel();
    column->addWidget(progress_);
    approvalNotice_ = new NoticeBanner;
    column->addWidget(approvalNotice_);

    remove_ = sheetButton(QStringLiteral("Remove access"), ButtonStyle::standard);
    makeDestructive(remove_);
    useStandard_ = sheetButton(QStringLiteral("Use standard detail"), ButtonStyle::standard);
    checkAgain_ = sheetButton(QStringLiteral("Check again"), ButtonStyle::standard);
    openSettings_ = sheetButton(QStringLiteral("Open System Settings"), ButtonStyle::prominent);
    setAccessibilityIdentifier(openSettings_, QStringLiteral("enhanced.settings"));
    openSettings_->setAccessibleDescription(
        QStringLiteral("Opens macOS approval settings for Joulemarks’s background component"));
    enable_ = sheetButton(QStringLiteral("Enable enhanced detail"), ButtonStyle::prominent);
    setAccessibilityIdentifier(enable_, QStringLiteral("enhanced.enable"));
    done_ = sheetButton(QStringLiteral("Done"), ButtonStyle::prominent);

    QObject::connect(remove_, &QPushButton::clicked, this, [this] {
        if (!input_.actionInProgress)
            run(actions_.removeEnhancedTelemetry);
    });
    QObject::connect(useStandard_, &QPushButton::clicked, this, [this] { run(actions_.dismiss); });
    QObject::connect(checkAgain_, &QPushButton::clicked, this, &EnhancedTelemetrySetup::checkAgain);
    QObject::connect(openSettings_, &QPushButton::clicked, this, [this] {
        if (!input_.actionInProgress && !input_.approvalPromptOpen)
            run(actions_.openApprovalSettings);
    });
    QObject::connect(enable_, &QPushButton::clicked, this, [this] {
        if (!input_.actionInProgress)
            run(actions_.enableEnhancedTelemetry);
    });
    QObject::connect(done_, &QPushButton::clicked, this, [this] { run(actions_.dismiss); });

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(remove_);
    row->addStretch(1);
    for (QPushButton* button : {useStandard_, checkAgain_, openSettings_, enable_, done_})
        row->addWidget(button);
    column->addLayout(row);
    return footer;
}

void EnhancedTelemetrySetup::setInput(const EnhancedTelemetrySetupInput& input)
{
    if (input == input_)
        return;
    input_ = input;
    apply();
}

void EnhancedTelemetrySetup::apply()
{
    const EnhancedTelemetrySetupInput& input = input_;
    Kind kind = input.status.kind();
    bool busy = input.actionInProgress;

    card_->setPresentation(presentationOf(input.status));

    bool notice = showsNotice(input);
    if (notice)
        notice_->setNotice(qs(*input.message), "info.circle", ThemeColour::accent);
    notice_->setVisible(notice);

    progress_->setVisible(busy);
    bool approvalMessage = input.approvalPromptMessage && !input.approvalPromptMessage->empty();
    if (approvalMessage)
        approvalNotice_->setNotice(
            qs(*input.approvalPromptMessage), "exclamationmark.triangle", ThemeColour::orange);
    approvalNotice_->setVisible(approvalMessage);

    remove_->setVisible(kind == Kind::approvalRequired || kind == Kind::ready);
    useStandard_->setVisible(kind == Kind::disabled);
    enable_->setVisible(kind == Kind::disabled);
    checkAgain_->setVisible(kind == Kind::approvalRequired);
    openSettings_->setVisible(kind == Kind::approvalRequired);
    done_->setVisible(kind == Kind::ready || kind == Kind::unavailable);

    remove_->setEnabled(!busy);
    checkAgain_->setEnabled(!busy);
    openSettings_->setEnabled(!busy && !input.approvalPromptOpen);
    enable_->setEnabled(!busy);
}

QPushButton* EnhancedTelemetrySetup::defaultButton() const
{
    switch (input_.status.kind()) {
    case Kind::disabled:
        return enable_;
    case Kind::approvalRequired:
        return openSettings_;
    case Kind::ready:
    case Kind::unavailable:
        break;
    }
    return done_;
}

void EnhancedTelemetrySetup::checkAgain()
{
    if (!input_.actionInProgress)
        run(actions_.prepareEnhancedTelemetry);
}

void EnhancedTelemetrySetup::run(const std::function<void()>& action) const
{
    if (action)
        action();
}

std::vector<QPushButton*> EnhancedTelemetrySetup::visibleButtons() const
{
    std::vector<QPushButton*> shown;
    for (QPushButton* button : {remove_, useStandard_, checkAgain_, openSettings_, enable_, done_}) {
        if (button->isVisibleTo(const_cast<EnhancedTelemetrySetup*>(this)))
            shown.push_back(button);
    }
    return shown;
}

QString EnhancedTelemetrySetup::statusTitle() const
{
    return card_->presentation().title;
}

QString EnhancedTelemetrySetup::statusText() const
{
    return card_->presentation().text;
}

std::string EnhancedTelemetrySetup::statusSymbol() const
{
    return card_->presentation().symbol;
}

void EnhancedTelemetrySetup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), themeColour(ThemeColour::windowBackground));
}

EnhancedTelemetrySetupInput EnhancedTelemetrySetup::inputFrom(
    const JoulemarksModel& model, const ApprovalPrompt* prompt)
{
    const auto& published = model.published();
    EnhancedTelemetrySetupInput input;
    input.status = published.enhancedStatus;
    input.actionInProgress = published.enhancedActionInProgress;
    input.message = published.enhancedMessage;
    if (prompt) {
        input.approvalPromptOpen = prompt->isOpen();
        input.approvalPromptMessage = prompt->message();
    }
    return input;
}

void EnhancedTelemetrySetup::bindToModel(
    EnhancedTelemetrySetup& setup, JoulemarksModel& model, ApprovalPrompt* prompt)
{
    // The prompt may go before the sheet; the sheet then shows no prompt.
    QPointer<ApprovalPrompt> guarded(prompt);
    auto refresh = [&setup, &model, guarded] { setup.setInput(inputFrom(model, guarded.data())); };
    QObject::connect(&model, &JoulemarksModel::changed, &setup, refresh);
    if (prompt)
        QObject::connect(prompt, &ApprovalPrompt::changed, &setup, refresh);
    refresh();
}

EnhancedTelemetrySetup* EnhancedTelemetrySetup::forModel(
    JoulemarksModel& model, ApprovalPrompt* prompt, QWidget* parent)
{
    EnhancedTelemetrySetupActions actions;
    actions.enableEnhancedTelemetry = [&model] { model.enableEnhancedTelemetry(); };
    actions.removeEnhancedTelemetry = [&model] { model.removeEnhancedTelemetry(); };
    actions.prepareEnhancedTelemetry = [&model] {
        if (!model.published().enhancedActionInProgress)
            model.prepareEnhancedTelemetry(true);
    };
    actions.openApprovalSettings = [prompt = QPointer<ApprovalPrompt>(prompt)] {
        if (prompt)
            prompt->open();
    };
    actions.dismiss = [&model] { model.setShowsEnhancedTelemetry(false); };
    auto* setup = new EnhancedTelemetrySetup(std::move(actions), parent);
    bindToModel(*setup, model, prompt);
    return setup;
}

} // namespace jm
