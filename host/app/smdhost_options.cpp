/*
 * Defines the command line and turns what was typed into checked values. DefineOptions binds the
 * options to members of one HostOptions, which the parser writes into, so that object must outlive
 * the parse; it returns the simulated unit's options. After the parse FinishOptions looks at their
 * counts and does what one option's validator cannot: rules between options, HOST:PORT, commands
 * and their limits, the configuration file. With --site it leaves all of that alone, as the
 * exclusions set in DefineSiteOptions have already kept the single unit's options out.
 */
#include "host/app/smdhost_options.h"

#include <pwd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdint>
#include <filesystem>

#include "host/bus/link_limits.h"
#include "host/bus/lost_after.h"
#include "host/input/config_file.h"
#include "host/site/command_guards.h"
#include "modbus/host_port.h"
#include "sim/format_options.h"

namespace smd {

namespace {

// Printed below the options by --help. The text is written by hand and takes nothing from the
// code, so a changed default, exit status, event member or table column has to be changed here as
// well.
constexpr char kFooter[] = R"(Commands (CMD):
  CODE                   DeviceIoControl(CODE) without payload
  CODE:words:W1,W2,...   16-bit decimal words, in this host's byte order
  CODE:text:TEXT         the bytes of TEXT
  Each runs after the first completed round, between rounds, and is awaited
  until its echo is processed or the link reports an error; its outcome is
  followed by a result query. A set point outside the unit type's limits is
  refused (2) before anything is opened; a command here needs no
  confirmation, as the HTTP API and MQTT ask ("confirm": true).

Events (--events FILE): one JSON object per line with "event" and "device"
  record           "type", "length", "hex" (every published record)
  threshold-check  "kind", "id", "id2", "name", "name2", "active", "seq"
  alarm            "id", "name", "active" (every committed transition; also
                   the host's "communication-lost" alarm)
  error            "request", "message" (every failed request)
  command          "code", "rc", "out" (or null), "result"
  snapshot         "text" (the 801 text, with --snapshot)

History (--history FILE): SQLite, WAL; tables records(id, device, type,
  time, data) and alarms(id, device, alarm_id, name, active, time).

The configuration may hold "host": {"communicationLostAfter": N}: the
  number of failed rounds in a row after which the host raises its
  communication-lost alarm (default 3).

Site (--site FILE): a JSON object naming the site's buses ("serial", "tcp" or
  "simulate" with their line settings) and on each its units ("dataId",
  "slave", "name", "location", "plugin", "interval", "config"), and the
  site's "events" and "history"; see man smdhost-site. A "plugin" on the site or a bus
  is its units' default. A plug-in named without a folder is looked for
  beside the site file, beside smdhost, then in the packages' plug-in
  folder. --check reads and checks it all without running it. --events, --history, --interval, --rounds (per unit)
  and --trace override or add to it; the link, device and simulation options
  belong to a single unit and are refused beside it. Events then carry "bus";
  the history gains a table units(device, site, bus, slave, plugin). The
  console shows every unit's alarms, communication and link changes; the
  line per round only for a site of one unit or with --verbose.

HTTP (--http ADDR:PORT, or the site file's "http": {"listen", "tokenFile",
  "tokensFile"}): the site, its units, their snapshots, trends and alarm
  transitions as JSON under /api/, the happenings as Server-Sent Events
  (/api/events), Prometheus metrics (/metrics) and the dashboard (/). Reads
  are open from this machine and need "Authorization: Bearer TOKEN" from
  elsewhere; commands (POST /api/units/ID/commands) always need a token
  whose role allows them, and are refused without a token file (one line,
  read at start: an admin) or a tokens file (names and roles, kept with
  `smdhost token add --file FILE NAME ROLE`; see smdhost token --help).
  See docs/http-api.md
  (installed in /usr/share/doc/smdhost/docs/). A malformed
  ADDR:PORT or a token file that is empty or cannot be read is a usage error
  (2); an address that cannot be listened on fails as a link does (1).

MQTT (--mqtt HOST:PORT, or the site file's "mqtt": {"broker", "clientId",
  "username", "passwordFile", "caFile", "baseTopic", "statePeriod",
  "commands", "commandRole"}): the site's status, each unit's state and
  alarms, and Home Assistant discovery, published to a broker (TLS with
  caFile); commands taken on BASE/ID/command when the site file allows
  them and its commandRole (default operator) may send them. The connection
  is retried with back-off and never stops polling. See docs/mqtt.md there.

