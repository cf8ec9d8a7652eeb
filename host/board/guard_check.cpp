#include "host/board/guard_check.h"

namespace smd {

GuardVerdict CheckOnBoard(const SiteBoard& board, SiteActions& actions, std::size_t unit,
                          const HostCommand& command) {
  const UnitPlace& place = board.place(unit);
  TrendValues present;
  if (WantsPresentValue(place.guard, command) &&
      actions.ReadSnapshot(unit, kGuardSnapshotLimit) == SiteActions::Reply::kDone) {
    present = board.Unit(unit, false).values;
  }
  return CheckCommand(place.guard, command, present, UnitCalled(place.data_id, place.name));
}

}  // namespace smd
