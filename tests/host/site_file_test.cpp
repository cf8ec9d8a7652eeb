// The site file read strictly: every fault named where it is, and a good
// file becomes the model the host runs, with defaults filled in and every
// name resolved from the site file's folder.
#include "host/config/site_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_test_support.h"
#include "modbus/character_format.h"
#include "tests/support/build_paths.h"

namespace {

namespace fs = std::filesystem;

// A site file's folder, with smdhost's folder inside it holding a
// ventorq.so (any bytes: resolution only asks whether the file is there)
// and the packages' plug-in folder, empty.
class SiteFile : public ::testing::Test {
 protected:
  // MakeFolders runs before Write because it creates the empty folders and fills in where_. The
  // plug-in is written beside smdhost only, so a unit that names no plug-in still resolves, and
  // resolves to {prog}/ventorq.so. Without this file, every test that leaves "plugin" out would
  // fail on an unresolved name instead of on what it checks.
  void SetUp() override {
    folder_ = host_test::TempPath("site");
    MakeFolders();
    Write("program/ventorq.so", "a plug-in");
  }
  // Wiping the folder first makes this usable in the middle of a test as well: the plug-in search
  // test calls it before each case so that files of the case before cannot satisfy a lookup. It
  // leaves both plug-in folders empty, so a caller that relies on the default plug-in must write
  // ventorq.so afterwards, as SetUp does.
  void MakeFolders() {
    fs::remove_all(folder_);
    fs::create_directories(folder_ + "/program");
    fs::create_directories(folder_ + "/package");
    where_.program_folder = folder_ + "/program";
    where_.package_plugin_folder = folder_ + "/package";
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Writes a file named relative to the site file's folder, replacing one of the same name. Parent
  // folders are created on the way, so "conf/list.json" needs no preparation. The stream is a
  // temporary that is destroyed at the end of its statement, so the text is flushed and the file
  // closed before the loader opens it.
  void Write(const std::string& name, const std::string& text) const {
    const fs::path path = fs::path(folder_) / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  // "{dir}", "{prog}" and "{pkg}" in `text` become the three folders.
  std::string Expand(std::string text) const {
    // The first pair spells out its type because the braced pairs after it have none to deduce
    // from. The values are read when the function is called, since the folders are known only once
    // SetUp has run; that is why tables hold the marks and not the paths.
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{dir}", folder_},
                                      {"{prog}", where_.program_folder},
                                      {"{pkg}", where_.package_plugin_folder}}) {
      // Replaces each occurrence, not just the first: one error line can name the same folder
      // twice.
      for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        text.replace(at, mark.size(), value);
        // The search resumes after the text just put in. With the folder "/tmp/s", "{dir}/a" is
        // matched at 0, becomes "/tmp/s/a", and the next search starts at 6. Resuming at the old
        // position would loop forever if a folder's own path contained the mark.
        at += value.size();
      }
    }
    return text;
  }

  // Writes the JSON into the site file's folder and loads it from there, so relative names inside
  // it resolve against folder_. The file name matters where the JSON has no "name", because the
  // site is then named after the file. No command line overrides are passed; a test that needs
  // them calls smd::LoadSite itself.
  bool Load(const std::string& json, smd::Site& site, std::vector<std::string>& errors,
            const std::string& name = "site.json") const {
    Write(name, json);
    return smd::LoadSite(folder_ + "/" + name, where_, site, errors);
  }

  // The folder that holds the site file. Expected paths are built by joining onto this string, so
  // it must keep the same spelling the loader is given in Load.
  std::string folder_;
  // The two further folders searched for a bare plug-in name. It goes to the loader and is also
  // what Expand puts in for {prog} and {pkg}, so inputs and expectations cannot drift apart.
  smd::SiteLocations where_;
};

// One faulty site file with the complete list of lines it must produce. The marks {dir}, {prog}
// and {pkg} in errors are expanded only by EveryFaultIsNamedWhereItIs; the Modbus and SNMP tests
// compare the lines as they stand, so their cases cannot use marks.
struct BadSite {
  const char* title;
  std::string json;
  std::vector<std::string> errors;                              // every line, in order
  std::vector<std::pair<std::string, std::string>> files = {};  // written beside the site file
};

