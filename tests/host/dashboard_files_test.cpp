// The dashboard's files as smdhost serves them: every module the page
// loads, followed import by import from index.html, is served as a script
// with the headers that keep the page its own; and no file of the page
// holds a word of a unit type's vocabulary, which the page reads from
// /api/units/ID/type instead.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/unit_types/unit_type.h"
#include "host/web/dashboard_page.h"
#include "host_test_support.h"

namespace {

using namespace std::chrono_literals;

// The paths `text` loads as modules: <script type="module" src="..."> in
// the page, `from './x.js'` and `import './x.js'` in a module, each
// relative to /static/.
std::vector<std::string> ModulesLoadedBy(const std::string& text) {
  static const std::regex kLoads(
      R"re(<script type="module" src="([^"]+)"|(?:from|import) '\./([^']+)')re");
  std::vector<std::string> paths;
  for (std::sregex_iterator it(text.begin(), text.end(), kLoads), end; it != end; ++it) {
    paths.push_back((*it)[1].matched ? (*it)[1].str() : "/static/" + (*it)[2].str());
  }
  return paths;
}

TEST(DashboardFilesTest, EveryModuleThePageLoadsIsServedAsAScriptOfItsOwn) {
  const std::string folder = host_test::TempPath("dashboard-files");
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/site.json") << R"({"name": "page", "interval": 0.5,
    "buses": [{"name": "bench", "simulate": {"slaves": [1]}, "units": [{"dataId": 1}]}]})";
  host_test::HostProcess host({"--site", folder + "/site.json", "--http", "127.0.0.1:0"});
  std::smatch port;
  ASSERT_TRUE(host.WaitForError("HTTP on", 20s) && host.WaitForError("\n", 20s));
  const std::string said = host.error_text();
  ASSERT_TRUE(std::regex_search(said, port, std::regex(R"(HTTP on [0-9.]+:(\d+)\n)"))) << said;
  httplib::Client client("127.0.0.1", std::stoi(port[1]));

  const httplib::Result page = client.Get("/");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  // Module scripts from this host are 'self', which the page's policy admits.
  EXPECT_NE(page->body.find("default-src 'self'"), std::string::npos);
  std::vector<std::string> waiting = ModulesLoadedBy(page->body);
  ASSERT_EQ(waiting.size(), 1u) << "the page loads one entry module";
  std::set<std::string> served;
  while (!waiting.empty()) {
    const std::string path = waiting.back();
    waiting.pop_back();
    if (!served.insert(path).second) continue;
    SCOPED_TRACE(path);
    const httplib::Result module = client.Get(path.c_str());
    ASSERT_TRUE(module);
    ASSERT_EQ(module->status, 200);
    // Under nosniff a browser runs a module only when it is said to be one.
    EXPECT_EQ(module->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(module->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(module->get_header_value("Content-Security-Policy"), "frame-ancestors 'none'");
    for (const std::string& loaded : ModulesLoadedBy(module->body)) waiting.push_back(loaded);
  }
  // Every script built in is one the page loads: none is left out of reach.
  std::size_t scripts = 0;
  for (const smd::web::DashboardFile& file : smd::web::DashboardStaticFiles()) {
    if (file.path.size() > 3 && file.path.compare(file.path.size() - 3, 3, ".js") == 0) {
      ++scripts;
      EXPECT_EQ(served.count(file.path), 1u) << file.path << " is loaded by nothing";
    }
  }
  EXPECT_EQ(served.size(), scripts);
  EXPECT_EQ(host.Finish(SIGTERM).status, 0);
  std::filesystem::remove_all(folder);
}

// What would tie the page to one unit type: its members' names, its alarm
// names and its command codes (as whole numbers, not parts of others).
TEST(DashboardFilesTest, NoFileOfThePageHoldsTheUnitTypesVocabulary) {
  const smd::UnitType& type = smd::DefaultUnitType();
  std::vector<std::string> words;
  for (const smd::ValueMeaning& meaning : type.value_meanings()) words.push_back(meaning.key);
  for (const smd::AlarmPointName& alarm : type.alarm_points(Json::Value(Json::objectValue))) {
    words.push_back(alarm.name);
  }
  ASSERT_GT(words.size(), 100u);
  std::vector<std::pair<std::string, std::string_view>> files{
      {"index.html", smd::web::DashboardPage()}};
  for (const smd::web::DashboardFile& file : smd::web::DashboardStaticFiles()) {
    files.emplace_back(file.path, file.bytes);
  }
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const std::string text(bytes);
    for (const std::string& word : words) {
      EXPECT_EQ(text.find(word), std::string::npos) << word;
    }
    // A style's "100%" is a width, not a command.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".css") == 0) continue;
    for (const smd::CommandOffer& command : type.commands()) {
      const std::regex code("(^|[^0-9.])" + std::to_string(command.code) + "([^0-9]|$)");
      EXPECT_FALSE(std::regex_search(text, code)) << command.code;
    }
  }
}

}  // namespace
