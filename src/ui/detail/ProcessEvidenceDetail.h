#pragma once

#include "measurement/DashboardRecords.h"

#include <QWidget>

#include <vector>

namespace jm {

class DisclosureGroup;
class EvidenceCell;
class TextLabel;

// Everything retained about one process lifetime: its name and identity, the three measurements
// from brief enhanced captures, and behind "Full counters and identity" the eleven standard
// counters and the executable path. Values that were not captured read "—"; CPU time whose clock
// units cannot be verified reads "Unavailable". It holds no state: whether the group is open
// belongs to the diagnosis, which keeps it from one selected row to the next.
class ProcessEvidenceDetail : public QWidget {
    Q_OBJECT

public:
    explicit ProcessEvidenceDetail(QWidget* parent = nullptr);

    // Shows another row, or new values of the same one, in the existing widgets.
    void setProcess(const ProcessSummary& process, const QString& identity);
    void setShowsMoreCounters(bool shows);
    bool showsMoreCounters() const;

    const std::vector<EvidenceCell*>& enhancedCells() const { return enhanced_; }
    const std::vector<EvidenceCell*>& counterCells() const { return counters_; }
    TextLabel* identityLabel() const { return identity_; }

signals:
    // The user opened or closed "Full counters and identity".
    void showsMoreCountersChanged(bool shows);

private:
    TextLabel* name_;
    TextLabel* identity_;
    std::vector<EvidenceCell*> enhanced_;
    std::vector<EvidenceCell*> counters_;
    DisclosureGroup* moreCounters_;
    TextLabel* pathTitle_;
    TextLabel* path_;
};

} // namespace jm
