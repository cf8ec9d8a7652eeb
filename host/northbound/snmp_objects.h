// What the SNMP subagent serves, as plain values in OID order: the site
// group, the unit table and the alarm table of SMDHOST-MIB, read from the
// board under its own locks, and the notifications the board's happenings
// make. No net-snmp here: the agent turns these into varbinds.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/board/site_board.h"
#include "host/unit_types/unit_type.h"

namespace smd::northbound {

using Oid = std::vector<std::uint32_t>;

struct SnmpValue {
  enum class Type { kInteger, kGauge, kUnsigned, kText, kOid };
  Type type = Type::kInteger;
  std::int64_t number = 0;
  std::string text;  // kText: the octets; kOid: unused
  Oid oid;           // kOid
};

using SnmpObjects = std::map<Oid, SnmpValue>;
using Varbinds = std::vector<std::pair<Oid, SnmpValue>>;

// smdhostMIB: enterprises.N.1, N the build's enterprise number.
Oid SmdhostMibOid();
// smdhostObjects, the subtree the subagent registers.
Oid SmdhostObjectsOid();
// snmpTrapOID.0, the varbind that names a notification.
Oid TrapOidOid();

// Every unit's alarm points in its type's order, computed once per unit:
// the alarm table's index of a point is its place there from 1.
class AlarmIndexes {
 public:
  explicit AlarmIndexes(const SiteBoard& board) : board_(board) {}
  // The point's index and words. A point its type does not list (an
  // identifier of the unit's own) takes the next index after the list,
  // kept for the run, with its own name as its label.
  const AlarmPointName& Find(std::size_t unit, const ActiveAlarm& alarm, std::uint32_t& index);

 private:
  const SiteBoard& board_;
  std::map<std::size_t, std::vector<AlarmPointName>> points_;
};

// All objects as they stand at `now_epoch` (seconds since 1970).
SnmpObjects ReadSnmpObjects(const SiteBoard& board, AlarmIndexes& indexes, std::int64_t now_epoch);

// What notifications need from earlier happenings: whether a unit was
// lost (its first round is no coming back), and when a clearing alarm was
// raised (the clearing happening carries its own time).
class NotificationMemory {
 public:
  // True when `event` (of kind kState) is a change lost/back to report.
  bool Changed(const BoardEvent& event);
  // `alarm` with `since` the time it was raised, when that was seen.
  ActiveAlarm Remember(const BoardEvent& event);

 private:
  std::map<std::uint32_t, bool> lost_;
  std::map<std::pair<std::uint32_t, std::string>, std::string> raised_;
};

// The notification a happening makes: snmpTrapOID.0 first, then the MIB's
// objects; none for a happening that makes none.
std::optional<Varbinds> NotificationOf(const SiteBoard& board, AlarmIndexes& indexes,
                                       const BoardEvent& event, NotificationMemory& memory);

// SNMPv2-TC DateAndTime of `epoch` in local time with its offset from UTC.
std::string DateAndTimeOf(std::int64_t epoch);

}  // namespace smd::northbound
