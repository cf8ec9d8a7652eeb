/*
 * Turns the text of a tokens file into TokenEntry values, and an entry back into its line.
 * ReadTokensFile checks the file and loads it whole, ParseTokens walks its lines, and ParseLine
 * and ParseStored take one line apart. A bad line does not end the walk: its fault is collected
 * with its line number, so one pass reports them all.
 */
#include "host/web/tokens_file.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "host/web/token_hash.h"

namespace smd::web {

namespace {

constexpr char kHashScheme[] = "sha256";
// Thousands of tokens are far more than a site hands out; a file larger
// than this is not a tokens file.
constexpr std::size_t kMaxTokensFile = 1 << 20;
constexpr std::size_t kHashBytes = 32;

// "sha256:SALTHEX:HASHHEX" into its salt and hash; false with `why`.
bool ParseStored(const std::string& text, TokenEntry& entry, std::string& why) {
  const std::size_t first = text.find(':');
  // A missing first colon carries npos over, so the one test below covers both colons. A third
  // colon ends up in the hash part, where FromHex refuses it.
  const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos || text.substr(0, first) != kHashScheme) {
    why = "expected the token's hash as sha256:SALT:HASH";
    return false;
  }
  const auto salt = FromHex(text.substr(first + 1, second - first - 1));
  const auto hash = FromHex(text.substr(second + 1));
  if (!salt || salt->empty()) {
    why = "the salt is not hex";
  } else if (!hash || hash->size() != kHashBytes) {
    why = "the hash is not 64 hex digits";
  } else {
    entry.salt = *salt;
    entry.hash = *hash;
    return true;
  }
  return false;
}

// One line that is neither blank nor a comment; false with `why`.
bool ParseLine(const std::string& line, TokenEntry& entry, std::string& why) {
  std::istringstream words(line);
  std::string name, role, stored, more;
  words >> name >> role >> stored;
  // An empty `stored` means fewer than three words, a readable fourth word too many. So a comment
  // cannot follow an entry on its own line.
  if (stored.empty() || (words >> more)) {
    why = "expected NAME ROLE sha256:SALT:HASH";
    return false;
  }
  if (!CheckTokenName(name, why)) return false;
  const std::optional<Role> parsed = ParseRole(role);
  if (!parsed) {
    why = "the role is to be " + std::string(RoleChoices());
    return false;
  }
  // The entry is already partly filled if ParseStored then fails; ParseTokens takes a fresh one
  // for each line and drops a failed one.
  entry.name = name;
  entry.role = *parsed;
  return ParseStored(stored, entry, why);
}

bool Ignored(const std::string& line) {
  // With '\r' among the blanks, an empty line of a file with CRLF line breaks still counts as
  // blank.
  const std::size_t start = line.find_first_not_of(" \t\r");
  return start == std::string::npos || line[start] == '#';
}

}  // namespace

// These rules let a name survive the way through TokenLine and back: a blank would split it into
// two words, and a leading '#' would make Ignored skip the line.
bool CheckTokenName(const std::string& name, std::string& why) {
  if (name.empty()) {
    why = "the name is empty";
  } else if (name.size() > kMaxTokenName) {
    why = "the name is longer than " + std::to_string(kMaxTokenName) + " bytes";
  } else if (name.front() == '#') {
    why = "the name starts with '#', which starts a comment";
  } else {
    for (const char c : name) {
      // Bytes from 0x80 up are negative where char is signed and fail the first test; where it is
      // unsigned, the second catches them.
      if (c <= ' ' || c >= 0x7F) {
        why = "the name holds a blank, a control character or one beyond ASCII";
        return false;
      }
    }
    return true;
  }
  return false;
}

std::string TokenLine(const TokenEntry& entry) {
  return entry.name + " " + RoleName(entry.role) + " " + kHashScheme + ":" + HexText(entry.salt) +
         ":" + HexText(entry.hash);
}

bool ParseTokens(const std::string& text, std::vector<TokenEntry>& entries,
                 std::vector<std::string>& faults) {
  // Faults the caller's list already held do not count against this text.
  const std::size_t faults_before = faults.size();
  std::set<std::string> names;
  std::istringstream lines(text);
  std::string line;
  for (std::size_t number = 1; std::getline(lines, line); ++number) {
    if (Ignored(line)) continue;
    TokenEntry entry;
    std::string why;
    if (!ParseLine(line, entry, why)) {
      faults.push_back("line " + std::to_string(number) + ": " + why);
    } else if (!names.insert(entry.name).second) {
      // The first entry of that name stays. A name is noted only once its whole line has parsed,
      // so a faulty line does not make a later good one a duplicate.
      faults.push_back("line " + std::to_string(number) + ": the name " + entry.name +
                       " is given twice");
    } else {
      entries.push_back(std::move(entry));
    }
  }
  // On false, `entries` still holds the good lines, so the result has to be checked before they
  // are used.
  return faults.size() == faults_before;
}

bool ReadTokensFile(const std::string& path, std::vector<TokenEntry>& entries,
                    std::vector<std::string>& faults, std::string& warning) {
  const std::string where = "tokens file " + path + ": ";
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    faults.push_back(where + "cannot be read (no regular file)");
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  std::string text;
  if (file) text.assign(std::istreambuf_iterator<char>(file), {});
  if (!file && !file.eof()) {
    faults.push_back(where + "cannot be read");
    return false;
  }
  if (text.size() > kMaxTokensFile) {
    faults.push_back(where + "larger than " + std::to_string(kMaxTokensFile) + " bytes");
    return false;
  }
  std::vector<std::string> found;
  if (!ParseTokens(text, entries, found)) {
    for (const std::string& fault : found) faults.push_back(where + fault);
    return false;
  }
  // Only a warning, the entries are still taken: mode 0640 sets it, 0600 does not.
  if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    warning = where + "readable by others than its owner";
  }
  return true;
}

}  // namespace smd::web
