/*
 * Runs the token subcommands: RunTokenCommand parses the command line and hands the path to
 * AddToken or ListTokens. Both open the tokens file through LockedFile, which holds an exclusive
 * lock until it goes out of scope, and parse the whole file with ReadEntries before using it.
 * AddToken appends one line with a salted hash and prints the token itself, which the file never
 * holds. The reading, the duplicate check and the appending must stay under one lock.
 */
#include "host/app/token_command.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "host/app/site_settings.h"
#include "host/web/token_hash.h"
#include "host/web/tokens_file.h"

namespace smd {

namespace {

constexpr char kDescription[] =
    "Keeps the tokens file the site file names in \"http\": {\"tokensFile\"}: who may use the "
    "HTTP API and in which role (viewer: reads; operator: also commands and acknowledgements; "
    "admin: also the audit trail's export and reloads).";

// The file, open and locked for the caller alone while it reads and
// appends: two adds at once cannot both take one name.
class LockedFile {
 public:
  // The mode 0600 counts only when O_CREAT makes the file; an existing file keeps the mode it has.
  explicit LockedFile(const std::string& path, int flags)
      : fd_(open(path.c_str(), flags | O_CLOEXEC, 0600)) {
    // LOCK_EX waits until another holder closes the file. A failed lock is treated like a failed
    // open: fd() is -1, and the caller must check it before reading or writing.
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~LockedFile() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor twice, and the first close would end the lock early.
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  int fd() const { return fd_; }

  // Appends to text from the current offset, which is the file's start right after opening.
  bool ReadAll(std::string& text) const {
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got < 0) return false;
      if (got == 0) return true;
      text.append(buffer, static_cast<std::size_t>(got));
    }
  }
  // write may take only part of the text, so the loop goes on from done: after 40 of 100 bytes it
  // asks for the remaining 60. True comes only after fsync, so AddToken prints no token whose line
  // was not flushed.
  bool WriteAll(const std::string& text) const {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t wrote = write(fd_, text.data() + done, text.size() - done);
      if (wrote <= 0) return false;
      done += static_cast<std::size_t>(wrote);
    }
    return fsync(fd_) == 0;
  }

 private:
  int fd_;
};

// The entries already in the open file; false (said) when it has faults.
bool ReadEntries(const LockedFile& file, const std::string& path, std::string& text,
                 std::vector<web::TokenEntry>& entries) {
  if (!file.ReadAll(text)) {
    Fail(kExitFailure, "tokens file " + path + ": cannot be read");
    return false;
  }
  std::vector<std::string> faults;
  if (web::ParseTokens(text, entries, faults)) return true;
  for (const std::string& fault : faults) {
    std::cerr << "smdhost: tokens file " + path + ": " + fault + "\n";
  }
  std::cerr << "smdhost: tokens file " + path + ": put it right first" << std::endl;
  return false;
}

int AddToken(const std::string& path, const std::string& name, const std::string& role_text) {
  std::string why;
  // The name and the role are checked before the file is opened, so a refusal here does not create
  // it.
  if (!web::CheckTokenName(name, why)) return Fail(kExitUsage, "token add: " + why);
  const std::optional<Role> role = ParseRole(role_text);
  if (!role) {
    return Fail(kExitUsage, "token add: the role is to be " + std::string(RoleChoices()) +
                                ", not '" + role_text + "'");
  }
  const LockedFile file(path, O_RDWR | O_CREAT | O_APPEND);
  if (file.fd() < 0) return Fail(kExitFailure, "tokens file " + path + ": cannot be opened");
  std::string text;
  std::vector<web::TokenEntry> entries;
  if (!ReadEntries(file, path, text, entries)) return kExitUsage;
  for (const web::TokenEntry& entry : entries) {
    if (entry.name == name) {
      return Fail(kExitUsage, "tokens file " + path + ": the name " + name + " is there already");
    }
  }
  const std::optional<std::string> token = web::RandomBytes(web::kTokenBytes);
  const std::optional<std::string> salt = web::RandomBytes(web::kSaltBytes);
  if (!token || !salt) return Fail(kExitFailure, "token add: no random bytes to be had");
  // Hex: what a header, a shell and a copy and paste all carry as it is.
  const std::string token_text = web::HexText(*token);
  // The hash is taken over the hex text printed below, not over the raw bytes, so a check must
  // hash the text as it was given out.
  const web::TokenEntry entry{name, *role, *salt, web::SaltedHash(*salt, token_text)};
  // A last line without its newline would otherwise run into the new entry; an empty file needs no
  // leading break.
  const std::string before = !text.empty() && text.back() != '\n' ? "\n" : "";
  if (!file.WriteAll(before + web::TokenLine(entry) + "\n")) {
    return Fail(kExitFailure, "tokens file " + path + ": cannot be written");
  }
  std::cout << token_text << std::endl;
  // Made by an older tool or by hand: the hashes are of no use to anyone,
  // but who holds which name and role is the site's own business.
  struct stat status {};
  if (fstat(file.fd(), &status) == 0 && (status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    std::cerr << "smdhost: warning: tokens file " + path + ": readable by others than its owner"
              << std::endl;
  }
  return 0;
}

int ListTokens(const std::string& path) {
  // Without O_CREAT a missing file is an error here, not an empty list.
  const LockedFile file(path, O_RDONLY);
  if (file.fd() < 0) return Fail(kExitFailure, "tokens file " + path + ": cannot be opened");
  std::string text;
  std::vector<web::TokenEntry> entries;
  if (!ReadEntries(file, path, text, entries)) return kExitUsage;
  for (const web::TokenEntry& entry : entries) {
    std::cout << entry.name << " " << RoleName(entry.role) << "\n";
  }
  std::cout << std::flush;
  return 0;
}

}  // namespace

int RunTokenCommand(int argc, char** argv) {
  CLI::App app(kDescription, "smdhost token");
  app.require_subcommand(1);
  std::string path, name, role;
  CLI::App* add = app.add_subcommand(
      "add",
      "Add a token of NAME in ROLE and print it, once, on standard output; the file keeps "
      "only its salted hash (the file is made, its owner's alone, when missing)");
  add->add_option("--file", path, "The tokens file")->required()->type_name("FILE");
  add->add_option("name", name, "Who the token is for, as the audit trail shows it")
      ->required()
      ->type_name("NAME");
  add->add_option("role", role, "viewer, operator or admin")->required()->type_name("ROLE");
  CLI::App* list =
      app.add_subcommand("list", "Print each token's name and role (never a token or a hash)");
  list->add_option("--file", path, "The tokens file")->required()->type_name("FILE");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help as an exception too, with exit code 0, and app.exit prints the help.
    // Other parse errors become the usage status, not CLI11's own codes.
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    return Fail(kExitUsage, std::string("token: ") + e.what() + " (see smdhost token --help)");
  }
  // require_subcommand(1) has ensured that exactly one was given, so not add means list.
  return add->parsed() ? AddToken(path, name, role) : ListTokens(path);
}

}  // namespace smd
