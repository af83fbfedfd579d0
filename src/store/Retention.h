#pragma once

// Keeping 30 days of history across wall-clock changes.
//
// Rows are judged by their stored wall-clock timestamp, and the user or time synchronization can
// move that clock. So a recorded clock change is first proved against the saved samples and its
// size kept as a clock mark; while a change cannot be proved, the cohort of rows saved before it is
// protected; and the prune judges each row by its timestamp corrected by every later proven jump,
// never touching a protected row, in small batches under a strict time budget.
//
// Where the store knows the boot it saves in and the boot of the newest saved sample, it needs no
// proof and no protection: a restart is a change of boot, and a wall-clock step within one boot is
// a jump of the size the two clocks show, marked at once. Without boot identifiers an uptime that
// ran back is a restart all the same; other histories keep the rules above.
//
// Within one boot the uptime dates every sample exactly, so a sample's age is uncertain only by
// the time between boots, which only the wall clocks can tell, and a clock may start a boot wrong
// and be set right later, or be set wrong and put right by the next boot. Each boot's first sample
// therefore carries a mark of its own that chooses, among those readings, the one that keeps
// samples: an earlier boot's samples count as dated by the clock furthest ahead that their boot
// showed, and the present boot's clock as the one furthest behind that it showed. So a sample may
// be kept past 30 days by as much as its boot's clock was once ahead and the present one was once
// behind, never by more however many boots passed; and none goes before 30 days of true time,
// unless a boot starts with its clock ahead and a prune runs before anything sets it right (the
// first prune of a boot waits an hour).

#include "base/Date.h"
#include "store/Database.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace jm {

// A proven wall-clock jump: at sample `sampleID` the wall clock had moved `delta` seconds against
// the uptime (positive when it moved forward), as the `clockChange` event `eventID` said.
struct ClockMark {
    std::int64_t sampleID = 0;
    std::int64_t eventID = 0;
    double delta = 0;
    bool operator==(const ClockMark&) const = default;
};

inline constexpr double retentionSeconds = 30 * 86400.0;
inline constexpr int pruneBatchSize = 250;
inline constexpr std::chrono::milliseconds pruneTimeBudget {250};

// Deletes, in its own immediate transaction, the samples and then the session events whose
// timestamp, corrected by every later proven jump, lies more than 30 days before `now`; protected
// rows stay. It first proves what clock changes it can. Deletes run in batches of 250 rows and stop
// after the batch in which `budget` (on the clock that counts through suspend) ran out: the result
// is true when that happened while rows were still being deleted. What was deleted is committed; any
// failure rolls the whole prune back and raises. A passive checkpoint follows the commit.
bool pruneOldHistory(Database& database, Date now, std::chrono::nanoseconds budget = pruneTimeBudget);

// Tries to prove every recorded `clockChange` event that has no mark yet, inside the caller's open
// transaction: a proven jump gets its mark and releases the protection made at its boundary; an
// unprovable one protects the history saved before it, once. Such a protection has no expiry: it
// goes only when a later proof at its boundary releases it or nothing it covers is left.
void recordClockMarks(Database& database);

// The marks with a non-zero delta, ascending by sample id, inside the caller's transaction.
std::vector<ClockMark> readClockMarks(Database& database);

// Whether any protection with a non-zero protected id exists.
bool hasRetentionProtection(Database& database);

// Adds a protection at `boundarySampleID`, or widens the one there: samples up to
// `protectedSampleID` and events up to `protectedEventID` are kept, where none stands for the newest
// event now stored (0 when there is none). A failure raises "protect private history after a clock
// change".
void protectRetainedHistory(Database& database, std::int64_t boundarySampleID, std::int64_t protectedSampleID,
    std::optional<std::int64_t> protectedEventID);

// Boots. A history written by a store that knows its boot keeps the boot of its newest known
// sample (as the database header's application number, which no schema holds), so that the next
// opening can tell a restart from a clock change. None when the history has not recorded one.
std::optional<std::uint32_t> readSavedBoot(Database& database);
// Inside the save's transaction, when the boot differs from the one recorded. A store that cannot
// read its boot leaves the record as it is: if the next known boot is the recorded one, every
// sample since was saved in it, and any other boot is a restart however the samples since went.
void recordSavedBoot(Database& database, std::optional<std::uint32_t> boot);

// Stores a proven jump's mark, unless its boundary already has one.
void recordProvenJump(Database& database, const ClockMark& mark);

// Marks the first sample of a new boot, with the capture's `reboot` event; `settleBootStarts`
// gives it its delta.
void markBootStart(Database& database, std::int64_t sampleID, std::int64_t rebootEventID);

// Sets the delta of every boot's start mark from the jumps marked within the boots around it, so
// that a sample of an earlier boot counts as dated by the clock furthest ahead that its own boot
// showed, and the present boot's clock as the one furthest behind that it showed; within a boot
// every jump applies as it was. Run inside the caller's transaction whenever marks may have changed.
void settleBootStarts(Database& database);

} // namespace jm
