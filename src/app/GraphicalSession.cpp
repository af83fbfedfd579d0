#include "app/GraphicalSession.h"

#include <QDir>
#include <QLibraryInfo>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace jm {

const char* const noGraphicalSessionSentence
    = "Joulemarks needs a graphical session to open its window: start it from an X11 or Wayland "
      "desktop, or run it with --probe-tsv to print one reading as text without a display.\n";

namespace {

// A context's strings are the program's own literals, so keeping the pointers is safe.
struct HeldMessage {
    QtMsgType type;
    const char* file;
    int line;
    const char* function;
    const char* category;
    QString text;
};

QtMessageHandler previousHandler = nullptr;
std::vector<HeldMessage> heldMessages;

QString environmentText(const char* name)
{
    return qEnvironmentVariable(name);
}

QStringList environmentList(const char* name)
{
    return environmentText(name).split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

// Whether a platform plugin whose file name starts with `prefix` lies where Qt looks for one: the
// folder QT_QPA_PLATFORM_PLUGIN_PATH names, and the platforms folder of each plugin folder.
bool platformPluginInstalled(const QString& prefix)
{
    QStringList folders = environmentList("QT_QPA_PLATFORM_PLUGIN_PATH");
    QStringList pluginFolders = environmentList("QT_PLUGIN_PATH");
    pluginFolders << QLibraryInfo::path(QLibraryInfo::PluginsPath);
    for (const auto& folder : pluginFolders)
        folders << folder + QStringLiteral("/platforms");
    for (const auto& folder : folders) {
        if (!QDir(folder).entryList({prefix + QStringLiteral("*.so")}, QDir::Files).isEmpty())
            return true;
    }
    return false;
}

// An environment value as it may stand in a sentence on one line.
std::string shown(const QString& value)
{
    std::string text = value.toStdString();
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return text;
}

// What was set, and why the display it names could not be opened: a missing plugin when the
// platform's plugin is not installed, else the display itself.
std::string displayFailureSentence()
{
    const QString wayland = environmentText("WAYLAND_DISPLAY");
    const QString x11 = environmentText("DISPLAY");
    const QString chosen = environmentText("QT_QPA_PLATFORM");
    // Without QT_QPA_PLATFORM, Qt tries Wayland where a Wayland display is set and X11 after it.
    const auto tried = [&](const QString& platform) {
        if (chosen.isEmpty())
            return true;
        const QStringList names = chosen.split(QLatin1Char(';'));
        return std::any_of(names.begin(), names.end(),
            [&](const QString& name) { return name.trimmed().startsWith(platform); });
    };
    std::vector<std::string> causes;
    if (!wayland.isEmpty() && tried(QStringLiteral("wayland"))) {
        const std::string display = "the Wayland display \"" + shown(wayland) + "\"";
        causes.push_back(platformPluginInstalled(QStringLiteral("libqwayland"))
                ? display + " did not accept a connection"
                : "Qt's Wayland platform plugin, which " + display
                    + " needs, is not installed (package qt6-wayland)");
    }
    if (!x11.isEmpty() && tried(QStringLiteral("xcb"))) {
        const std::string display = "the X display \"" + shown(x11) + "\"";
        causes.push_back(platformPluginInstalled(QStringLiteral("libqxcb"))
                ? display + " did not accept a connection"
                : "Qt's X11 platform plugin, which " + display
                    + " needs, is not installed (package qt6-qpa-plugins)");
    }
    if (causes.empty())
        causes.push_back(
            "Qt could not start the platform that QT_QPA_PLATFORM names (\"" + shown(chosen) + "\")");
    std::string sentence = "Joulemarks could not open its window: ";
    for (std::size_t i = 0; i < causes.size(); ++i)
        sentence += (i == 0 ? "" : "; ") + causes[i];
    return sentence + ".\n";
}

void holdStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        // The window has not started yet: the history is not open, so nothing is lost. A session
        // with a display set is a graphical one: then the sentence says why that display failed.
        const bool displaySet
            = !environmentText("WAYLAND_DISPLAY").isEmpty() || !environmentText("DISPLAY").isEmpty();
        const std::string sentence = displaySet ? displayFailureSentence() : noGraphicalSessionSentence;
        // The exit status tells of the failure whether or not the sentence could be written.
        (void)std::fputs(sentence.c_str(), stderr);
        (void)std::fflush(stderr);
        _exit(1);
    }
    heldMessages.push_back({type, context.file, context.line, context.function, context.category, text});
}

} // namespace

GraphicalSessionGuard::GraphicalSessionGuard()
{
    previousHandler = qInstallMessageHandler(holdStartMessage);
}

GraphicalSessionGuard::~GraphicalSessionGuard()
{
    qInstallMessageHandler(previousHandler);
    for (const auto& message : std::exchange(heldMessages, {})) {
        QMessageLogContext context(message.file, message.line, message.function, message.category);
        qt_message_output(message.type, context, message.text);
    }
}

} // namespace jm
