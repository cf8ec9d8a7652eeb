// Who may do what, by role: a viewer reads; an operator also sends
// commands within the unit's limits and acknowledges alarms; an admin
// also exports the audit trail and reloads the site. Each role holds all
// the rights of the roles below it, so roles compare by their order.
#pragma once

#include <optional>
#include <string>

namespace smd {

enum class Role { kViewer, kOperator, kAdmin };

// "viewer", "operator", "admin": as the tokens file and the site file
// write them.
const char* RoleName(Role role);
std::optional<Role> ParseRole(const std::string& text);

// `role` holds the rights of `needed`.
inline bool RoleCovers(Role role, Role needed) {
  return static_cast<int>(role) >= static_cast<int>(needed);
}

// "viewer, operator or admin": for messages about a bad role.
const char* RoleChoices();

}  // namespace smd
