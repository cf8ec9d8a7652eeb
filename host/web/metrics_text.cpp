/*
 * Renders one snapshot of the board as metrics text. MetricsText first copies every bus and unit
 * view out of the board, with each unit's labels built once, then passes those rows to the family
 * functions, which append to one Writer. Each of them writes a family's head and then loops over
 * the rows, since the format wants all samples of a family in one group under its head. That is
 * why the units are walked again for each family instead of once for all.
 */
#include "metrics_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/unit_types/unit_type.h"

namespace smd::web {

namespace {

// The head of one metric family. The texts go out unescaped, so a help text must hold no line feed
// or backslash.
struct Family {
  const char* name;
  const char* type;
  const char* help;
};

// The three non-finite values are spelled as the format has them. For the rest to_chars gives the
// shortest text that reads back as the same double, whatever the locale: 0.1 comes out as 0.1.
// That form always fits in 64 characters.
std::string Number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string("NaN");
}

// Counters go through this overload to stay exact: a double cannot hold every integer above 2^53.
std::string Number(std::uint64_t value) { return std::to_string(value); }

// Collects the text in the order of the calls and checks nothing: the caller writes a family's
// head once, then all its samples, before starting the next head.
class Writer {
 public:
  void Head(const Family& family) {
    text_ += std::string("# HELP ") + family.name + " " + family.help + "\n# TYPE " + family.name +
             " " + family.type + "\n";
  }
  // name{labels} value
  void Sample(const std::string& name, const std::string& labels, const std::string& value) {
    text_ += name + "{" + labels + "} " + value + "\n";
  }
  // Moves the text out, so it is the last call on a writer.
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

// Values may hold any characters, as they are escaped here. The label name is written as it is and
// must already be a valid one.
std::string Label(const char* name, const std::string& value) {
  return std::string(name) + "=\"" + EscapeLabelValue(value) + "\"";
}

std::string BusLabel(const std::string& bus) { return Label("bus", bus); }

// A unit without a name keeps the labels it always had, so that its series
// stay the same ones.
std::string UnitLabels(const std::string& bus, const UnitPlace& place) {
  // Unit 3 named Hall on bus a gives bus="a",unit="3",name="Hall". Families that need more labels
  // append them after a comma.
  std::string labels = BusLabel(bus) + "," + Label("unit", std::to_string(place.data_id));
  if (!place.name.empty()) labels += "," + Label("name", place.name);
  return labels;
}

// What the family functions need of one unit. All of them read the same view, so the families of
// one answer agree with each other about a unit.
struct UnitRow {
  std::string labels;
  UnitView view;
  const UnitType* type;  // null: its plug-in's records are of no type the host knows
};

void BusFamilies(const std::vector<BusView>& buses, Writer& out) {
  using Count = std::uint64_t LinkCounters::*;
  struct CounterFamily {
    Family family;
    Count member;
  };
  // Pairs each family with a pointer to the LinkCounters member that holds its value, so a further
  // counter needs only a row here.
  static const CounterFamily kFamilies[] = {
      {{"smdhost_link_requests_total", "counter", "Requests sent on the bus's link."},
       &LinkCounters::requests},
      {{"smdhost_link_timeouts_total", "counter", "Requests whose answer did not come in time."},
       &LinkCounters::timeouts},
      {{"smdhost_link_crc_errors_total", "counter", "Answers or stray bytes with a bad CRC."},
       &LinkCounters::crc_errors},
      {{"smdhost_link_exceptions_total", "counter", "Exception responses."},
       &LinkCounters::exceptions},
      {{"smdhost_link_bad_frames_total", "counter",
        "Answers that did not belong to the request, and stray bytes."},
       &LinkCounters::bad_frames},
      {{"smdhost_link_connections_lost_total", "counter",
        "Requests failed because the line or connection was gone."},
       &LinkCounters::connections_lost},
  };
  for (const CounterFamily& f : kFamilies) {
    out.Head(f.family);
    for (const BusView& bus : buses) {
      // The pointer to member picks this family's counter out of the bus's own set.
      out.Sample(f.family.name, BusLabel(bus.name), Number(bus.figures.counters.*f.member));
    }
  }
}

void RoundFamilies(const std::vector<UnitRow>& units, Writer& out) {
  const Family completed{"smdhost_rounds_total", "counter", "Poll rounds completed."};
  out.Head(completed);
  for (const UnitRow& u : units)
    out.Sample(completed.name, u.labels, Number(u.view.totals.completed));
  const Family failed{"smdhost_rounds_failed_total", "counter", "Poll rounds failed."};
  out.Head(failed);
  for (const UnitRow& u : units) out.Sample(failed.name, u.labels, Number(u.view.totals.failed));

  const Family duration{"smdhost_round_duration_seconds", "histogram",
                        "How long completed poll rounds took."};
  out.Head(duration);
  const std::string name = duration.name;
  for (const UnitRow& u : units) {
    const RoundHistogram& h = u.view.durations;
    // The histogram keeps a separate count per bucket, while the format wants each bucket to
    // include all the smaller ones. Counts of 2, 3 and 1 over two bounds are written as 2, 5 and,
    // for +Inf, 6.
    std::uint64_t cumulative = 0;
    for (std::size_t b = 0; b < kRoundBucketsSeconds.size(); ++b) {
      cumulative += h.counts[b];
      out.Sample(name + "_bucket", u.labels + ",le=\"" + Number(kRoundBucketsSeconds[b]) + "\"",
                 Number(cumulative));
    }
    // The last count is for rounds longer than the greatest bound. This relies on `counts` having
    // exactly one slot more than kRoundBucketsSeconds.
    cumulative += h.counts.back();
    out.Sample(name + "_bucket", u.labels + ",le=\"+Inf\"", Number(cumulative));
    out.Sample(name + "_sum", u.labels, Number(h.sum_seconds));
    // Taken from the buckets and not from totals.completed, because the format requires the count
    // to equal the +Inf bucket.
    out.Sample(name + "_count", u.labels, Number(cumulative));
  }
}

void StateFamilies(const std::vector<UnitRow>& units, Writer& out) {
  const Family up{"smdhost_unit_up", "gauge", "1 while the unit answers, 0 when lost or waiting."};
  out.Head(up);
  for (const UnitRow& u : units) {
    out.Sample(up.name, u.labels, u.view.state == UnitState::kOk ? "1" : "0");
  }
  // A sample only while lost: the reason changes, and a series per reason
  // that once was would linger at 0 for ever.
  const Family lost{"smdhost_unit_lost", "gauge",
                    "1 for a unit whose communication is lost, with the reason."};
  out.Head(lost);
  for (const UnitRow& u : units) {
    if (u.view.state != UnitState::kLost) continue;
    out.Sample(lost.name, u.labels + "," + Label("reason", u.view.reason), "1");
  }
  const Family alarms{"smdhost_active_alarms", "gauge",
                      "Alarms active now, the host's communication-lost alarm included."};
  out.Head(alarms);
  for (const UnitRow& u : units) {
    // The cast selects the integer overload of Number: where size_t is a different type from
    // uint64_t, the call would be ambiguous with the one for double.
    out.Sample(alarms.name, u.labels, Number(static_cast<std::uint64_t>(u.view.alarms.size())));
  }
  const Family trend{"smdhost_trend_value", "gauge",
                     "The latest value of each trend member the host read."};
  out.Head(trend);
  for (const UnitRow& u : units) {
    for (const auto& [key, value] : u.view.values) {
      out.Sample(trend.name, u.labels + "," + Label("key", key), Number(value));
    }
  }
  // The trend series keep their labels; a dashboard that wants the English
  // name joins this on unit and key.
  const Family named{"smdhost_trend_label", "gauge",
                     "1 for each trend member the unit's type names: its English label."};
  out.Head(named);
  for (const UnitRow& u : units) {
    if (u.type == nullptr) continue;
    for (const auto& [key, value] : u.view.values) {
      const char* label = u.type->MemberLabel(key);
      // A member its type has no label for is left out here; its value still appears in the trend
      // family.
      if (label == nullptr) continue;
      out.Sample(named.name, u.labels + "," + Label("key", key) + "," + Label("label", label), "1");
    }
  }
}

// Only units whose run state is known have samples: a unit not heard yet
// is neither on nor off. The modes are a set, every mode of the unit's type
// with 1 for those it works in now, so a mode's series does not come and go.
void RunStateFamilies(const std::vector<UnitRow>& units, Writer& out) {
  const Family on{"smdhost_unit_on", "gauge", "1 while the unit reports itself switched on."};
  out.Head(on);
  for (const UnitRow& u : units) {
    const std::optional<RunState>& run = u.view.run_state;
    // Unknown comes in two forms, no run state at all or one whose power is unknown, and neither
    // gets a sample.
    if (!run || run->power() == Power::kUnknown) continue;
    out.Sample(on.name, u.labels, run->power() == Power::kOn ? "1" : "0");
  }
  const Family running{"smdhost_unit_running", "gauge",
                       "1 while the unit is on and works in some mode, 0 off or standing by."};
  out.Head(running);
  for (const UnitRow& u : units) {
    if (!u.view.run_state) continue;
    out.Sample(running.name, u.labels, u.view.run_state->running() ? "1" : "0");
  }
  const Family mode{"smdhost_unit_mode", "gauge",
                    "1 for each mode the unit works in now, 0 for its other modes."};
  out.Head(mode);
  for (const UnitRow& u : units) {
    // The list of modes comes from the unit's type, so a unit without a known type has no mode
    // samples even when its run state is there.
    if (!u.view.run_state || u.type == nullptr) continue;
    for (const char* name : u.type->run_modes()) {
      out.Sample(mode.name, u.labels + "," + Label("mode", name),
                 u.view.run_state->WorksIn(name) ? "1" : "0");
    }
  }
}

}  // namespace

std::string EscapeLabelValue(const std::string& value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (const char c : value) {
    // One pass over the input, so the backslashes added for quotes and line feeds are not
    // themselves escaped again.
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string MetricsText(const SiteBoard& board) {
  std::vector<BusView> buses;
  for (std::size_t b = 0; b < board.bus_count(); ++b) buses.push_back(board.Bus(b));
  std::vector<UnitRow> units;
  for (std::size_t u = 0; u < board.unit_count(); ++u) {
    UnitView view = board.Unit(u, false);
    // The labels and the type are both read from the view's place, so they are worked out before
    // the view is moved into the row.
    std::string labels = UnitLabels(board.bus_name(view.place.bus), view.place);
    const UnitType* type = UnitTypeOfPlugin(view.place.plugin);
    units.push_back({std::move(labels), std::move(view), type});
  }
  Writer out;
  RoundFamilies(units, out);
  BusFamilies(buses, out);
  StateFamilies(units, out);
  RunStateFamilies(units, out);
  // The board's own text is appended as it stands, so it has to consist of whole families in the
  // same format.
  return out.Take() + board.MoreMetrics();
}

}  // namespace smd::web