// Each case pins the whole list of lines, so a loader that stopped at the first fault, reported
// one twice or changed the order would fail. Order does not follow the text: known members come in
// a fixed order, so "trendPeriod" is reported before "keepDays" even where the file has them the
// other way round, and simulate's "slaves" come after its other known members. Unknown members of
// an object come after its known ones, as "colour" does after "buses". A new member therefore
// needs its line at its place in that order.
TEST_F(SiteFile, EveryFaultIsNamedWhereItIs) {
  // Some rules these cases hold together: data ids are unique over the whole site, slave addresses
  // only within their bus. A slave left out counts as 1, so data ids 8 and 9 on one bus collide on
  // address 1. A serial or simulated bus takes addresses 1..247, a tcp bus 0..255. An integer must
  // be written as one: 500.0 and 1e3 are refused although their values are whole.
  // 18446744073709551615 is the largest unsigned 64-bit number and must be reported as written,
  // not wrapped to -1.
  const std::vector<BadSite> cases = {
      {"not JSON",
       R"({"buses": [],})",
       {"not valid JSON: Line 1, Column 14: Missing '}' or object member name"}},
      {"top-level members",
       R"({"name": 5, "history": "", "interval": -1, "colour": "red", "buses": {}})",
       {"name: expected a string, got 5", "history: must not be empty",
        "interval: -1 is outside 0..86400", "buses: expected an array of buses, got an object",
        "colour: unknown member"}},
      {"no buses", R"({})", {"buses: missing"}},
      {"http listener",
       R"({"http": {"listen": "127.0.0.1", "tokenFile": 7}, "buses": [{"simulate": {},
           "units": [{"dataId": 1}]}]})",
       {"http.listen: expected HOST:PORT", "http.tokenFile: expected a string, got 7"}},
      {"both token files and a bad MQTT command role",
       R"({"http": {"listen": "127.0.0.1:0", "tokenFile": "t", "tokensFile": "ts"},
           "mqtt": {"broker": "127.0.0.1:1883", "commandRole": "root"},
           "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
       {"http.tokensFile: \"tokenFile\" is given too: name the tokens in one of them",
        "mqtt.commandRole: expected viewer, operator or admin"}},
      {"empty buses", R"({"buses": []})", {"buses: a site needs at least one bus"}},
      {"links",
       R"({"buses": [{"units": [{"dataId": 1}]},
                     {"serial": "/dev/ttyS0", "tcp": "h:502", "units": [{"dataId": 2}]},
                     {"serial": "/dev/ttyS1", "simulate": true, "units": [{"dataId": 3}]},
                     {"simulate": true, "units": [{"dataId": 4}]}]})",
       {"buses[0]: no link: give one of serial, tcp, simulate",
        "buses[1]: serial and tcp given together: give only one of serial, tcp, simulate",
        "buses[2]: serial and simulate given together: give only one of serial, tcp, simulate",
        "buses[3].simulate: expected an object, got true"}},
      {"serial line",
       R"({"buses": [{"serial": "/dev/ttyS0", "baud": "fast", "parity": "X", "dataBits": 5,
                      "stopBits": 3, "timeoutMs": 0, "units": [{"dataId": 1}]},
                     {"serial": "", "baud": 9601, "parity": "n", "units": [{"dataId": 2}]}]})",
       {R"(buses[0].baud: expected an integer, got "fast")",
        R"(buses[0].parity: expected "N", "E" or "O", got "X")",
        "buses[0].dataBits: 5 is outside 7..8", "buses[0].stopBits: 3 is outside 1..2",
        "buses[0].timeoutMs: 0 is outside 1..60000", "buses[1].serial: must not be empty",
        "buses[1].baud: 9601 is no rate the serial driver supports; one of " +
            smd::SupportedBaudRates(),
        R"(buses[1].parity: expected "N", "E" or "O", got "n")"}},
      {"integers written as anything else",
       R"({"buses": [{"serial": "/dev/ttyS0", "timeoutMs": 500.0, "units": [
            {"dataId": 1e3, "slave": 1.5}, {"dataId": "7", "slave": 2.0}, {"dataId": true}]}]})",
       {"buses[0].timeoutMs: expected an integer, got 500.0",
        "buses[0].units[0].dataId: expected an integer, got 1000.0",
        "buses[0].units[0].slave: expected an integer, got 1.5",
        R"(buses[0].units[1].dataId: expected an integer, got "7")",
        "buses[0].units[1].slave: expected an integer, got 2.0",
        "buses[0].units[2].dataId: expected an integer, got true"}},
      {"ranges of data ids and addresses",
       R"({"buses": [{"serial": "/dev/ttyS0", "units": [
            {"dataId": 0, "slave": 0}, {"dataId": 4294967296, "slave": 248},
            {"dataId": -1, "slave": 247, "interval": 86401}]},
          {"tcp": "h:502", "units": [{"dataId": 5, "slave": 0}, {"dataId": 6, "slave": 256},
            {"dataId": 18446744073709551615, "slave": 255}]}]})",
       {"buses[0].units[0].dataId: 0 is outside 1..4294967295",
        "buses[0].units[0].slave: 0 is outside 1..247",
        "buses[0].units[1].dataId: 4294967296 is outside 1..4294967295",
        "buses[0].units[1].slave: 248 is outside 1..247",
        "buses[0].units[2].dataId: -1 is outside 1..4294967295",
        "buses[0].units[2].interval: 86401 is outside 0..86400",
        "buses[1].units[1].slave: 256 is outside 0..255",
        "buses[1].units[2].dataId: 18446744073709551615 is outside 1..4294967295"}},
      {"units of a bus",
       R"({"buses": [{"serial": "/dev/ttyS0"}, {"serial": "/dev/ttyS1", "units": {}},
                     {"serial": "/dev/ttyS2", "units": []},
                     {"serial": "/dev/ttyS3", "units": [5, {"slave": 2}]}]})",
       {"buses[0].units: missing", "buses[1].units: expected an array of units, got an object",
        "buses[2].units: a bus needs at least one unit",
        "buses[3].units[0]: expected an object, got 5", "buses[3].units[1].dataId: missing"}},
      {"names, data ids and addresses given twice",
       R"({"buses": [
            {"name": "a", "serial": "/dev/ttyS0",
             "units": [{"dataId": 4, "slave": 2}, {"dataId": 5, "slave": 2}, {"dataId": 8},
                       {"dataId": 9}]},
            {"name": "a", "tcp": "h:502", "units": [{"dataId": 4}]},
            {"tcp": "h:503", "units": [{"dataId": 6}]},
            {"name": "bus3", "tcp": "h:504", "units": [{"dataId": 7}]},
            {"name": "bus6", "tcp": "h:505", "units": [{"dataId": 10}]},
            {"tcp": "h:506", "units": [{"dataId": 11}]}]})",
       {"buses[0].units[1].slave: 2 is also buses[0].units[0]'s",
        "buses[0].units[3].slave: 1 is also buses[0].units[2]'s",
        R"(buses[1].name: "a" is also buses[0]'s name)",
        "buses[1].units[0].dataId: 4 is also buses[0].units[0]'s",
        R"(buses[3].name: "bus3" is also buses[2]'s name)",
        R"(buses[5]: its default name "bus6" is also buses[4]'s name)"}},
      {"a tcp bus",
       R"({"buses": [{"tcp": "gateway", "units": [{"dataId": 1}]},
                     {"tcp": "h:70000", "baud": 9600, "stopBits": 1, "units": [{"dataId": 2}]},
                     {"tcp": ":502", "units": [{"dataId": 3}]}]})",
       {R"(buses[0].tcp: expected HOST:PORT, got "gateway")",
        R"(buses[1].tcp: port must be 1..65535, got "h:70000")",
        "buses[1].baud: a tcp bus has no serial line settings",
        "buses[1].stopBits: a tcp bus has no serial line settings",
        R"(buses[2].tcp: expected HOST:PORT, got ":502")"}},
      {"unknown members anywhere",
       R"({"htpp": {}, "buses": [
            {"serial": "/dev/ttyS0", "speed": 9600, "bad key\n": 1,
             "units": [{"dataId": 1, "slavee": 2}]},
            {"simulate": {"slaves": [{"slave": 1, "fault": {}}], "faults": {"noanswer": 1},
                          "rate": 1},
             "units": [{"dataId": 2}]}]})",
       {"buses[0].units[0].slavee: unknown member", R"(buses[0]."bad key\n": unknown member)",
        "buses[0].speed: unknown member", "buses[1].simulate.faults.noanswer: unknown member",
        "buses[1].simulate.slaves[0].fault: unknown member",
        "buses[1].simulate.rate: unknown member", "htpp: unknown member"}},
      {"simulated unit",
       R"({"buses": [{"simulate": {
            "slaves": [1, 1, 0, "x", {"faults": {"noAnswer": 2, "delayMs": -1}},
                       {"slave": 3, "alarms": [176, 19.5]}],
            "faults": {"badCrc": true}, "alarms": 19, "lineRate": 1,
            "seed": -1},
          "units": [{"dataId": 1}]},
          {"simulate": {"slaves": {}}, "units": [{"dataId": 2}]}]})",
       {"buses[0].simulate.faults.badCrc: expected a number, got true",
        "buses[0].simulate.alarms: expected an array of alarm coils, got 19",
        "buses[0].simulate.lineRate: expected true or false, got 1",
        "buses[0].simulate.seed: -1 is outside 0..4294967295",
        "buses[0].simulate.slaves[1]: 1 is also buses[0].simulate.slaves[0]'s",
        "buses[0].simulate.slaves[2]: 0 is outside 1..247",
        R"(buses[0].simulate.slaves[3]: expected a slave address or an object, got "x")",
        "buses[0].simulate.slaves[4].slave: missing",
        "buses[0].simulate.slaves[4].faults.noAnswer: 2 is outside 0..1",
        "buses[0].simulate.slaves[4].faults.delayMs: -1 is outside 0..60000",
        "buses[0].simulate.slaves[5].alarms[0]: 176 is outside 0..175",
        "buses[0].simulate.slaves[5].alarms[1]: expected an integer, got 19.5",
        "buses[1].simulate.slaves: expected an array of slave addresses, got an object"}},
      {"unit configuration",
       R"({"buses": [{"serial": "/dev/ttyS0", "units": [
            {"dataId": 1, "slave": 1, "config": 5},
            {"dataId": 2, "slave": 2, "config": "missing.json"},
            {"dataId": 3, "slave": 3, "config": "conf/list.json"},
            {"dataId": 4, "slave": 4, "config": {"host": {"communicationLostAfter": 0}}},
            {"dataId": 5, "slave": 5, "config": "conf/lost.json"},
            {"dataId": 6, "slave": 6, "config": ""},
            {"dataId": 7, "slave": 7, "config": "conf/comma.json"}]}]})",
       {"buses[0].units[0].config: expected an object or the name of a JSON file, got 5",
        "buses[0].units[1].config: {dir}/missing.json: cannot be read (No such file or "
        "directory)",
        "buses[0].units[2].config: {dir}/conf/list.json: must hold a JSON object",
        R"(buses[0].units[3].config: "host"."communicationLostAfter" must be an integer >= 1)",
        R"(buses[0].units[4].config: "host"."communicationLostAfter" must be an integer >= 1)",
        R"(buses[0].units[5].config: expected an object or the name of a JSON file, got "")",
        "buses[0].units[6].config: {dir}/conf/comma.json: not valid JSON: Line 1, Column 9: "
        "Missing '}' or object member name"},
       {{"conf/list.json", "[1]"},
        {"conf/lost.json", R"({"host": {"communicationLostAfter": "2"}})"},
        {"conf/comma.json", R"({"a": 1,})"}}},
      {"mqtt",
       R"({"mqtt": {"broker": "broker", "clientId": 5, "passwordFile": "pw", "caFile": "",
                    "baseTopic": "smd/+/x", "statePeriod": 0, "commands": "yes", "qos": 1},
          "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
       {"mqtt.broker: expected HOST:PORT", "mqtt.clientId: expected a string, got 5",
        "mqtt.passwordFile: needs \"username\" beside it", "mqtt.caFile: must not be empty",
        "mqtt.baseTopic: holds a wildcard ('+' or '#')", "mqtt.statePeriod: 0 is outside 1..3600",
        "mqtt.commands: expected true or false, got \"yes\"", "mqtt.qos: unknown member"}},
      {"mqtt's base topic and broker",
       R"({"mqtt": {"broker": "[::1]:1883", "baseTopic": "/smd"},
          "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
       {"mqtt.baseTopic: has an empty level"}},
      {"trends, their period and the days kept",
       R"({"trendPeriod": 0, "trends": "all", "keepDays": 0, "buses": [
            {"serial": "/dev/ttyS0", "units": [
              {"dataId": 1, "slave": 1, "trendPeriod": 86401, "trends": ["回风温度", "回风温度"]},
              {"dataId": 2, "slave": 2, "trendPeriod": 0.5, "trends": [5, ""]},
              {"dataId": 3, "slave": 3, "trends": {}, "keepDays": 7}]}]})",
       {"trendPeriod: 0 is outside 1..86400",
        R"(trends: expected an array of snapshot member names, got "all")",
        "keepDays: 0 is outside 1..3650",
        "buses[0].units[0].trendPeriod: 86401 is outside 1..86400",
        "buses[0].units[0].trends[1]: 回风温度 is named twice",
        "buses[0].units[1].trendPeriod: 0.5 is outside 1..86400",
        "buses[0].units[1].trends[0]: expected a string, got 5",
        "buses[0].units[1].trends[1]: must not be empty",
        "buses[0].units[2].trends: expected an array of snapshot member names, got an object",
        "buses[0].units[2].keepDays: unknown member"}},
      {"days kept beyond ten years, or not whole",
       R"({"keepDays": 3651, "trendPeriod": "60", "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
       {"trendPeriod: expected a number, got \"60\"", "keepDays: 3651 is outside 1..3650"}},
      {"the audit trail's days: none",
       R"({"auditKeepDays": 0, "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
       {"auditKeepDays: 0 is outside 1..36500"}},
      {"the audit trail's days beyond a hundred years",
       R"({"auditKeepDays": 36501, "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
       {"auditKeepDays: 36501 is outside 1..36500"}},
      {"days kept as a fraction",
       R"({"keepDays": 1.5, "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
       {"keepDays: expected an integer, got 1.5"}},
      {"plug-ins and sink files",
       R"({"history": "a.db", "events": "./sub/../a.db", "buses": [{"serial": "/dev/ttyS0",
          "units": [{"dataId": 1, "slave": 1, "plugin": "other.so"},
                    {"dataId": 2, "slave": 2, "plugin": ""},
                    {"dataId": 3, "slave": 3, "plugin": 7}]}]})",
       {"events: names the same file as history",
        "buses[0].units[0].plugin: other.so is neither beside the site file (in {dir}) nor "
        "beside smdhost (in {prog}) nor in the plug-in folder {pkg}",
        "buses[0].units[1].plugin: must not be empty",
        "buses[0].units[2].plugin: expected a string, got 7"}},
      {"plug-ins on the site and on a bus",
       R"({"plugin": "gone.so", "buses": [
            {"serial": "/dev/ttyS0", "plugin": 5, "units": [{"dataId": 1}]},
            {"serial": "/dev/ttyS1", "plugin": "", "units": [{"dataId": 2}]},
            {"serial": "/dev/ttyS2", "units": [{"dataId": 3}, {"dataId": 4, "slave": 2,
                                                 "plugin": "ventorq.so"}]}]})",
       // Said once where written, not again at each unit that takes it.
       {"plugin: gone.so is neither beside the site file (in {dir}) nor beside smdhost (in "
        "{prog}) nor in the plug-in folder {pkg}",
        "buses[0].plugin: expected a string, got 5", "buses[1].plugin: must not be empty"}},
      {"unit names and locations",
       R"({"buses": [{"serial": "/dev/ttyS0", "units": [
            {"dataId": 1, "slave": 1, "name": ""},
            {"dataId": 2, "slave": 2, "name": 5, "location": ["hall"]},
            {"dataId": 3, "slave": 3, "name": "CRAC\n2", "location": "hall\tB"},
            {"dataId": 4, "slave": 4, "name": ")" +
           std::string(65, 'x') + R"("},
            {"dataId": 5, "slave": 5, "name": "ok", "location": "hall\u0085B"},
            {"dataId": 6, "slave": 6, "name": "del\u007f"},
            {"dataId": 7, "slave": 7, "name": ")" +
           [] {
             // The string constructor used for the 65 x's repeats a single char, and "é" takes two
             // bytes in UTF-8, so this name is built in a loop. It is 130 bytes long and the
             // expected line says 65: the limit of 64 counts characters, not bytes.
             std::string long_name;
             for (int i = 0; i < 65; ++i) long_name += "é";
             return long_name;
           }() +
           R"("}]}]})",
       {"buses[0].units[0].name: must not be empty",
        "buses[0].units[1].name: expected a string, got 5",
        "buses[0].units[1].location: expected a string, got an array",
        "buses[0].units[2].name: holds a control character (U+000A)",
        "buses[0].units[2].location: holds a control character (U+0009)",
        "buses[0].units[3].name: must be 1..64 characters, got 65",
        "buses[0].units[4].location: holds a control character (U+0085)",
        "buses[0].units[5].name: holds a control character (U+007F)",
        "buses[0].units[6].name: must be 1..64 characters, got 65"}},
      {"events and plug-in output as objects",
       R"({"events": {"path": "", "detail": "some", "maxMB": 0, "keep": 0, "rotate": true},
          "pluginOutput": {"maxMB": 2000000, "keep": 1.5},
          "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
       {"events.path: must not be empty",
        R"(events.detail: expected "changes" or "all", got "some")",
        "events.maxMB: 0 is outside 0.001..1000000", "events.keep: 0 is outside 1..1000",
        "events.rotate: unknown member", "pluginOutput.path: missing",
        "pluginOutput.maxMB: 2000000 is outside 0.001..1000000",
        "pluginOutput.keep: expected an integer, got 1.5"}},
      {"events and plug-in output of other kinds",
       R"({"events": 5, "pluginOutput": "debug!",
          "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
       {"events: expected a file name or an object, got 5",
        R"(pluginOutput: expected "debug", "none" or an object, got "debug!")"}},
      {"plug-in output into the events file or the history",
       R"({"history": "h.db", "events": {"path": "e.jsonl"}, "pluginOutput": {"path": "./e.jsonl"},
          "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
       {"pluginOutput.path: names the same file as events"}},
      {"plug-in output into the history",
       R"({"history": "h.db", "pluginOutput": {"path": "sub/../h.db"},
          "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
       {"pluginOutput.path: names the same file as history"}},
  };
  // All cases share one folder that is not emptied in between, so files written for one case are
  // still there for the next. Names that must stay unresolved, such as missing.json, other.so and
  // gone.so, must therefore not be written by any case in this table.
  for (const BadSite& bad : cases) {
    SCOPED_TRACE(bad.title);
    // The extra files go in before Load, because the loader opens configuration files while it
    // reads the site file.
    for (const auto& [name, text] : bad.files) Write(name, text);
    // A new site and a new error list for each case keep the lines of one case out of the
    // comparison of the next.
    smd::Site site;
    std::vector<std::string> errors;
    // A plain expectation, not an assertion, so that one failing case does not hide the results of
    // those after it.
    EXPECT_FALSE(Load(bad.json, site, errors));
    std::vector<std::string> expected;
    for (const std::string& line : bad.errors) expected.push_back(Expand(line));
    // Comparing the vectors whole checks text, number and order at once, and a failure prints both
    // lists under the case's title.
    EXPECT_EQ(errors, expected);
  }
}