Without --events, each round, command and link change is shown on standard
error. Exit status: 0 when the rounds asked for completed (or the run was
stopped by SIGINT/SIGTERM); 2 for a usage error (also --events and --history
naming one file); 1 when the plug-in cannot be loaded, the link, events file
or history cannot be opened, or events or history writes failed (said on
standard error and counted in the summary).)";

// CLI::Range lets "nan" through: every comparison with it is false.
CLI::Validator FiniteNumber() {
  // To CLI11 an empty string from a validator means accepted, and other text is the error shown.
  // "2.5" passes; "nan" and "inf" convert but fail isfinite, and "abc" does not convert, so all
  // three get the same message.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double value = 0;
        if (CLI::detail::lexical_cast(text, value) && std::isfinite(value)) return {};
        return "'" + text + "' is not a finite number";
      },
      "");
}

// How the one unit of the command line is reached.
void DefineLinkOptions(CLI::App& app, HostOptions& o) {
  // At most one way of reaching the unit may be given. Giving none is no error to the parser:
  // FinishOptions turns that into the simulated unit.
  auto* simulate = app.add_flag("--simulate", o.simulate,
                                "Poll the built-in simulated unit on a pseudo-terminal "
                                "(the default when no link is given)")
                       ->group("Link");
  auto* serial = app.add_option("--serial", o.serial, "Modbus RTU on this serial device")
                     ->type_name("DEVICE")
                     ->group("Link");
  auto* tcp = app.add_option("--tcp", o.tcp, "Modbus TCP to this peer")
                  ->type_name("HOST:PORT")
                  ->group("Link");
  // CLI11 records an exclusion on both options, so these three calls cover the three pairs
  // whichever order they are typed in.
  simulate->excludes(serial)->excludes(tcp);
  serial->excludes(tcp);
  sim::FormatOptionWording wording;
  wording.baud_help = "Line speed in baud";
  wording.defaults_after_type = true;
  wording.group = "Link";
  sim::AddCharacterFormatOptions(app, o.format, wording);
  // The range here is the wider one of Modbus TCP, because the kind of link is not known while one
  // option is being checked. FinishOptions narrows it for the other links: --slave 0 is good with
  // --tcp and refused with --serial.
  sim::DecimalOnly<int>(app.add_option("--slave", o.slave,
                                       "Slave address 1..247 (RTU) or unit identifier 0..255 (TCP)")
                            ->capture_default_str())
      ->check(CLI::Range(0, kMaxUnitId))
      ->group("Link");
  sim::DecimalOnly<int>(
      app.add_option("--timeout-ms", o.timeout_ms, "Response time-out in milliseconds")
          ->capture_default_str())
      ->check(CLI::Range(1, kMaxTimeoutMs))
      ->group("Link");
}

void DefineDeviceOptions(CLI::App& app, HostOptions& o, const std::string& default_plugin) {
  // Set before the option is defined: capture_default_str() copies the member's present value into
  // the help, and the member keeps it when --plugin is not given.
  o.plugin = default_plugin;
  app.add_option("--plugin", o.plugin, "The device plug-in to load")
      ->capture_default_str()
      ->type_name("PATH")
      ->group("Device");
  sim::DecimalOnly<std::uint32_t>(
      app.add_option("--data-id", o.data_id, "The device's data id")->capture_default_str())
      ->group("Device");
  // Just the path is stored here; FinishOptions reads the file into o.config once the other
  // options are known to be good.
  app.add_option("--config", o.config_path,
                 "JSON object handed to the device's InitSetting (default {})")
      ->type_name("FILE")
      ->group("Device");
}

