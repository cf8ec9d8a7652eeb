// What a unit's rounds publish on the site board for clients on other
// threads: its alarm transitions, its communication, each round's end and,
// while a client wants them, its snapshot's values and text.
//
// Only while a client looks at the unit, and at most once a second, is its
// snapshot read, or as often as a standing reader asked: nobody else needs
// it, and its values cost more than the round. Its text, which costs
// several times its values, is read with them only while a client reads
// the text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/board/site_board.h"
#include "host/bus/lost_after.h"
#include "host/device_calls/round_snapshot.h"
#include "host/sinks/round_outcome.h"
#include "host/unit_types/unit_type.h"

namespace smd {

// Where a unit of a site publishes what clients read: its slot on the
// board, and the snapshot members it reads for them.
struct BoardSeat {
  SiteBoard* board = nullptr;
  std::size_t unit = 0;
  std::vector<std::string> values;
  // Failed rounds in a row that make the unit lost: the reason readers are
  // given when the link said nothing more.
  int lost_after = kDefaultLostAfter;
  // Gives the values' resolution: readers get them at the unit's own
  // (null: as the snapshot has them).
  const UnitType* type = nullptr;
};

class BoardPublisher : public RoundSink {
 public:
  // The seat is set before the worker starts: the board hands it out once
  // every bus is open.
  void set_seat(BoardSeat seat) { seat_ = std::move(seat); }

  void OnRound(const RoundOutcome& outcome) override;
  // On the worker, between rounds: the device's snapshot text and its
  // values read for the board, as a client asked.
  void ReadForClient(SPModbus& device);

 private:
  void PublishRound(const RoundOutcome& outcome);
  void PublishRegisters(const RoundOutcome& outcome, const std::optional<RunState>& run_state);
  // The snapshot's values for the board, and its text when `with_text`.
  void PublishSnapshot(RoundSnapshot& snapshot, bool with_text);

  BoardSeat seat_;
  // When the worker last read the snapshot for a watching client.
  SiteBoard::Clock::time_point snapshot_read_{};
  // When the standing readers' period last came round.
  std::optional<SiteBoard::Clock::time_point> periodic_read_;
};

}  // namespace smd