// The whole model of a file that uses every member, and the defaults of
// one that leaves them out.
TEST_F(SiteFile, GoodFileGivesTheModel) {
  // Written ahead of Load because unit 2 names it in "config". Its value 5 differs from the 3 a
  // unit has by default, which shows below that the file's content was used.
  Write("conf/unit2.json", R"({"host": {"communicationLostAfter": 5}, "appSetting": {}})");
  // Nearly every value in this file differs from its default, so a member that was read but not
  // stored would show up. The second and fourth buses leave out what they can and cover the
  // defaults. The file has no "name" of its own.
  smd::Site site;
  std::vector<std::string> errors;
  ASSERT_TRUE(Load(R"({"history": "room-a.db", "events": "logs/room-a.jsonl", "interval": 2,
    "http": {"listen": "0.0.0.0:0", "tokenFile": "secrets/token"},
    "buses": [
      {"name": "rs485-1", "serial": "/dev/ttyUSB0", "baud": 19200, "parity": "E",
       "dataBits": 7, "stopBits": 2, "timeoutMs": 300,
       "units": [
         {"dataId": 1, "slave": 1, "plugin": "plugins/custom.so", "interval": 0.5,
          "config": {"appSetting": {"b_mode": "1"}}},
         {"dataId": 2, "slave": 2, "config": "conf/unit2.json"}]},
      {"tcp": "[::1]:1502", "units": [{"dataId": 4294967295, "slave": 0}]},
      {"name": "bench",
       "simulate": {"slaves": [1, {"slave": 3, "alarms": [19], "faults": {"noAnswer": 1}}],
                    "lineRate": true, "seed": 7,
                    "faults": {"badCrc": 0.25, "delayMs": 5}, "alarms": [4, 5]},
       "units": [{"dataId": 5, "slave": 1}, {"dataId": 6, "slave": 2}]},
      {"simulate": {}, "units": [{"dataId": 7, "slave": 9}]}]})",
                   site, errors, "room-a.json"))
      << ::testing::PrintToString(errors);
  EXPECT_TRUE(errors.empty());

  // Taken from the file name room-a.json without its extension.
  EXPECT_EQ(site.name, "room-a");
  EXPECT_EQ(site.http_listen, "0.0.0.0:0");  // any free port, as --http takes it
  // Relative names become paths under the site file's folder, and the token file does not have to
  // exist for the load to succeed: nothing has written it here.
  EXPECT_EQ(site.token_file, folder_ + "/secrets/token");
  EXPECT_EQ(site.history, folder_ + "/room-a.db");
  EXPECT_EQ(site.events, folder_ + "/logs/room-a.jsonl");
  // Loading only works out names. It creates neither the history file nor the logs folder of the
  // events file, so a site file can be checked without leaving anything behind.
  EXPECT_FALSE(fs::exists(site.history));
  EXPECT_FALSE(fs::exists(folder_ + "/logs"));
  // Not given in the file, so this is the default.
  EXPECT_DOUBLE_EQ(site.lost_retry_max_s, 60);
  // An assertion, because the checks below index buses 0 to 3 and would read past the end of a
  // shorter list.
  ASSERT_EQ(site.buses.size(), 4u);

  const smd::SiteBus& serial = site.buses[0];
  EXPECT_EQ(serial.name, "rs485-1");
  EXPECT_EQ(serial.kind, smd::SiteBus::Kind::kSerial);
  EXPECT_EQ(serial.serial.device, "/dev/ttyUSB0");
  EXPECT_EQ(serial.serial.format.baud, 19200);
  EXPECT_EQ(serial.serial.format.parity, 'E');
  EXPECT_EQ(serial.serial.format.data_bits, 7);
  EXPECT_EQ(serial.serial.format.stop_bits, 2);
  EXPECT_EQ(serial.timeout_ms, 300);
  ASSERT_EQ(serial.units.size(), 2u);
  EXPECT_EQ(serial.units[0].data_id, 1u);
  // This plug-in was never written to disk. A name with a folder in it is joined to the site
  // file's folder without asking whether the file is there, unlike a bare name.
  EXPECT_EQ(serial.units[0].plugin, folder_ + "/plugins/custom.so");
  EXPECT_DOUBLE_EQ(serial.units[0].interval, 0.5);
  EXPECT_EQ(serial.units[0].config["appSetting"]["b_mode"], "1");
  // The unit's own configuration says nothing about communication loss, so the default of 3
  // applies.
  EXPECT_EQ(serial.units[0].lost_after, 3);
  EXPECT_EQ(serial.units[1].slave, 2);
  // No plug-in is named for this unit, so the bare default name is searched for, and SetUp placed
  // it only beside smdhost.
  EXPECT_EQ(serial.units[1].plugin, where_.program_folder + "/ventorq.so");
  EXPECT_DOUBLE_EQ(serial.units[1].interval, 2);  // the site's
  // The other member of conf/unit2.json: the file's object is kept whole as the unit's
  // configuration, not only the part the host reads for lost_after.
  EXPECT_TRUE(serial.units[1].config["appSetting"].isObject());
  EXPECT_EQ(serial.units[1].lost_after, 5);

  const smd::SiteBus& tcp = site.buses[1];
  // A bus without a name is called "bus" and its position counted from 1, so index 1 gives "bus2".
  // The faulty files show that this made-up name must be unique as well.
  EXPECT_EQ(tcp.name, "bus2");
  EXPECT_EQ(tcp.kind, smd::SiteBus::Kind::kTcp);
  // The brackets of "[::1]:1502" only separate the address from the port and are not part of the
  // host that is stored.
  EXPECT_EQ(tcp.tcp_host, "::1");
  EXPECT_EQ(tcp.tcp_port, 1502);
  EXPECT_EQ(tcp.timeout_ms, 500);
  ASSERT_EQ(tcp.units.size(), 1u);
  // The largest data id accepted, 2^32 - 1. It would not fit a signed 32-bit integer, so the type
  // must stay unsigned.
  EXPECT_EQ(tcp.units[0].data_id, 4294967295u);
  // Address 0 is accepted because the bus is tcp; on a serial bus the same value is a fault.
  EXPECT_EQ(tcp.units[0].slave, 0);
  // Configuration left out is an empty object, not a JSON null, so code that reads the model need
  // not tell the two apart.
  EXPECT_EQ(tcp.units[0].config, Json::Value(Json::objectValue));

  const smd::SiteBus& bench = site.buses[2];
  EXPECT_EQ(bench.kind, smd::SiteBus::Kind::kSimulate);
  // A simulated bus has no device but still carries a full character format, here the defaults of
  // 9600 baud, 8 data bits, no parity and 1 stop bit.
  EXPECT_EQ(bench.serial.device, "");
  EXPECT_EQ(bench.serial.format.baud, 9600);
  EXPECT_EQ(bench.serial.format.parity, 'N');
  EXPECT_EQ(bench.serial.format.data_bits, 8);
  EXPECT_EQ(bench.serial.format.stop_bits, 1);
  EXPECT_TRUE(bench.line_rate);
  EXPECT_EQ(bench.seed, 7u);
  ASSERT_EQ(bench.simulated.size(), 2u);  // slave 2 is a unit that never answers
  // Slave 1 is given as a bare number, so everything except its address comes from the bus:
  // bad_crc 0.25, a delay of 5 ms and alarms 4 and 5. The bus's "lineRate" and "seed" are copied
  // into each slave's faults too.
  const smd::SimulatedSlaveSettings& plain = bench.simulated[0];
  EXPECT_EQ(plain.slave, 1);
  EXPECT_DOUBLE_EQ(plain.faults.no_answer, 0);
  EXPECT_DOUBLE_EQ(plain.faults.bad_crc, 0.25);
  EXPECT_EQ(plain.faults.delay_ms, 5);
  EXPECT_TRUE(plain.faults.line_rate);
  EXPECT_EQ(plain.faults.seed, 7u);
  EXPECT_EQ(plain.alarms, (std::vector<int>{4, 5}));
  // Slave 3 is an object with its own "faults" and "alarms", and the two combine with the bus's
  // differently. Faults are merged member by member, so only noAnswer changes. Alarms are replaced
  // as a whole, so the result is {19} and not {4, 5, 19}.
  const smd::SimulatedSlaveSettings& own = bench.simulated[1];
  EXPECT_EQ(own.slave, 3);
  EXPECT_DOUBLE_EQ(own.faults.no_answer, 1);
  EXPECT_DOUBLE_EQ(own.faults.bad_crc, 0.25);  // the bus's, not overridden
  EXPECT_EQ(own.faults.delay_ms, 5);
  EXPECT_TRUE(own.faults.line_rate);
  EXPECT_EQ(own.faults.seed, 7u);
  EXPECT_EQ(own.alarms, (std::vector<int>{19}));

  // Without "slaves" the simulated unit answers every unit of its bus.
  const smd::SiteBus& bare = site.buses[3];
  EXPECT_EQ(bare.name, "bus4");
  ASSERT_EQ(bare.simulated.size(), 1u);
  // The address comes from the bus's only unit, which has slave 9. An empty "simulate" is enough
  // to get a slave that answers without faults.
  EXPECT_EQ(bare.simulated[0].slave, 9);
  EXPECT_DOUBLE_EQ(bare.simulated[0].faults.no_answer, 0);
  EXPECT_TRUE(bare.simulated[0].alarms.empty());
  EXPECT_FALSE(bare.line_rate);
  EXPECT_FALSE(site.mqtt);  // no client unless asked for
}

