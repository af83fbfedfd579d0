#pragma once

#include "base/Date.h"
#include "measurement/DashboardRecords.h"
#include "model/JoulemarksModel.h"

#include <QObject>

#include <optional>
#include <string>

namespace jm {

// What the user chose or typed in the main window, as opposed to what the model measured. It
// lives as long as the window; the sidebar, the detail column, the window picker, the toolbar and
// both sheets read and write it, and hear of a change through `changed`.
class ContentViewState : public QObject {
    Q_OBJECT

public:
    // What the sidebar's list selects and gives keyboard focus: the System Energy row or one
    // application by its key.
    struct SidebarItem {
        std::optional<std::string> appKey; // none: the System Energy row
        static SidebarItem system() { return {}; }
        static SidebarItem application(std::string key) { return {std::move(key)}; }
        bool isSystem() const { return !appKey; }
        bool operator==(const SidebarItem&) const = default;
    };

    explicit ContentViewState(bool drivesCollection)
        : startsCollection(drivesCollection)
    { }

    // False for a window that only shows the model: no collection, no notices, no acceptance.
    const bool startsCollection;

    CustomTimelineScale customScale = CustomTimelineScale::hour;
    std::optional<DateRange> customSelection;
    bool showsCustomRange = false;
    std::string appSearch; // as typed
    std::string rankingOrder = "Window"; // "Window" or "Now"
    std::optional<JoulemarksExportReview> exportReview;
    std::optional<JoulemarksExportReview> confirmedExportReview;

    // Announces that a view changed the state above.
    void announce() { emit changed(); }

signals:
    void changed();
    // The find command: show the sidebar and put the keyboard in its search field.
    void findRequested();
};

} // namespace jm
