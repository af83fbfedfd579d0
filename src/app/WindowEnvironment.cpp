#include "app/WindowEnvironment.h"

#include <QCoroSignal>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>

namespace jm {

namespace {

QString nameFilterOf(const QString& extension)
{
    if (extension == QLatin1String("json"))
        return QStringLiteral("JSON report (*.json)");
    if (extension == QLatin1String("csv"))
        return QStringLiteral("CSV summary (*.csv)");
    return QStringLiteral("*.") + extension;
}

// The panel has no message line of its own; the explanation goes below its controls.
void addMessage(QFileDialog& dialog, const QString& message)
{
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid || message.isEmpty())
        return;
    auto* label = new QLabel(message);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    dialog.setAccessibleDescription(message);
}

// The panel does not enforce the file type: a name typed without the extension gets it.
QString withExtension(const QString& path, const QString& extension)
{
    if (QFileInfo(path).suffix().compare(extension, Qt::CaseInsensitive) == 0)
        return path;
    return path + QLatin1Char('.') + extension;
}

// Closes `dialog` when `token` asks to stop. The callback may run on any thread, so it only posts
// the closing to the dialog's own; the dialog outlives the callback, which goes first.
std::stop_callback<std::function<void()>> rejectOnStop(std::stop_token token, QDialog* dialog)
{
    return std::stop_callback<std::function<void()>>(
        std::move(token), [dialog] { QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection); });
}

} // namespace

bool WindowEnvironment::applicationIsActive() const
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool WindowEnvironment::hasVisibleWindow() const
{
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && !(window->windowStates() & Qt::WindowMinimized) && window->isExposed())
            return true;
    }
    return false;
}

QCoro::Task<std::optional<std::string>> WindowEnvironment::chooseExportDestination(
    const ExportDestinationRequest& request, std::stop_token token)
{
    // The request is copied: the caller's may be gone after the first wait.
    const QString title = QString::fromStdString(request.title);
    const QString message = QString::fromStdString(request.message);
    const QString extension = QString::fromStdString(request.extension);
    QString suggested = QString::fromStdString(request.suggestedName);
    QPointer<QWidget> window = window_;
    while (!token.stop_requested()) {
        // On the heap and released later: a window closed meanwhile takes its panel with it.
        QPointer<QFileDialog> dialog = new QFileDialog(window, title);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setOption(QFileDialog::DontConfirmOverwrite); // asked below, under the final name
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setNameFilter(nameFilterOf(extension));
        dialog->setDefaultSuffix(extension);
        dialog->selectFile(suggested);
        addMessage(*dialog, message);
        dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
        auto closeOnStop = rejectOnStop(token, dialog);
        dialog->open();
        int result = co_await qCoro(dialog.data(), &QDialog::finished);
        if (!dialog)
            co_return std::nullopt;
        dialog->deleteLater();
        QStringList chosen = dialog->selectedFiles();
        if (result != QDialog::Accepted || token.stop_requested() || chosen.isEmpty())
            co_return std::nullopt;
        QString path = withExtension(chosen.constFirst(), extension);
        if (!QFileInfo::exists(path))
            co_return path.toStdString();

        QPointer<QMessageBox> question = new QMessageBox(QMessageBox::Warning, title,
            QStringLiteral("“%1” already exists. Do you want to replace it?").arg(QFileInfo(path).fileName()),
            QMessageBox::Yes | QMessageBox::Cancel, window);
        question->setTextFormat(Qt::PlainText); // a file's name is shown as it stands, never as markup
        question->button(QMessageBox::Yes)->setText(QStringLiteral("Replace"));
        question->setDefaultButton(QMessageBox::Cancel);
        question->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
        auto closeQuestionOnStop = rejectOnStop(token, question);
        question->open();
        int answer = co_await qCoro(question.data(), &QDialog::finished);
        if (!question)
            co_return std::nullopt;
        question->deleteLater();
        if (token.stop_requested())
            co_return std::nullopt;
        if (answer == QMessageBox::Yes)
            co_return path.toStdString();
        suggested = QFileInfo(path).fileName(); // back to the panel, with the name the user chose
    }
    co_return std::nullopt;
}

} // namespace jm
