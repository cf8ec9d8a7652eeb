/*
 * Checks a client's command against its unit's guard and puts each verdict other than allowed in
 * the audit trail.
 */
#include "host/board/guard_check.h"

#include <utility>

#include "host/board/audit_words.h"

namespace smd {

GuardVerdict CheckOnBoard(const SiteBoard& board, SiteActions& actions, std::size_t unit,
                          const HostCommand& command) {
  const UnitPlace& place = board.place(unit);
  TrendValues present;
  // The values are taken from the board only after a fresh read has succeeded; otherwise present
  // stays empty, so an old value is not passed off as the present one.
  if (WantsPresentValue(place.guard, command) &&
      actions.ReadSnapshot(unit, kGuardSnapshotLimit) == SiteActions::Reply::kDone) {
    present = board.Unit(unit, false).values;
  }
  GuardVerdict verdict =
      CheckCommand(place.guard, command, present, UnitCalled(place.data_id, place.name));
  // Every client path comes through here: a refusal is recorded once, for
  // all of them.
  if (verdict.kind != GuardVerdict::Kind::kAllowed) {
    AuditEntry entry = CommandAuditEntry(AuditKind::kRefused, place, command, present);
    entry.result = verdict.message;
    actions.Audit(std::move(entry));
  }
  return verdict;
}

}  // namespace smd
