#pragma once

#include "platform/plist/PropertyValue.h"
#include "sampler/SampleFigures.h"
#include "sampler/SamplerOptions.h"

#include <cstddef>
#include <string>

namespace jm::sampler {

// What the application's reader of a sample accepts: values in all (the root, every array element
// and every dictionary value, keys not counted), and bytes of the document.
struct DocumentLimits {
    std::size_t maxNodes = 200000;
    std::size_t maxBytes = 16777216;
};

// The sample as the XML text of a property list: a root dictionary with "timestamp", "elapsed_ns", and as the
// options ask, "thermal_pressure", the "processor" powers ("cpu_power", "gpu_power",
// "combined_power", in milliwatts) and the tasks: under "coalitions" (one entry per control group
// with its "id", "name", summed metrics and its "tasks") with --show-process-coalition, else in one
// "tasks" list. Task names pass through `xmlSafeText`; an empty name is left out.
//
// When the tasks do not fit the limits, in values or then in bytes of text, the requester's are
// kept first and the idlest of the rest go first (lowest energy impact, then lowest CPU time), and
// a coalition left without tasks goes with them. A coalition's sums always cover all of its tasks,
// also the ones left out. Whenever tasks are missing, because no reading reached them or they were
// left out here, a "task_scan" dictionary says how many ("complete" false, "tasks_not_read",
// "tasks_left_out"), as "descriptor_scan" does for missing network and GPU figures.
std::string writeSampleDocument(
    const SampleFigures& figures, const SamplerOptions& options, const DocumentLimits& limits = {});

// Values of a property list in the limits' sense.
std::size_t countPropertyNodes(const PropertyValue& value);

} // namespace jm::sampler
