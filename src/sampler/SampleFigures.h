#pragma once

#include "base/Date.h"
#include "sampler/ControlGroupReader.h"
#include "sampler/RaplReader.h"
#include "sampler/WorkPriority.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jm::sampler {

// One task (a process) over one sample window. Counters are what it did inside the window; a
// figure that could not be measured is none, never 0.
struct TaskFigures {
    std::int32_t pid = 0;
    std::string name; // the kernel's name, raw bytes
    std::uint64_t startTime = 0; // nanoseconds of CLOCK_BOOTTIME, as the application reads it
    std::optional<ControlGroup> group;
    std::optional<std::int32_t> responsiblePid;
    std::uint64_t cpuNanoseconds = 0;
    std::optional<std::uint64_t> gpuNanoseconds;
    std::uint64_t wakeups = 0;
    std::optional<std::uint64_t> bytesRead;
    std::optional<std::uint64_t> bytesWritten;
    std::optional<std::uint64_t> networkBytesReceived;
    std::optional<std::uint64_t> networkBytesSent;
    std::optional<PriorityTimes> priorityTimes;
    double energyImpact = 0;
    // The task belongs to the user the sample was taken for, whose tasks are read and kept first.
    bool ofRequester = false;
};

// What the descriptor scan had to leave out, so that no reader takes a missing figure for 0. The
// scan that matches sockets and GPU clients to processes stops at a time budget, whatever the
// machine's processes hold open.
struct DescriptorCoverage {
    bool complete = true; // every table that was needed was read
    std::uint64_t tasksWithoutNetwork = 0;
    std::uint64_t tasksWithoutGpu = 0;
    // TCP traffic of the window whose socket was matched to no process.
    std::uint64_t unmatchedSockets = 0;
    std::uint64_t unmatchedBytesReceived = 0;
    std::uint64_t unmatchedBytesSent = 0;
};

// Tasks that the sample has no figures for because a reading's budget ran out before their turn:
// any user can start tens of thousands of processes, and the whole sample has to fit the helper's
// time limit.
struct TaskCoverage {
    std::uint64_t tasksNotRead = 0; // alive across the window, but not read at one of its ends
};

// Everything one sample measured.
struct SampleFigures {
    Date timestamp; // the end of the window
    std::uint64_t elapsedNanoseconds = 0;
    std::vector<TaskFigures> tasks;
    ProcessorPower power;
    std::optional<std::string> thermalPressure;
    DescriptorCoverage descriptors;
    TaskCoverage coverage;
};

} // namespace jm::sampler
