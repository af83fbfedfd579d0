#pragma once

#include <QLabel>
#include <QWidget>

namespace jm {

// What the main window shows when the private history could not be secured: a lock, "History is
// unavailable" and the sentence that says why and what to do. Nothing else runs behind it.
class HistoryUnavailableView : public QWidget {
public:
    explicit HistoryUnavailableView(const QString& failureSentence, QWidget* parent = nullptr);

    static constexpr int minimumWidth = 500;
    static constexpr int minimumHeight = 300;

protected:
private:
};

} // namespace jm
