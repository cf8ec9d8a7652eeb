/*
 * Maps roles to their words and back through one table, so that both directions agree.
 */
#include "host/input/roles.h"

#include <array>
#include <utility>

namespace smd {

namespace {

constexpr std::array<std::pair<Role, const char*>, 3> kRoleNames{{
    {Role::kViewer, "viewer"},
    {Role::kOperator, "operator"},
    {Role::kAdmin, "admin"},
}};

}  // namespace

const char* RoleName(Role role) {
  for (const auto& [each, name] : kRoleNames) {
    if (each == role) return name;
  }
  // A value outside the table is named as the role with the fewest rights.
  return "viewer";
}

std::optional<Role> ParseRole(const std::string& text) {
  // The match is exact: "Admin" gives nothing.
  for (const auto& [each, name] : kRoleNames) {
    if (text == name) return each;
  }
  return std::nullopt;
}

const char* RoleChoices() { return "viewer, operator or admin"; }

}  // namespace smd
