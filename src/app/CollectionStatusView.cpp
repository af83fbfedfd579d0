/*
 * Shows the state of a model it owns as a centred column of labels. The constructor builds the
 * labels and subscribes to the model's change signal; each change makes the view reread the
 * published state, rewrite the texts and recolour them. Collection starts with the first show
 * event, not at construction, and the application becoming active asks the model to resume.
 */
#include "app/CollectionStatusView.h"

#include "app/AppSymbols.h"
#include "app/ShellStyle.h"
#include "app/WindowEnvironment.h"
#include "model/ModelNotices.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace jm {

namespace {

// Only collecting gets a colour of its own; paused, unavailable and starting share the secondary
// text colour.
QColor stateColour(const CollectionState& state, const QPalette& palette)
{
    if (state.kind == CollectionState::Kind::collecting)
        return QColor(0x2e, 0xa0, 0x43); // green in light and dark alike
    return secondaryTextColour(palette);
}

} // namespace

CollectionStatusView::CollectionStatusView(QWidget* window, QWidget* parent)
    : QWidget(parent)
    , model_(std::make_unique<JoulemarksModel>(nullptr, std::make_shared<WindowEnvironment>(window)))
{
    setMinimumSize(520, 340);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(48, 40, 48, 40);
    column->setSpacing(12);
    column->addStretch(1);

    // The labels are made without a parent; the layout installed on this widget makes them its
    // children, and so it deletes them.
    symbol_ = new QLabel;
    symbol_->setAlignment(Qt::AlignHCenter);
    column->addWidget(symbol_);

    auto* title = new QLabel(QStringLiteral("Joulemarks"));
    title->setFont(shellFont(TextStyle::largeTitle, font()));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);

    auto* stateRow = new QHBoxLayout;
    stateRow->setSpacing(6);
    stateRow->addStretch(1);
    stateDot_ = new QLabel(QStringLiteral("●"));
    stateRow->addWidget(stateDot_);
    stateTitle_ = new QLabel;
    stateTitle_->setFont(shellFont(TextStyle::headline, font()));
    stateRow->addWidget(stateTitle_);
    stateRow->addStretch(1);
    column->addLayout(stateRow);

    stateExplanation_ = new QLabel;
    stateExplanation_->setAlignment(Qt::AlignHCenter);
    stateExplanation_->setWordWrap(true);
    column->addWidget(stateExplanation_);

    banner_ = new QLabel;
    banner_->setAlignment(Qt::AlignHCenter);
    banner_->setWordWrap(true);
    column->addWidget(banner_);

    column->addSpacing(8);
    scope_ = new QLabel(QString::fromUtf8(scopeLine));
    scope_->setFont(shellFont(TextStyle::callout, font()));
    scope_->setAlignment(Qt::AlignHCenter);
    scope_->setWordWrap(true);
    // The first width is what the side margins leave at the minimum size: 520 - 2 * 48 = 424.
    column->addLayout(centredColumn(scope_, minimumWidth() - 96, 520));
    column->addStretch(1);

    notices_ = new ModelNotices(*model_, platform::SessionWatcher::connect(), this);
    // This application coming to the front resumes collection, as a wake does.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            model_->resumeCollection();
    });
    connect(model_.get(), &JoulemarksModel::changed, this, [this] { showModelState(); });
    applyColours();
    // The signal reports only later changes, so the first state has to be filled in here.
    showModelState();
}

// Left to the QObject parent, the notices would be deleted in the base class destructor, which
// runs after model_ has been destroyed.
CollectionStatusView::~CollectionStatusView()
{
    delete notices_; // it refers to the model, which goes next
    notices_ = nullptr;
}

QString CollectionStatusView::stateTitle(const CollectionState& state)
{
    switch (state.kind) {
    case CollectionState::Kind::paused:
        return QStringLiteral("Paused");
    case CollectionState::Kind::unavailable:
        return QStringLiteral("Unavailable");
    case CollectionState::Kind::starting:
        return QStringLiteral("Starting measurement");
    case CollectionState::Kind::collecting:
        return QStringLiteral("Live");
    }
    return {};
}

QString CollectionStatusView::stateExplanation(const CollectionState& state)
{
    switch (state.kind) {
    case CollectionState::Kind::paused:
        return QStringLiteral("Paused: ") + QString::fromStdString(state.reason);
    case CollectionState::Kind::unavailable:
        return QStringLiteral("Unavailable: ") + QString::fromStdString(state.reason);
    case CollectionState::Kind::starting:
        return QStringLiteral("Starting private energy measurements");
    case CollectionState::Kind::collecting:
        return QStringLiteral("Live: Joulemarks is collecting private measurements");
    }
    return {};
}

void CollectionStatusView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // exchange returns the old value while setting the flag, so a view that is hidden and shown
    // again does not start collection twice.
    if (std::exchange(started_, true))
        return;
    model_->startCollection();
}

void CollectionStatusView::showModelState()
{
    const auto& published = model_->published();
    stateTitle_->setText(stateTitle(published.collectionState));
    stateExplanation_->setText(stateExplanation(published.collectionState));
    // The short title reads only "Paused" or "Unavailable"; assistive tools get the full sentence
    // with the reason.
    stateTitle_->setAccessibleName(stateExplanation(published.collectionState));
    // The banner message wins when both are set; the dashboard message appears only without one.
    // With neither, the label is emptied and hidden, so it takes no room in the column.
    const auto& message = published.bannerMessage ? published.bannerMessage : published.dashboardMessage;
    banner_->setText(message ? QString::fromStdString(*message) : QString());
    banner_->setVisible(message.has_value());
    // The dot's colour depends on the state, so it must be refreshed with the texts.
    applyColours();
}

// applyColours sets the palettes of the labels, not of this widget, so handling a palette change
// here does not trigger another one.
void CollectionStatusView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyColours();
}

void CollectionStatusView::applyColours()
{
    QColor secondary = secondaryTextColour(palette());
    // The tint is baked into the pixmap, so a new highlight colour needs a new drawing; at a ratio
    // of 2 the 48 points become 96 pixels.
    symbol_->setPixmap(
        symbolPixmap(AppSymbol::battery, palette().color(QPalette::Highlight), 48, devicePixelRatioF()));
    // Starts from the label's own palette so that only the text role changes and its other colours
    // stay.
    auto tint = [](QLabel* label, const QColor& colour) {
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, colour);
        label->setPalette(colours);
    };
    tint(stateDot_, stateColour(model_->published().collectionState, palette()));
    tint(stateExplanation_, secondary);
    tint(scope_, secondary);
}

} // namespace jm
