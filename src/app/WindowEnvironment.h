#pragma once

#include "model/JoulemarksModel.h"

#include <QPointer>
#include <QWidget>

namespace jm {

// What the model needs of the windowed application: whether it is the active application, whether
// one of its windows can be seen, and the save panel of an export, shown over `window`.
class WindowEnvironment final : public ModelEnvironment {
public:
    explicit WindowEnvironment(QWidget* window)
        : window_(window)
    { }

    bool applicationIsActive() const override;
    // A window counts when it is shown, not minimised and exposed on screen.
    bool hasVisibleWindow() const override;
    // A window-modal save panel that never blocks the event loop. The file always gets the
    // request's extension, and replacing an existing file is asked about under its final name.
    QCoro::Task<std::optional<std::string>> chooseExportDestination(
        const ExportDestinationRequest& request, std::stop_token token) override;

private:
    QPointer<QWidget> window_;
};

} // namespace jm
