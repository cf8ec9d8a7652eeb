#include "dashboard_page.h"

#include <cstring>

namespace smd::web {

namespace {

constexpr char kPageName[] = "index.html";
constexpr char kStaticFolder[] = "/static/";

// By the name's ending: the page's own files are only these kinds.
struct TypeOfEnding {
  std::string_view ending;
  std::string_view content_type;
};
constexpr TypeOfEnding kTypes[] = {
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
};

std::string_view BytesOf(const EmbeddedFile& file) {
  return {reinterpret_cast<const char*>(file.bytes), file.size};
}

std::string_view ContentTypeOf(std::string_view name) {
  for (const TypeOfEnding& type : kTypes) {
    if (name.size() >= type.ending.size() &&
        name.substr(name.size() - type.ending.size()) == type.ending) {
      return type.content_type;
    }
  }
  return "application/octet-stream";
}

std::vector<DashboardFile> MakeStaticFiles() {
  std::vector<DashboardFile> files;
  for (std::size_t i = 0; i < kDashboardFilesCount; ++i) {
    const EmbeddedFile& file = kDashboardFiles[i];
    if (std::strcmp(file.name, kPageName) == 0) continue;
    files.push_back(
        {kStaticFolder + std::string(file.name), ContentTypeOf(file.name), BytesOf(file)});
  }
  return files;
}

}  // namespace

std::string_view DashboardPage() {
  for (std::size_t i = 0; i < kDashboardFilesCount; ++i) {
    if (std::strcmp(kDashboardFiles[i].name, kPageName) == 0) return BytesOf(kDashboardFiles[i]);
  }
  return {};
}

const std::vector<DashboardFile>& DashboardStaticFiles() {
  static const std::vector<DashboardFile> files = MakeStaticFiles();
  return files;
}

}  // namespace smd::web
