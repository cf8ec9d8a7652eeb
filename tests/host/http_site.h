// What the suites of smdhost's HTTP listener share: a site folder with its
// token file, smdhost serving it with --http on a port the kernel picks and
// the port it says it took, and the names both suites use.
#pragma once

#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "host_test_support.h"

namespace http_test {

using namespace std::chrono_literals;
using host_test::Eventually;
using host_test::HostProcess;
using host_test::kPatience;
using host_test::ParseJson;

// The token the site's token file holds.
inline constexpr char kToken[] = "e2e-Token-0123456789";

inline httplib::Headers WithToken(const std::string& token = kToken) {
  return {{"Authorization", "Bearer " + token}};
}

// The port smdhost says it serves HTTP on ("smdhost: HTTP on ADDRESS:PORT");
// 0 when it does not say so in time.
inline int HttpPort(HostProcess& host) {
  const std::regex listening(R"(smdhost: HTTP on [0-9.]+:(\d+)\n)");
  std::smatch port;
  const std::string said =
      host.WaitForErrorUntil(
          [&listening](const std::string& text) { return std::regex_search(text, listening); }, 20s)
          ? host.error_text()
          : "";
  return std::regex_search(said, port, listening) ? std::stoi(port[1]) : 0;
}

// A fresh folder holding `site_json` as site.json and the token file
// "token" beside it (its owner's only, as the host demands), served by
// smdhost with --http `address`:0; the folder goes with it.
class ListeningSite {
 public:
  ListeningSite(const std::string& name, const std::string& site_json,
                const std::string& address = "127.0.0.1")
      : folder_(host_test::TempPath(name + "-" + std::to_string(++made_))), address_(address) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ + "/token") << kToken << "\n";
    chmod((folder_ + "/token").c_str(), 0600);
    std::ofstream(site_file()) << site_json;
    host_ = std::make_unique<HostProcess>(
        std::vector<std::string>{"--site", site_file(), "--http", address_ + ":0"});
    port_ = HttpPort(*host_);
  }
  ~ListeningSite() {
    host_.reset();
    std::filesystem::remove_all(folder_);
  }
  ListeningSite(const ListeningSite&) = delete;
  ListeningSite& operator=(const ListeningSite&) = delete;

  int port() const { return port_; }  // 0 when the host did not say
  const std::string& address() const { return address_; }
  std::string site_file() const { return folder_ + "/site.json"; }
  HostProcess& host() { return *host_; }

 private:
  static inline int made_ = 0;  // sites of this test process, for their folders
  const std::string folder_;
  const std::string address_;
  std::unique_ptr<HostProcess> host_;
  int port_ = 0;
};

}  // namespace http_test
