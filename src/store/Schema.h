#pragma once

#include "store/Database.h"

namespace jm {

// The creation script of the current schema: every table and index, created when missing, and
// the indexes of older versions that no query reads dropped.
extern const char* const schemaCreationScript;

// Brings the file to the current schema version in one immediate transaction: creates what is
// missing, adds the columns older files lack, converts data whose meaning changed, and stamps the
// version. The file either reaches the current version completely or stays exactly as it was.
void createOrMigrateSchema(Database& database);

// The data steps of older versions, each run inside the migration's transaction.
void mergeCanonicalApplications(Database& database);
void recompressEnhancedPayloads(Database& database);
void repairSleepClockEvents(Database& database);

// Whether a stored user version is one this build can open: read as signed, compared unsigned.
bool isOpenableSchemaVersion(std::int32_t version);

} // namespace jm
