// The audit trail's entries as GET /api/audit serves them.
#pragma once

#include <json/json.h>

#include <vector>

#include "host/input/audit_entry.h"

namespace smd::web {

// {"entries": [{"id", "time", "epoch", "kind", "who": {"path", "name",
// "from"}, "dataId", "unitName", "what", "code", "payload", "before",
// "after", "result", "refersTo", "hash"}, ...]}, in the order given;
// members with nothing to say are left out.
Json::Value AuditDocument(const std::vector<AuditEntry>& entries);

}  // namespace smd::web