// "trends" and "trendPeriod" stand on the site for every unit, or on a unit
// for itself, where they replace the site's; "[]" keeps no trends at all.
// Without either, the unit type's five members once a minute. "keepDays"
// is the site's, 30 unless given; the ends of every range are taken.
TEST_F(SiteFile, TrendsOnTheSiteOrOnAUnitAndTheDaysKept) {
  using Trends = std::vector<std::string>;
  // The names are compared in order, so a reordered default list fails here just as a missing name
  // would.
  const Trends kUnitTypes = {"送风温度", "回风温度", "回风湿度", "回风温度设定", "回风湿度设定"};
  struct Unit {
    Trends trends;
    double period;
  };
  // The text in site goes in directly in front of "buses", so it must be empty or end in a comma.
  // expected has one entry per unit, in the order the units are written.
  const struct {
    const char* title;
    std::string site;   // members before "buses"
    std::string units;  // the bus's units
    std::vector<Unit> expected;
    int keep_days;
  } kCases[] = {
      {"nothing given", "", R"({"dataId": 1})", {{kUnitTypes, 60}}, 30},
      {"on the site, for every unit",
       R"("trends": ["回风湿度", "送风温度"], "trendPeriod": 1, "keepDays": 1,)",
       R"({"dataId": 1, "slave": 1}, {"dataId": 2, "slave": 2})",
       {{{"回风湿度", "送风温度"}, 1}, {{"回风湿度", "送风温度"}, 1}},
       1},
      {"a unit's own replace the site's, each member apart",
       R"("trends": ["回风湿度"], "trendPeriod": 86400, "keepDays": 3650,)",
       R"({"dataId": 1, "slave": 1, "trends": ["回风温度", "送风温度"]},
          {"dataId": 2, "slave": 2, "trendPeriod": 1.5},
          {"dataId": 3, "slave": 3, "trends": []},
          {"dataId": 4, "slave": 4})",
       {{{"回风温度", "送风温度"}, 86400}, {{"回风湿度"}, 1.5}, {{}, 86400}, {{"回风湿度"}, 86400}},
       3650},
      {"none on the site, some on a unit",
       R"("trends": [],)",
       R"({"dataId": 1, "slave": 1}, {"dataId": 2, "slave": 2, "trends": ["回风温度设定"]})",
       {{{}, 60}, {{"回风温度设定"}, 60}},
       30},
  };
  // Tracing the third case: the site gives one trend and a period of 86400. Unit 1 replaces the
  // trends and keeps 86400, unit 2 keeps the trends and takes 1.5, unit 3 has an empty list and
  // keeps 86400, unit 4 takes both from the site. An empty list is thus a choice of its own,
  // different from leaving "trends" out.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    smd::Site site;
    std::vector<std::string> errors;
    ASSERT_TRUE(Load("{" + c.site + R"( "buses": [{"simulate": {}, "units": [)" + c.units + "]}]}",
                     site, errors))
        << ::testing::PrintToString(errors);
    EXPECT_EQ(site.keep_days, c.keep_days);
    ASSERT_EQ(site.buses.size(), 1u);
    const std::vector<smd::SiteUnit>& units = site.buses[0].units;
    // The sizes must agree before the loop uses one index for both lists.
    ASSERT_EQ(units.size(), c.expected.size());
    for (std::size_t u = 0; u < units.size(); ++u) {
      SCOPED_TRACE("unit " + std::to_string(units[u].data_id));
      EXPECT_EQ(units[u].trends, c.expected[u].trends);
      EXPECT_DOUBLE_EQ(units[u].trend_period, c.expected[u].period);
    }
  }
}

