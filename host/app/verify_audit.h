// --verify-audit HISTORY: the audit trail's chain checked from its start.
#pragma once

#include <ostream>
#include <string>

namespace smd {

// Says how many entries were checked on `out` and returns 0 when the chain
// holds; names the first broken entry on `err` (its id, time and what is
// wrong) and returns 1 when it does not; 2 when the file cannot be read.
int VerifyAudit(const std::string& history, std::ostream& out, std::ostream& err);

}  // namespace smd
