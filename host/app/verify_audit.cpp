/*
 * Opens a history file, has AuditReader check its audit trail and turns the result into one line
 * of text and an exit status.
 */
#include "host/app/verify_audit.h"

#include <memory>

#include "host/app/site_settings.h"
#include "host/history/audit_reader.h"

namespace smd {

int VerifyAudit(const std::string& history, std::ostream& out, std::ostream& err) {
  std::string error;
  std::unique_ptr<AuditReader> reader = AuditReader::Open(history, error);
  AuditCheck check;
  // Verify runs only when Open gave a reader; the error printed is from whichever of the two
  // failed.
  if (!reader || !reader->Verify(check, error)) {
    err << "smdhost: " << error << std::endl;
    return kExitUsage;
  }
  const std::string checked =
      std::to_string(check.checked) + (check.checked == 1 ? " entry" : " entries");
  if (check.holds) {
    out << history << ": audit trail holds, " << checked << " checked" << std::endl;
    return 0;
  }
  err << history << ": audit entry " << check.broken_id << " (" << check.broken_time
      << "): " << check.fault << "; " << checked << " before it hold" << std::endl;
  return kExitFailure;
}

}  // namespace smd
