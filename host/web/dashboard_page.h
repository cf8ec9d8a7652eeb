// The page GET / serves, built into the program so that the host needs no
// files beside it.
#pragma once

#include <string_view>

namespace smd::web {

std::string_view DashboardPage();

}  // namespace smd::web