// --interval is every unit's, over the site's interval and a unit's own;
// a unit's own that is out of range is still a fault of the file.
TEST_F(SiteFile, IntervalFromTheCommandLineIsEveryUnits) {
  // One unit without an interval and one with its own, so the results tell apart all three
  // sources: 2 from the site, 0.5 from the unit and the override.
  const std::string json = R"({"interval": 2, "buses": [{"name": "a", "serial": "/dev/ttyS0",
      "units": [{"dataId": 1, "slave": 1}, {"dataId": 2, "slave": 2, "interval": 0.5}]}]})";
  struct Case {
    const char* title;
    // Optional, because 0 is a real setting that polls back to back. A plain number could not tell
    // "no override" from "override with 0".
    std::optional<double> override;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"none: the site's, then the unit's own", std::nullopt, {2, 0.5}},
      {"back to back for every unit", 0.0, {0, 0}},
      {"slower than both", 10.0, {10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Load takes no overrides, so the file is written and smd::LoadSite called directly.
    Write("site.json", json);
    smd::Site site;
    std::vector<std::string> errors;
    smd::SiteOverrides overrides;
    overrides.interval = c.override;
    // What follows << is evaluated only if the assertion fails, so front() is not called on the
    // empty error list of a good load.
    ASSERT_TRUE(smd::LoadSite(folder_ + "/site.json", where_, site, errors, overrides))
        << errors.front();
    std::vector<double> intervals;
    for (const smd::SiteUnit& unit : site.buses.at(0).units) intervals.push_back(unit.interval);
    // Exact comparison of doubles is sound here, as 0, 0.5, 2 and 10 are all represented exactly.
    EXPECT_EQ(intervals, c.expected);
  }
  smd::Site site;
  std::vector<std::string> errors;
  smd::SiteOverrides overrides;
  // The override is itself in range, so the one fault expected below can only come from the 86401
  // in the file. It must be reported although the override would have replaced that value: the
  // file would otherwise appear good until started without the option.
  overrides.interval = 1;
  Write("bad.json", R"({"buses": [{"serial": "/dev/ttyS0",
      "units": [{"dataId": 1, "interval": 86401}]}]})");
  EXPECT_FALSE(smd::LoadSite(folder_ + "/bad.json", where_, site, errors, overrides));
  EXPECT_EQ(errors,
            (std::vector<std::string>{"buses[0].units[0].interval: 86401 is outside 0..86400"}));
}

// The events file: a name keeps every line in one file that grows, as it
// always did; the object form defaults to changes only, rotated. Names are
// taken from the site file's folder in both forms.
TEST_F(SiteFile, EventsAndPluginOutputForms) {
  // The text in members must be empty or end in a comma, as "buses" follows it directly. An empty
  // {} for limits stands for whatever FileLimits starts out with, so those cases follow the type's
  // own defaults and do not repeat them.
  const struct {
    const char* title;
    std::string members;
    std::string events;
    smd::EventDetail detail;
    smd::FileLimits events_limits;
    smd::PluginOutput::Kind plugin_kind;
    std::string plugin_path;
    smd::FileLimits plugin_limits;
  } kCases[] = {
      {"neither", "", "", smd::EventDetail::kAll, {}, smd::PluginOutput::Kind::kDebug, "", {}},
      {"a name",
       R"("events": "logs/e.jsonl", "pluginOutput": "none",)",
       folder_ + "/logs/e.jsonl",
       smd::EventDetail::kAll,
       {},
       smd::PluginOutput::Kind::kNone,
       "",
       {}},
      {"objects with their defaults",
       R"("events": {"path": "e.jsonl"}, "pluginOutput": {"path": "/var/log/p.log"},)",
       folder_ + "/e.jsonl",
       smd::EventDetail::kChanges,
       {50'000'000, 5},
       smd::PluginOutput::Kind::kFile,
       "/var/log/p.log",
       {10'000'000, 2}},
      {"objects with every member",
       R"("events": {"path": "e.jsonl", "detail": "all", "maxMB": 0.05, "keep": 3},
          "pluginOutput": {"path": "p.log", "maxMB": 1, "keep": 1},)",
       folder_ + "/e.jsonl",
       smd::EventDetail::kAll,
       {50'000, 3},
       smd::PluginOutput::Kind::kFile,
       folder_ + "/p.log",
       {1'000'000, 1}},
      {"debug",
       R"("events": {"path": "e.jsonl", "detail": "changes"}, "pluginOutput": "debug",)",
       folder_ + "/e.jsonl",
       smd::EventDetail::kChanges,
       {50'000'000, 5},
       smd::PluginOutput::Kind::kDebug,
       "",
       {}},
  };
  // Sizes are converted with a megabyte of 1,000,000 bytes, so a maxMB of 0.05 becomes 50,000. The
  // two objects have different defaults: 50,000,000 bytes and 5 files kept for events, 10,000,000
  // and 2 for plug-in output. The detail depends on the form: a plain name, or no events at all,
  // gives kAll, while an object without "detail" gives kChanges.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    smd::Site site;
    std::vector<std::string> errors;
    ASSERT_TRUE(Load("{" + c.members + R"("buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
                     site, errors))
        << ::testing::PrintToString(errors);
    // An absolute name such as /var/log/p.log is kept as it is; only relative names are joined to
    // the site file's folder.
    EXPECT_EQ(site.events, c.events);
    EXPECT_EQ(site.events_detail, c.detail);
    EXPECT_EQ(site.events_limits.max_bytes, c.events_limits.max_bytes);
    EXPECT_EQ(site.events_limits.keep, c.events_limits.keep);
    EXPECT_EQ(site.plugin_output.kind, c.plugin_kind);
    EXPECT_EQ(site.plugin_output.path, c.plugin_path);
    EXPECT_EQ(site.plugin_output.limits.max_bytes, c.plugin_limits.max_bytes);
    EXPECT_EQ(site.plugin_output.limits.keep, c.plugin_limits.keep);
  }
}

