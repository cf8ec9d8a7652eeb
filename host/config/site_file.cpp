#include "host/config/site_file.h"

#include <filesystem>
#include <map>

#include "host/bus/link_limits.h"
#include "host/config/site_bus.h"
#include "host/config/site_modbus_server.h"
#include "host/config/site_mqtt.h"
#include "host/config/site_notify.h"
#include "host/config/site_outputs.h"
#include "host/config/site_paths.h"
#include "host/config/site_snmp.h"
#include "host/config/site_trends.h"
#include "host/input/config_file.h"
#include "host/system/sink_paths.h"
#include "host/unit_types/unit_type.h"
#include "modbus/host_port.h"

namespace smd {

namespace {

// A sink file's name, resolved; "" when not given (or not good, noted).
std::string ReadSinkPath(MemberReader& reader, const std::string& key, const std::string& folder) {
  std::string name;
  return reader.Text(key, name) ? BesideSite(folder, name) : std::string();
}

// Bus names and data ids name one bus or unit each: in the host's output
// and in the events and history they are how a line is told apart.
void CheckUnique(const Site& site, const std::vector<bool>& bus_named, FaultLines& faults) {
  std::map<std::string, std::string> names;       // bus name -> the bus first with it
  std::map<std::uint32_t, std::string> data_ids;  // data id -> the unit first with it
  for (std::size_t b = 0; b < site.buses.size(); ++b) {
    const SiteBus& bus = site.buses[b];
    const std::string bus_where = ElementPath("buses", b);
    const auto [first_name, name_added] = names.emplace(bus.name, bus_where);
    if (!name_added) {
      // A default name ("bus2") can meet a name given to another bus: the
      // fault goes to the one that was written.
      const std::string shown = Describe(Json::Value(bus.name));
      const std::string what = " is also " + first_name->second + "'s name";
      if (bus_named[b]) {
        AddFault(faults, MemberPath(bus_where, "name"), shown + what);
      } else {
        AddFault(faults, bus_where, "its default name " + shown + what);
      }
    }
    for (std::size_t u = 0; u < bus.units.size(); ++u) {
      const std::uint32_t data_id = bus.units[u].data_id;
      if (data_id == 0) continue;  // missing or not good: noted already
      const std::string where = ElementPath(bus_where + ".units", u);
      const auto [first, added] = data_ids.emplace(data_id, where);
      if (!added) {
        AddFault(faults, MemberPath(where, "dataId"),
                 std::to_string(data_id) + " is also " + first->second + "'s");
      }
    }
  }
}

// "http": {"listen": "ADDR:PORT", "tokenFile": "NAME", "tokensFile":
// "NAME"}. The tokens themselves never stand in the site file, which many
// may read.
void ReadHttp(const Json::Value& value, const std::string& folder, Site& site, FaultLines& faults) {
  MemberReader reader(value, "http", faults);
  std::string listen;
  if (reader.Require("listen") != nullptr && reader.Text("listen", listen)) {
    std::string host, why;
    int port = 0;
    // Port 0, as with --http: any free port, which the host prints.
    if (ParseListenAddress(listen, host, port, why)) {
      site.http_listen = listen;
    } else {
      AddFault(faults, reader.PathOf("listen"), why);
    }
  }
  std::string token_file;
  if (reader.Text("tokenFile", token_file)) site.token_file = BesideSite(folder, token_file);
  std::string tokens_file;
  if (reader.Text("tokensFile", tokens_file)) site.tokens_file = BesideSite(folder, tokens_file);
  // One token with every right beside named ones would be a way round
  // their roles that nobody sees in the tokens file.
  if (!site.token_file.empty() && !site.tokens_file.empty()) {
    AddFault(faults, reader.PathOf("tokensFile"),
             "\"tokenFile\" is given too: name the tokens in one of them");
  }
  reader.Finish();
}

}  // namespace

bool ParseSite(const Json::Value& root, const std::string& folder, const std::string& default_name,
               const SiteLocations& where, Site& site, FaultLines& errors,
               const SiteOverrides& overrides) {
  const std::size_t faults_before = errors.size();
  site = Site{};
  MemberReader reader(root, "", errors);
  site.name = default_name;
  reader.Text("name", site.name);
  site.history = ReadSinkPath(reader, "history", folder);
  ReadEventsMember(reader, folder, site);
  // Both are appended to by different writers: one file would be wrecked.
  if (!site.history.empty() && !site.events.empty() && SameFile(site.history, site.events)) {
    AddFault(errors, "events", "names the same file as history");
  }
  ReadPluginOutputMember(reader, folder, site);

  BusDefaults defaults;
  defaults.folders = {folder, where.program_folder, where.package_plugin_folder};
  defaults.plugin = where.default_plugin;
  ReadDefaultPlugin(reader, defaults);
  reader.Number("interval", 0, kMaxIntervalSeconds, defaults.interval);
  defaults.interval_override = overrides.interval;
  defaults.trends = DefaultUnitType().default_trends();
  ReadTrends(reader, defaults.trends, defaults.trend_period);
  defaults.limits_type = TypeOfPluginPath(defaults.plugin);
  if (defaults.limits_type != nullptr) defaults.limits = TypeLimits(*defaults.limits_type);
  ReadLimits(reader, defaults.limits_type, defaults.limits);
  reader.Integer("keepDays", kMinKeepDays, kMaxKeepDays, site.keep_days);
  reader.Integer("auditKeepDays", kMinKeepDays, kMaxAuditKeepDays, site.audit_keep_days);
  if (const Json::Value* http = reader.Find("http")) ReadHttp(*http, folder, site, errors);
  if (const Json::Value* mqtt = reader.Find("mqtt")) ReadMqtt(*mqtt, folder, site, errors);
  if (const Json::Value* server = reader.Find("modbusServer")) {
    ReadModbusServer(*server, site, errors);
  }
  if (const Json::Value* snmp = reader.Find("snmp")) ReadSnmp(*snmp, site, errors);
  if (const Json::Value* notify = reader.Find("notify")) ReadNotify(*notify, folder, site, errors);

  std::vector<bool> bus_named;
  if (const Json::Value* buses = reader.Require("buses")) {
    if (!buses->isArray()) {
      AddFault(errors, "buses", "expected an array of buses, got " + Describe(*buses));
    } else if (buses->empty()) {
      AddFault(errors, "buses", "a site needs at least one bus");
    }
    for (Json::ArrayIndex i = 0; buses->isArray() && i < buses->size(); ++i) {
      SiteBus bus;
      ReadBus((*buses)[i], ElementPath("buses", i), i, defaults, bus, errors);
      bus_named.push_back((*buses)[i].isObject() && (*buses)[i].isMember("name"));
      site.buses.push_back(std::move(bus));
    }
  }
  reader.Finish();
  CheckUnique(site, bus_named, errors);
  AssignServerIds(site, errors);
  return errors.size() == faults_before;
}

bool LoadSite(const std::string& path, const SiteLocations& where, Site& site, FaultLines& errors,
              const SiteOverrides& overrides) {
  Json::Value root;
  std::string why;
  if (!ReadJsonObjectFile(path, root, why)) {
    // A fault of the whole file: the caller names the file, as it does
    // for every fault within it.
    errors.push_back(why);
    return false;
  }
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) absolute = path;
  return ParseSite(root, absolute.parent_path().string(), std::filesystem::path(path).stem(), where,
                   site, errors, overrides);
}

}  // namespace smd