void DefineRunOptions(CLI::App& app, HostOptions& o) {
  // Two checks are needed: Range sets the limits, and FiniteNumber stops the "nan" that Range
  // would accept.
  app.add_option("--interval", o.interval,
                 "Seconds from one round's start to the next; 0: back to back")
      ->capture_default_str()
      ->check(FiniteNumber())
      ->check(CLI::Range(0.0, kMaxIntervalSeconds))
      ->type_name("SECONDS")
      ->group("Run");
  sim::DecimalOnly<std::uint64_t>(
      app.add_option("--rounds", o.rounds,
                     "Stop after N completed rounds (and every command); 0: until SIGINT/SIGTERM")
          ->capture_default_str())
      ->group("Run");
  // An option bound to a vector would otherwise go on taking the arguments after it. With extra
  // arguments off each --command takes one CMD, and repeating the option appends in the order
  // typed, which is the order they run in.
  app.add_option("--command", o.command_texts,
                 "Control command, repeatable, run in order after the first completed round")
      ->type_name("CMD")
      ->allow_extra_args(false)
      ->group("Run");
  app.add_flag("--snapshot", o.snapshot,
               "Query the real-time snapshot (801) after every "
               "completed round")
      ->group("Run");
  app.add_option("--events", o.events_path, "Write the events as JSON lines to FILE")
      ->type_name("FILE")
      ->group("Run");
  app.add_option("--history", o.history_path,
                 "Keep records and alarm transitions in this "
                 "SQLite file")
      ->type_name("FILE")
      ->group("Run");
  app.add_flag("--trace", o.trace, "Print every Modbus frame in hex on standard error")
      ->group("Run");
}

// The site file and what may go with it; everything that describes the one
// unit of the command line has no place beside it.
void DefineSiteOptions(CLI::App& app, HostOptions& o, const std::vector<CLI::Option*>& simulation) {
  auto* site = app.add_option("--site", o.site_path,
                              "Run the whole site this JSON file describes: several buses, "
                              "several units on each")
                   ->type_name("FILE")
                   ->group("Site");
  // needs(site) makes the parse itself fail when --site is missing, so the code that reads these
  // members does not have to look for that case.
  app.add_flag("--verbose", o.verbose, "With --site: a line per round for every unit")
      ->needs(site)
      ->group("Site");
  app.add_flag("--check", o.check,
               "With --site: check the site file, load its plug-ins, check its files and say "
               "what the site is; opens no link or port and writes nothing. Exit 0: good, "
               "2: faults (said)")
      ->needs(site)
      ->group("Site");
  app.add_option("--http", o.http_listen,
                 "With --site: serve the HTTP API and dashboard on ADDR:PORT (port 0: any free "
                 "one), in place of the site file's http.listen")
      ->type_name("ADDR:PORT")
      ->needs(site)
      ->group("Site");
  app.add_option("--mqtt", o.mqtt_broker,
                 "With --site: publish the site to the MQTT broker at HOST:PORT, in place of the "
                 "site file's mqtt.broker")
      ->type_name("HOST:PORT")
      ->needs(site)
      ->group("Site");
  // This option and --modbus-map do not need --site: main acts on either and exits before it looks
  // at the site or the single unit. An empty string means not asked for.
  app.add_option("--verify-audit", o.verify_audit,
                 "Check the chain of the audit trail in the history file HISTORY and exit: 0 "
                 "when it holds, 1 naming the first entry altered or missing")
      ->type_name("HISTORY");
  // The member check matters to the printing side, which takes whatever is not "json" as csv.
  app.add_option("--modbus-map", o.modbus_map,
                 "Print the map the Modbus server serves each unit by (the default plug-in's "
                 "type) as csv or json, and exit")
      ->check(CLI::IsMember({"csv", "json"}))
      ->type_name("csv|json");
  // get_option throws when a name is not defined, so the link, device and run options have to be
  // defined before this function is called, and a renamed option must be renamed here too.
  // --interval, --rounds, --events, --history and --trace are left out of the list because they
  // also apply to a site.
  for (const char* name : {"--simulate", "--serial", "--tcp", "--baud", "--parity", "--data-bits",
                           "--stop-bits", "--slave", "--timeout-ms", "--plugin", "--data-id",
                           "--config", "--command", "--snapshot"}) {
    site->excludes(app.get_option(name));
  }
  // These are excluded through their pointers, not by name, so an option added to the simulated
  // unit is kept away from --site with no change here.
  for (CLI::Option* option : simulation) site->excludes(option);
}

// Who runs the command line, for the audit trail: the login of the
// effective user, or its number when it has none.
std::string LoginName() {
  // getpwuid returns a pointer to storage that a later call may overwrite; the name is copied into
  // the returned string at once. A user without an entry, say number 1005, becomes "uid 1005".
  const passwd* user = getpwuid(geteuid());
  return user != nullptr && user->pw_name != nullptr ? user->pw_name
                                                     : "uid " + std::to_string(geteuid());
}

