#include "app/WindowEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace jm {
namespace {

// Runs the event loop until `found()` gives something, or two seconds have passed.
template <typename Find> auto spinFor(Find found)
{
    QElapsedTimer timer;
    timer.start();
    while (!found() && timer.elapsed() < 2000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return found();
}

template <typename Widget> Widget* shown()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* wanted = qobject_cast<Widget*>(widget); wanted && wanted->isVisible())
            return wanted;
    }
    return nullptr;
}

// Types a name into the panel's name field in `folder`, as a user does.
void typeName(QFileDialog& panel, const QString& folder, const QString& name)
{
    panel.setDirectory(folder);
    auto* field = panel.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    field->setText(name);
}

// Asks the panel as the model does, in a task of its own, and keeps the answer.
struct PanelRequest {
    std::optional<std::optional<std::string>> answer;
    ModelTask task;

    PanelRequest(WindowEnvironment& environment, std::stop_token stop = {})
    {
        task = ModelTask::start([this, &environment, stop](std::stop_token) -> QCoro::Task<> {
            ModelEnvironment::ExportDestinationRequest request {"Export selected time range",
                "Saves the JSON report you reviewed.", "Joulemarks-15m-2026-01-02-0304.json", "json"};
            answer = co_await environment.chooseExportDestination(request, stop);
        });
    }
};

TEST(ExportPanel, TheFileAlwaysGetsItsTypeAndReplacingIsAskedUnderThatName)
{
    QTemporaryDir folder;
    QWidget window;
    WindowEnvironment environment(&window);
    const std::string chosen = folder.path().toStdString() + "/report.json";

    // A name typed without the extension gets it.
    PanelRequest first(environment);
    QFileDialog* panel = spinFor([] { return shown<QFileDialog>(); });
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Export selected time range"));
    typeName(*panel, folder.path(), QStringLiteral("report"));
    static_cast<QDialog*>(panel)->accept(); // what the Save button does
    ASSERT_TRUE(spinFor([&] { return first.answer.has_value(); }));
    EXPECT_EQ(*first.answer, chosen);

    // That file exists now: the question names it; declining returns to the panel, whose cancel
    // gives no destination.
    QFile(QString::fromStdString(chosen)).open(QIODevice::WriteOnly);
    PanelRequest second(environment);
    panel = spinFor([] { return shown<QFileDialog>(); });
    ASSERT_NE(panel, nullptr);
    typeName(*panel, folder.path(), QStringLiteral("report"));
    static_cast<QDialog*>(panel)->accept(); // what the Save button does
    QMessageBox* question = spinFor([] { return shown<QMessageBox>(); });
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->text().contains(QStringLiteral("“report.json”"))) << question->text().toStdString();
    question->button(QMessageBox::Cancel)->click();
    panel = spinFor([] { return shown<QFileDialog>(); });
    ASSERT_NE(panel, nullptr) << "declining to replace goes back to the panel";
    panel->reject();
    ASSERT_TRUE(spinFor([&] { return second.answer.has_value(); }));
    EXPECT_EQ(*second.answer, std::nullopt);

    // Replacing it gives that name.
    PanelRequest third(environment);
    panel = spinFor([] { return shown<QFileDialog>(); });
    ASSERT_NE(panel, nullptr);
    typeName(*panel, folder.path(), QStringLiteral("report.json"));
    static_cast<QDialog*>(panel)->accept(); // what the Save button does
    question = spinFor([] { return shown<QMessageBox>(); });
    ASSERT_NE(question, nullptr);
    question->button(QMessageBox::Yes)->click();
    ASSERT_TRUE(spinFor([&] { return third.answer.has_value(); }));
    EXPECT_EQ(*third.answer, chosen);
}

TEST(ExportPanel, StoppingTheRequestClosesThePanelWithNoDestination)
{
    QWidget window;
    WindowEnvironment environment(&window);
    std::stop_source stop;
    PanelRequest request(environment, stop.get_token());
    ASSERT_NE(spinFor([] { return shown<QFileDialog>(); }), nullptr);
    stop.request_stop();
    ASSERT_TRUE(spinFor([&] { return request.answer.has_value(); }));
    EXPECT_EQ(*request.answer, std::nullopt);
    EXPECT_TRUE(spinFor([] { return shown<QFileDialog>() == nullptr; })) << "the panel is still shown";
}

} // namespace
} // namespace jm
