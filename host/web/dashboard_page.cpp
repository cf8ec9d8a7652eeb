#include "dashboard_page.h"

namespace smd::web {

namespace {

// A placeholder until the dashboard is written: it points at the API.
constexpr char kPage[] =
    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>smdhost</title>"
    "</head><body><p>smdhost: the site is at <a href=\"/api/site\">/api/site</a>, its units at "
    "<a href=\"/api/units\">/api/units</a>.</p></body></html>\n";

}  // namespace

std::string_view DashboardPage() { return kPage; }

}  // namespace smd::web