// The MQTT client's members, files taken from the site file's folder, and
// the defaults made from the site's name.
TEST_F(SiteFile, MqttMembersAndTheirDefaults) {
  // The same site and error list serve both loads of this test, so the second also shows that the
  // first one's settings do not linger.
  smd::Site site;
  std::vector<std::string> errors;
  ASSERT_TRUE(Load(R"({"mqtt": {"broker": "mq.local:8883", "clientId": "c1", "username": "u",
      "passwordFile": "secret/pw", "caFile": "/etc/ca.pem", "baseTopic": "plant/a",
      "statePeriod": 2.5, "commands": true},
    "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
                   site, errors))
      << ::testing::PrintToString(errors);
  // An assertion, since the lines below look inside the optional and must not do so when it is
  // empty.
  ASSERT_TRUE(site.mqtt);
  EXPECT_EQ(site.mqtt->host, "mq.local");
  EXPECT_EQ(site.mqtt->port, 8883);
  EXPECT_EQ(site.mqtt->client_id, "c1");
  EXPECT_EQ(site.mqtt->username, "u");
  // The password file is relative and lands under the site file's folder; the CA file is absolute
  // and stays unchanged.
  EXPECT_EQ(site.mqtt->password_file, folder_ + "/secret/pw");
  EXPECT_EQ(site.mqtt->ca_file, "/etc/ca.pem");
  EXPECT_EQ(site.mqtt->base_topic, "plant/a");
  EXPECT_DOUBLE_EQ(site.mqtt->state_period, 2.5);
  EXPECT_TRUE(site.mqtt->commands);

  // The site's name is chosen to hold characters that have a meaning in MQTT topics: '/' separates
  // levels and '#' is a wildcard.
  ASSERT_TRUE(Load(R"({"name": "hall/1 #2", "mqtt": {"broker": "127.0.0.1:1883"},
    "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
                   site, errors));
  ASSERT_TRUE(site.mqtt);
  // Both '/' and '#' become '_' while the space stays, so "hall/1 #2" turns into "hall_1 _2", a
  // single topic level under "smd". The client id is made from the same changed name.
  EXPECT_EQ(site.mqtt->base_topic, "smd/hall_1 _2");
  EXPECT_EQ(site.mqtt->client_id, "smdhost-hall_1 _2");
  EXPECT_DOUBLE_EQ(site.mqtt->state_period, 10);
  // Commands over MQTT are off unless the file turns them on, so naming a broker alone does not
  // open the units to control.
  EXPECT_FALSE(site.mqtt->commands);
  // The first load had set both files. They are empty now because this file gives neither.
  EXPECT_TRUE(site.mqtt->password_file.empty());
  EXPECT_TRUE(site.mqtt->ca_file.empty());
}

// A bare name is the file beside the site file, else beside smdhost, else
// in the packages' plug-in folder; a name with a folder is taken from the
// site file's folder as it is. A "plugin" on the site or a bus is its
// units' default, a unit's own wins.
TEST_F(SiteFile, PluginsAreFoundWhereTheyAreLookedForInTurn) {
  // One arrangement of files and names with the path it must lead to. resolved is written with the
  // folder marks and expanded when it is compared.
  struct Case {
    const char* title;
    std::vector<const char*> files;  // plug-ins present, from the site file's folder
    const char* site_plugin;         // nullptr: none given
    const char* bus_plugin;
    const char* unit_plugin;
    std::string resolved;
  };
  // The same name in all three folders, so the path found shows which folder is asked first. The
  // cases that follow take the preferred copy away step by step.
  const std::vector<const char*> everywhere = {"ventorq.so", "program/ventorq.so",
                                               "package/ventorq.so"};
  // Where a name holds a folder, files is empty on purpose: such a name must resolve without the
  // file being there. It is also normalised, so "./lib/../q.so" becomes {dir}/q.so, and an
  // absolute path is left alone.
  const Case cases[] = {
      {"default beside the site file", everywhere, nullptr, nullptr, nullptr, "{dir}/ventorq.so"},
      {"default beside smdhost",
       {"program/ventorq.so", "package/ventorq.so"},
       nullptr,
       nullptr,
       nullptr,
       "{prog}/ventorq.so"},
      {"default in the package folder",
       {"package/ventorq.so"},
       nullptr,
       nullptr,
       nullptr,
       "{pkg}/ventorq.so"},
      {"a unit's, beside the site file", everywhere, nullptr, nullptr, "ventorq.so",
       "{dir}/ventorq.so"},
      {"a unit's, only beside smdhost",
       {"program/only-there.so"},
       nullptr,
       nullptr,
       "only-there.so",
       "{prog}/only-there.so"},
      {"a unit's, only in the package folder",
       {"package/other.so"},
       nullptr,
       nullptr,
       "other.so",
       "{pkg}/other.so"},
      {"the site's", {"package/site.so"}, "site.so", nullptr, nullptr, "{pkg}/site.so"},
      {"the bus's over the site's",
       {"package/site.so", "bus.so"},
       "site.so",
       "bus.so",
       nullptr,
       "{dir}/bus.so"},
      {"the unit's over the bus's",
       {"package/site.so", "bus.so", "program/unit.so"},
       "site.so",
       "bus.so",
       "unit.so",
       "{prog}/unit.so"},
      {"a folder, from the site file's", {}, nullptr, "lib/p.so", nullptr, "{dir}/lib/p.so"},
      {"a folder, normalised", {}, nullptr, nullptr, "./lib/../q.so", "{dir}/q.so"},
      {"a whole path", {}, "/opt/plugins/p.so", nullptr, nullptr, "/opt/plugins/p.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Also removes the ventorq.so that SetUp placed beside smdhost; left in place, it would be
    // found before the one in the package folder and break the third case.
    MakeFolders();
    for (const char* file : c.files) Write(file, "a plug-in");
    // The document is built as a value, not as text, so that a null pointer can mean that the
    // member is left out altogether. An empty string would be something else: the loader reports
    // it as a fault.
    Json::Value root;
    if (c.site_plugin != nullptr) root["plugin"] = c.site_plugin;
    // Indexing an empty value with a number turns it into an array, so this creates "buses" with
    // its first bus. The reference lets the lines below fill that bus in place.
    Json::Value& bus = root["buses"][0];
    bus["serial"] = "/dev/ttyS0";
    if (c.bus_plugin != nullptr) bus["plugin"] = c.bus_plugin;
    bus["units"][0]["dataId"] = 1;
    if (c.unit_plugin != nullptr) bus["units"][0]["plugin"] = c.unit_plugin;
    smd::Site site;
    std::vector<std::string> errors;
    ASSERT_TRUE(Load(root.toStyledString(), site, errors)) << ::testing::PrintToString(errors);
    EXPECT_EQ(site.buses[0].units[0].plugin, Expand(c.resolved));
  }
}

// A unit's name and location are kept as written (any script; the same
// name on two units is allowed); a unit without them has none.
TEST_F(SiteFile, UnitsKeepTheirNamesAndLocations) {
  smd::Site site;
  std::vector<std::string> errors;
  // Exactly at the limit of 64 characters; the table of faulty files has the matching name of 65
  // that is refused.
  const std::string longest(64, 'n');
  ASSERT_TRUE(Load(R"({"buses": [{"serial": "/dev/ttyS0", "units": [
      {"dataId": 1, "slave": 1, "name": "CRAC-2 \"north\"", "location": "机房 B"},
      {"dataId": 2, "slave": 2, "name": "CRAC-2"},
      {"dataId": 3, "slave": 3, "name": ")" +
                       longest + R"("},
      {"dataId": 4, "slave": 4}]}]})",
                   site, errors))
      << ::testing::PrintToString(errors);
  const std::vector<smd::SiteUnit>& units = site.buses[0].units;
  // Kept as written means after JSON decoding: the escaped quotes in the file are plain quotes in
  // the name.
  EXPECT_EQ(units[0].name, "CRAC-2 \"north\"");
  EXPECT_EQ(units[0].location, "机房 B");
  EXPECT_EQ(units[1].name, "CRAC-2");
  EXPECT_EQ(units[2].name, longest);
  // A missing name and location are stored as empty strings. The loader refuses an empty "name" in
  // the file, so an empty name in the model can only mean that none was given.
  EXPECT_EQ(units[3].name, "");
  EXPECT_EQ(units[3].location, "");
}

