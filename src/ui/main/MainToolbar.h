#pragma once

#include "enhanced/EnhancedTelemetryStatus.h"
#include "model/JoulemarksModel.h"

#include <QToolBar>

class QToolButton;

namespace jm {

// The main window's toolbar, from left to right: the enhanced-detail status (opens its settings),
// "How attribution works", the export menu and the find command (Ctrl+F). It keeps no state: each
// refresh sets its titles, help texts and enabled states from what the model published.
class MainToolbar : public QToolBar {
    Q_OBJECT

public:
    struct Input {
        EnhancedTelemetryStatus enhancedStatus = EnhancedTelemetryStatus::disabled();
        bool isExporting = false;
        bool hasApps = false;
        bool dashboardFailed = false;
        bool canExport = false;
    };

    explicit MainToolbar(QWidget* parent = nullptr);
    using QToolBar::show;
    void show(const Input& input);

    // The status button's title and symbol for a status.
    static QString statusTitle(const EnhancedTelemetryStatus& status);
    static std::string statusSymbol(const EnhancedTelemetryStatus& status);

    QToolButton* exportButton() const { return export_; }
    QToolButton* findButton() const { return find_; }

signals:
    void enhancedDetailRequested();
    void methodologyRequested();
    void exportRequested(JoulemarksModel::ExportFormat format);
    void findRequested();

private:
    QToolButton* status_;
    QToolButton* methodology_;
    QToolButton* export_;
    QToolButton* find_;
    std::string shownStatusSymbol_;
    bool exportGaveFocus_ = false;
};

} // namespace jm
