/*
 * Repairs the result line to valid UTF-8 before an atomic write into a private folder; a folder
 * that cannot be opened counts as a failed write.
 */
#include "app/HelperVerificationReport.h"

#include "base/Text.h"

namespace jm {

bool writeHelperVerificationReport(const platform::PrivateFolder& folder, const std::string& line)
{
    return folder.writeFileAtomically(helperVerificationReportName, repairUtf8(line));
}

bool writeHelperVerificationReport(const std::string& line)
{
    auto opening = platform::openPrivateTemporaryFolder();
    return opening.folder && writeHelperVerificationReport(*opening.folder, line);
}

} // namespace jm