// Each plug-in path is loaded once; one that does not load stops the site
// at the first unit naming it.
TEST_F(SiteFile, PluginThatDoesNotLoadIsNamedAtItsFirstUnit) {
  // The file must exist or Load would already refuse the bare name. Its content is no library, so
  // the fault comes up only when CheckPlugins tries to load it.
  Write("broken.so", "not a shared object");
  // The path has to be absolute, because a relative one would be taken from the site file's folder
  // and not from where the test runs.
  const std::string real = fs::absolute(test_support::BuiltPlugin()).string();
  smd::Site site;
  std::vector<std::string> errors;
  ASSERT_TRUE(Load(R"({"buses": [{"serial": "/dev/ttyS0", "units": [
      {"dataId": 1, "slave": 1, "plugin": ")" +
                       real + R"("},
      {"dataId": 2, "slave": 2, "plugin": "broken.so"},
      {"dataId": 3, "slave": 3, "plugin": "./broken.so"}]}]})",
                   site, errors))
      << ::testing::PrintToString(errors);
  // Units 2 and 3 spell the name differently, but "broken.so" and "./broken.so" both resolve to
  // the same path in the site file's folder. CheckPlugins therefore has one bad path to report, at
  // units[1], and counts units[2] as one more that names it.
  EXPECT_FALSE(smd::CheckPlugins(site, errors));
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  const std::string& line = errors[0];
  // rfind with a start of 0 can match only at position 0, so this asks whether the line begins
  // with the text. The reason that follows the path is left open, as its wording comes from the
  // system's loader.
  EXPECT_EQ(
      line.rfind("buses[0].units[1].plugin: cannot load the plug-in: " + folder_ + "/broken.so", 0),
      0u)
      << line;
  EXPECT_NE(line.find(" (also named by 1 more unit)"), std::string::npos) << line;

  // Drops the two units with the broken file and keeps the one with the built plug-in, so the same
  // site must now pass. This shows that the real plug-in loads and was not merely left out of the
  // error list above.
  site.buses[0].units.resize(1);
  // Cleared so that the check for emptiness below sees only the second run.
  errors.clear();
  EXPECT_TRUE(smd::CheckPlugins(site, errors));
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
}

}  // namespace

namespace {

// "limits" narrow the unit type's set point limits on the site and on a
// unit, a unit's bound over the site's; a bound not given keeps what the
// unit would have without it.
TEST_F(SiteFile, LimitsNarrowTheTypesOnTheSiteAndOnAUnit) {
  using Limits = smd::SetPointLimits;
  // The limits a unit has when the file gives none, and the widest it can ever have. The error
  // texts of the next test quote the same numbers, 15..35 and 30..80, so a change to the type's
  // limits touches both.
  const Limits kType = {{"return_temperature_set_point", {15, 35}},
                        {"return_humidity_set_point", {30, 80}}};
  const struct {
    const char* title;
    std::string site;   // members before "buses"
    std::string units;  // the bus's units
    std::vector<Limits> expected;
  } kCases[] = {
      {"none given: the type's", "", R"({"dataId": 1})", {kType}},
      {"on the site, for every unit",
       R"("limits": {"return_temperature_set_point": {"min": 18, "max": 27}},)",
       R"({"dataId": 1, "slave": 1}, {"dataId": 2, "slave": 2})",
       {{{"return_temperature_set_point", {18, 27}}, {"return_humidity_set_point", {30, 80}}},
        {{"return_temperature_set_point", {18, 27}}, {"return_humidity_set_point", {30, 80}}}}},
      {"a unit's bound over the site's, the other bound kept",
       R"("limits": {"return_temperature_set_point": {"min": 18, "max": 27}},)",
       R"({"dataId": 1, "slave": 1, "limits": {"return_temperature_set_point": {"max": 24},
                                               "return_humidity_set_point": {"min": 40}}},
          {"dataId": 2, "slave": 2})",
       {{{"return_temperature_set_point", {18, 24}}, {"return_humidity_set_point", {40, 80}}},
        {{"return_temperature_set_point", {18, 27}}, {"return_humidity_set_point", {30, 80}}}}},
      {"the type's own ends, and a single value",
       R"("limits": {"return_humidity_set_point": {"min": 30, "max": 80}},)",
       R"({"dataId": 1, "limits": {"return_temperature_set_point": {"min": 22, "max": 22}}})",
       {{{"return_temperature_set_point", {22, 22}}, {"return_humidity_set_point", {30, 80}}}}},
  };
  // Each bound is settled separately. In the third case the type gives 15..35 for temperature, the
  // site narrows it to 18..27 and unit 1 lowers only the maximum, which ends at 18..24. Its
  // humidity takes 40 as the minimum and keeps the type's 80, and unit 2 is untouched by what unit
  // 1 says. Bounds equal to the type's own, or a minimum equal to the maximum, are accepted.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    smd::Site site;
    std::vector<std::string> errors;
    ASSERT_TRUE(Load("{" + c.site + R"( "buses": [{"simulate": {}, "units": [)" + c.units + "]}]}",
                     site, errors))
        << ::testing::PrintToString(errors);
    ASSERT_EQ(site.buses.size(), 1u);
    const std::vector<smd::SiteUnit>& units = site.buses[0].units;
    ASSERT_EQ(units.size(), c.expected.size());
    for (std::size_t u = 0; u < units.size(); ++u) {
      SCOPED_TRACE("unit " + std::to_string(units[u].data_id));
      // Equal sizes, together with the lookup of each expected id below, mean that the unit has
      // exactly the expected set points and no extra one.
      ASSERT_EQ(units[u].limits.size(), c.expected[u].size());
      for (const auto& [id, range] : c.expected[u]) {
        SCOPED_TRACE(id);
        // An assertion, because at() would throw on a missing id and end the test without naming
        // the set point.
        ASSERT_EQ(units[u].limits.count(id), 1u);
        EXPECT_EQ(units[u].limits.at(id).min, range.min);
        EXPECT_EQ(units[u].limits.at(id).max, range.max);
      }
    }
  }
}

// A site file may only narrow: a bound beyond the type's, a minimum above
// the maximum (also one made by a unit's bound against the site's), a set
// point the type does not have, or a malformed entry is a fault, named
// where it is written.
TEST_F(SiteFile, LimitsThatWidenOrCrossAreFaultsOfTheFile) {
  // The list of known set points is part of the error text, in this order.
  const std::string kKnown = "return_temperature_set_point, return_humidity_set_point";
  // The place named depends on who wrote the bound that breaks the rule. With a site maximum of 24
  // and a unit minimum of 26, each is within the type's 15..35, and the fault only appears once
  // they are combined; it is reported at the unit, whose bound made the range empty.
  const struct {
    const char* title;
    std::string site;   // members before "buses"
    std::string units;  // the bus's units
    std::vector<std::string> errors;
  } kCases[] = {
      {"wider than the type's, on the site",
       R"("limits": {"return_temperature_set_point": {"min": 10, "max": 36}},)",
       R"({"dataId": 1})",
       {"limits.return_temperature_set_point.min: 10 is outside the unit type's limits 15..35 °C: "
        "a site file may narrow them, never widen them",
        "limits.return_temperature_set_point.max: 36 is outside the unit type's limits 15..35 °C: "
        "a site file may narrow them, never widen them"}},
      {"wider than the type's, on a unit",
       "",
       R"({"dataId": 1, "limits": {"return_humidity_set_point": {"max": 95}}})",
       {"buses[0].units[0].limits.return_humidity_set_point.max: 95 is outside the unit type's "
        "limits 30..80 %RH: a site file may narrow them, never widen them"}},
      {"min above max",
       R"("limits": {"return_temperature_set_point": {"min": 27, "max": 18}},)",
       R"({"dataId": 1})",
       {"limits.return_temperature_set_point: min 27 is above max 18: no value would be left to "
        "set"}},
      {"a unit's min above the site's max",
       R"("limits": {"return_temperature_set_point": {"max": 24}},)",
       R"({"dataId": 1, "limits": {"return_temperature_set_point": {"min": 26}}})",
       {"buses[0].units[0].limits.return_temperature_set_point: min 26 is above max 24: no value "
        "would be left to set"}},
      {"an unknown set point and an unknown bound",
       R"("limits": {"supply_temperature": {"min": 18}},)",
       R"({"dataId": 1, "limits": {"return_temperature_set_point": {"low": 18}}})",
       {"limits.supply_temperature: no set point of the unit's type; it has " + kKnown,
        "buses[0].units[0].limits.return_temperature_set_point.low: unknown member"}},
      {"not objects, not integers",
       R"("limits": [18, 27],)",
       R"({"dataId": 1, "limits": {"return_temperature_set_point": {"min": 18.5, "max": "27"}}},
          {"dataId": 2, "slave": 2, "limits": {"return_humidity_set_point": 40}})",
       {"limits: expected an object of set points, got an array",
        "buses[0].units[0].limits.return_temperature_set_point.min: expected an integer, got 18.5",
        R"(buses[0].units[0].limits.return_temperature_set_point.max: expected an integer, got "27")",
        "buses[0].units[1].limits.return_humidity_set_point: expected an object, got 40"}},
  };
  // The expected lines hold no folder marks, so they are compared without Expand.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    smd::Site site;
    std::vector<std::string> errors;
    EXPECT_FALSE(Load("{" + c.site + R"( "buses": [{"simulate": {}, "units": [)" + c.units + "]}]}",
                      site, errors));
    EXPECT_EQ(errors, c.errors);
  }
}

}  // namespace

