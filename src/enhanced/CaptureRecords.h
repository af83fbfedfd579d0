#pragma once

#include "measurement/EnhancedRecords.h"
#include "platform/plist/PropertyValue.h"

#include <vector>

namespace jm {

// The records of a capture's tasks and coalitions, found at any depth of a document whose depth
// and size were checked: every dictionary that carries a task metric and a "pid" or
// "responsible_pid", or is an entry of a "coalitions" list, leaving out the summary rows and
// those the capture flags invalid. One record per task or coalition, the one with more evidence
// winning; the highest energy impact first.
std::vector<EnhancedProcessRecord> captureRecords(const PropertyValue& root);

} // namespace jm
