#include "app/GraphicalSession.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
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

void holdStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        // The window has not started yet: the history is not open, so nothing is lost.
        std::fputs(noGraphicalSessionSentence, stderr);
        std::fflush(stderr);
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