// The Modbus server's member and the units' identifiers on it: loopback and
// no writes unless written, an identifier by position unless written, and
// every fault named where it is.
TEST_F(SiteFile, ModbusServerMembersAndUnitIdentifiers) {
  // Site and error list are shared by all loads in this test, good and bad, so the list has to be
  // cleared before each of the faulty cases.
  smd::Site site;
  std::vector<std::string> errors;
  // An empty object is enough to ask for the server with its defaults. The units are spread over
  // two buses to show how identifiers are numbered.
  ASSERT_TRUE(Load(R"({"modbusServer": {},
    "buses": [{"simulate": {}, "units": [{"dataId": 1}, {"dataId": 2, "slave": 2, "serverId": 9}]},
              {"simulate": {}, "units": [{"dataId": 3}]}]})",
                   site, errors))
      << ::testing::PrintToString(errors);
  ASSERT_TRUE(site.modbus_server);
  EXPECT_EQ(site.modbus_server->host, "127.0.0.1");
  EXPECT_EQ(site.modbus_server->port, 502);
  // Writes are off unless asked for, and the default address and allowed range keep the server to
  // the local machine.
  EXPECT_FALSE(site.modbus_server->writes);
  ASSERT_EQ(site.modbus_server->allow.size(), 1u);
  EXPECT_TRUE(site.modbus_server->allow[0].Holds(0x7F000001u));
  EXPECT_FALSE(site.modbus_server->allow[0].Holds(0x0A000001u));
  // Positions count across buses; a written identifier takes no position's.
  EXPECT_EQ(site.buses[0].units[0].server_id, 1);
  // The unit on the second bus is third in the site, so it gets 3. Unit 2's written 9 does not
  // shift the numbering: adding or removing a "serverId" leaves the other units' identifiers as
  // they were.
  EXPECT_EQ(site.buses[0].units[1].server_id, 9);
  EXPECT_EQ(site.buses[1].units[0].server_id, 3);

  ASSERT_TRUE(Load(R"({"modbusServer": {"listen": "0.0.0.0:1502", "writes": true,
      "allow": ["10.20.0.0/16", "192.168.1.7"]},
    "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
                   site, errors));
  ASSERT_TRUE(site.modbus_server);
  EXPECT_EQ(site.modbus_server->host, "0.0.0.0");
  EXPECT_EQ(site.modbus_server->port, 1502);
  EXPECT_TRUE(site.modbus_server->writes);
  ASSERT_EQ(site.modbus_server->allow.size(), 2u);
  EXPECT_TRUE(site.modbus_server->allow[0].Holds(0x0A14FF01u));
  EXPECT_FALSE(site.modbus_server->allow[0].Holds(0x0A15FF01u));
  EXPECT_TRUE(site.modbus_server->allow[1].Holds(0xC0A80107u));
  EXPECT_FALSE(site.modbus_server->allow[1].Holds(0xC0A80108u));

  // Without a server, identifiers are not checked: a site may have more
  // units than Modbus has identifiers.
  EXPECT_TRUE(Load(R"({"buses": [{"simulate": {},
      "units": [{"dataId": 1, "serverId": 5}, {"dataId": 2, "slave": 2, "serverId": 5}]}]})",
                   site, errors))
      << ::testing::PrintToString(errors);

  // The last two cases differ in how the clash arises, and the wording follows. A written
  // identifier is reported at its "serverId" member. An identifier that comes from the unit's
  // position has no member to point at, so the line names the unit and explains that its position
  // 2 is already taken.
  const BadSite cases[] = {
      {"listen not an address",
       R"({"modbusServer": {"listen": "nowhere"},
          "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
       {"modbusServer.listen: expected HOST:PORT"}},
      {"allow not a list",
       R"({"modbusServer": {"allow": "10.0.0.0/8"},
          "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
       {"modbusServer.allow: expected an array of address ranges, got \"10.0.0.0/8\""}},
      {"ranges not good",
       R"({"modbusServer": {"allow": ["10.0.0.1/8", "10.0.0.0/33", "ten", 7]},
          "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
       {"modbusServer.allow[0]: '10.0.0.1/8' has address bits set past its /8 prefix",
        "modbusServer.allow[1]: '10.0.0.0/33' has no prefix length of 0..32 after '/'",
        "modbusServer.allow[2]: 'ten' is no IPv4 address or ADDRESS/BITS range",
        "modbusServer.allow[3]: expected an address range such as \"10.0.0.0/8\", got 7"}},
      {"unknown member",
       R"({"modbusServer": {"port": 502},
          "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
       {"modbusServer.port: unknown member"}},
      {"identifier out of range",
       R"({"modbusServer": {},
          "buses": [{"simulate": {}, "units": [{"dataId": 1, "serverId": 248}]}]})",
       {"buses[0].units[0].serverId: 248 is outside 1..247"}},
      {"identifier twice",
       R"({"modbusServer": {},
          "buses": [{"simulate": {}, "units": [{"dataId": 1}, {"dataId": 2, "slave": 2, "serverId": 1}]}]})",
       {"buses[0].units[1].serverId: 1 is also buses[0].units[0]'s Modbus unit identifier"}},
      {"position taken",
       R"({"modbusServer": {},
          "buses": [{"simulate": {}, "units": [{"dataId": 1, "serverId": 2}, {"dataId": 2, "slave": 2}]}]})",
       {"buses[0].units[1]: its position 2 is also buses[0].units[0]'s Modbus unit identifier"}},
  };
  for (const BadSite& bad : cases) {
    SCOPED_TRACE(bad.title);
    // Lines of the case before would otherwise be compared as well, as the list lives outside the
    // loop.
    errors.clear();
    EXPECT_FALSE(Load(bad.json, site, errors));
    EXPECT_EQ(errors, bad.errors);
  }
}

// The SNMP member: none unless written, the usual master's socket and
// notifications unless written, and every fault named where it is.
TEST_F(SiteFile, SnmpMembers) {
  // The test goes from no "snmp" member, to an empty one, to one with every member written, using
  // the same site throughout.
  smd::Site site;
  std::vector<std::string> errors;
  ASSERT_TRUE(Load(R"({"buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})", site, errors));
  // Without the member the optional stays empty, which is how the model says that no SNMP is
  // wanted.
  EXPECT_FALSE(site.snmp);
  ASSERT_TRUE(
      Load(R"({"snmp": {}, "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})", site, errors))
      << ::testing::PrintToString(errors);
  ASSERT_TRUE(site.snmp);
  EXPECT_EQ(site.snmp->agentx, "/var/agentx/master");
  // On by default, unlike commands over MQTT or writes over Modbus, which must be asked for.
  EXPECT_TRUE(site.snmp->traps);
  ASSERT_TRUE(Load(R"({"snmp": {"agentx": "tcp:127.0.0.1:705", "traps": false},
      "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
                   site, errors))
      << ::testing::PrintToString(errors);
  // The "tcp:" prefix is kept in the stored text, so whoever uses the value can tell a network
  // address from a socket path.
  EXPECT_EQ(site.snmp->agentx, "tcp:127.0.0.1:705");
  EXPECT_FALSE(site.snmp->traps);

  // A relative socket path is refused, not joined to the site file's folder as the names of other
  // files are. What follows "tcp:" is checked as HOST:PORT, so "tcp:localhost" fails for want of a
  // port.
  const BadSite cases[] = {
      {"relative socket",
       R"({"snmp": {"agentx": "agentx/master"},
          "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
       {"snmp.agentx: expected a socket's absolute path such as \"/var/agentx/master\" or "
        "\"tcp:HOST:PORT\", got \"agentx/master\""}},
      {"tcp without a port",
       R"({"snmp": {"agentx": "tcp:localhost"},
          "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
       {"snmp.agentx: expected HOST:PORT"}},
      {"traps not a flag, a member unknown",
       R"({"snmp": {"traps": "yes", "community": "public"},
          "buses": [{"simulate": {}, "units": [{"dataId": 1}]}]})",
       {"snmp.traps: expected true or false, got \"yes\"", "snmp.community: unknown member"}},
  };
  for (const BadSite& bad : cases) {
    SCOPED_TRACE(bad.title);
    // The good loads above and the case before use this same list, so it is emptied before each
    // load.
    errors.clear();
    EXPECT_FALSE(Load(bad.json, site, errors));
    EXPECT_EQ(errors, bad.errors);
  }
}