// The command line's commands within the limits of the unit's type, checked
// before anything is opened. They need no confirmation: a command written
// on the command line is explicit in itself.
bool CommandsWithinLimits(const HostOptions& o, std::string& error) {
  // The type is found by file name alone, so the same plug-in file in another folder is held to
  // the same limits.
  const UnitType* type = UnitTypeOfPlugin(std::filesystem::path(o.plugin).filename().string());
  if (type == nullptr) return true;  // a plug-in the host knows no limits of
  const CommandGuard guard = GuardOf(*type, {});
  for (const HostCommand& command : o.commands) {
    const GuardVerdict verdict = CheckCommand(guard, command, {}, UnitCalled(o.data_id, {}));
    // Whatever verdict is not kAllowed refuses, so a kind added to GuardVerdict later refuses too
    // until it is handled here. The first refused command ends the check and is the one named.
    if (verdict.kind != GuardVerdict::Kind::kAllowed) {
      error = "--command '" + command.source + "': " + verdict.message;
      return false;
    }
  }
  return true;
}

}  // namespace

// The order of the calls counts: the site options come last because they look up and exclude the
// ones defined before them. The returned pointers belong to `app` and hold as long as it lives;
// their counts mean something once it has parsed.
std::vector<const CLI::Option*> DefineOptions(CLI::App& app, HostOptions& o,
                                              const std::string& default_plugin) {
  app.footer(kFooter);
  app.get_formatter()->column_width(34);
  DefineLinkOptions(app, o);
  DefineDeviceOptions(app, o, default_plugin);
  DefineRunOptions(app, o);
  // The simulated unit's options are found by position: those in the list after
  // AddSimulationOptions that were not there before. With 20 options before and 25 after, the last
  // five are taken. An option defined between the two counts would be taken for one of them.
  const std::size_t before = app.get_options().size();
  sim::AddSimulationOptions(app, o.sim);
  const std::vector<CLI::Option*> all = app.get_options();
  const std::vector<CLI::Option*> simulation(all.begin() + static_cast<std::ptrdiff_t>(before),
                                             all.end());
  DefineSiteOptions(app, o, simulation);
  return {simulation.begin(), simulation.end()};
}

// Call once, after the parse. It stops at the first fault with `error` set, and the members filled
// up to then stay filled, so the options must not be used after false. A second call on the same
// object would append the commands again.
bool FinishOptions(HostOptions& o, const std::vector<const CLI::Option*>& simulation,
                   std::string& error) {
  if (!o.site_path.empty()) return true;  // the site file is read and checked on its own
  // Comes before the loop below, which would otherwise refuse a simulation option typed without
  // --simulate even though no link was named.
  if (o.serial.empty() && o.tcp.empty()) o.simulate = true;
  // A count above zero means the option was typed, whatever its value, so one given its own
  // default beside --tcp is refused as well.
  for (const CLI::Option* option : simulation) {
    if (!o.simulate && option->count() > 0) {
      error = option->get_name() + " is an option of the simulated unit: it needs --simulate";
      return false;
    }
  }
  std::string why;
  // Splits the text into the two members the link is opened with: "plc:502" gives tcp_host "plc"
  // and tcp_port 502.
  if (!o.tcp.empty() && !ParseHostPort(o.tcp, o.tcp_host, o.tcp_port, why)) {
    error = "--tcp '" + o.tcp + "': " + why;
    return false;
  }
  // Holds for the simulated unit as well as for --serial, since both leave o.tcp empty. Address 0
  // passed the option's own range and is caught here.
  if (o.tcp.empty() && (o.slave < 1 || o.slave > kMaxSlave)) {
    error = "--slave " + std::to_string(o.slave) + ": an RTU slave address is 1..247";
    return false;
  }
  for (const std::string& text : o.command_texts) {
    auto parsed = ParseHostCommand(text, why);
    if (!parsed) {
      error = "--command '" + text + "': " + why;
      return false;
    }
    // The author is set before the command is stored, so each one carries the login name into the
    // audit trail.
    parsed->author = {"command-line", LoginName(), ""};
    o.commands.push_back(std::move(*parsed));
  }
  // Has to follow the loop above, which fills o.commands; before it the list would be empty and
  // every command would pass.
  if (!CommandsWithinLimits(o, error)) return false;
  if (!o.config_path.empty() && !LoadConfigFile(o.config_path, o.config, error)) return false;
  // Read after the file is loaded, because the value is taken from o.config. Without --config the
  // object is still read, as it stood.
  if (ReadLostAfter(o.config, o.lost_after, why)) return true;
  error = "--config: " + why;
  return false;
}

}  // namespace smd
