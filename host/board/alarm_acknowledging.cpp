/*
 * Checks what a person may send with an acknowledgement and carries it to the board.
 * ReadAcknowledgementAsk fills the ask from JSON, using NoteCharacters to measure the note;
 * AcknowledgeAlarm changes the board first and then tells the site's actions, but only about a
 * first acknowledgement.
 */
#include "host/board/alarm_acknowledging.h"

namespace smd {

namespace {

// The characters of a UTF-8 text, or nothing when it is not UTF-8 or
// holds a control character (a note is shown on one line, in a page, a
// CSV file and a log: none of them should be steered by it).
std::optional<std::size_t> NoteCharacters(const std::string& text) {
  std::size_t characters = 0;
  // The count goes up once a pass while i moves by the character's length in bytes, so "é!" is 3
  // bytes but 2 characters.
  for (std::size_t i = 0; i < text.size(); ++characters) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    if (lead < 0x20 || lead == 0x7f) return std::nullopt;
    if (lead >= 0x80) {
      length = lead >= 0xf0 && lead < 0xf5 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
      // Bytes 0x80 to 0xc1 cannot start a character and give length 0; the second test keeps the
      // loop below from reading past a text cut short inside a character.
      if (length == 0 || i + length > text.size()) return std::nullopt;
      for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return std::nullopt;
      }
      // C1 controls (U+0080..U+009F) are control characters too.
      if (lead == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) return std::nullopt;
    }
    i += length;
  }
  return characters;
}

}  // namespace

bool ReadAcknowledgementAsk(const Json::Value& root, bool alarm_member, const char* also,
                            AcknowledgementAsk& ask, std::string& error) {
  if (!root.isObject()) {
    error = "the body is no JSON object";
    return false;
  }
  for (const std::string& name : root.getMemberNames()) {
    if (name == kNoteMember || (alarm_member && name == kAlarmMember) ||
        (also != nullptr && name == also)) {
      continue;
    }
    error = "unknown member \"" + name.substr(0, 32) + "\"";
    return false;
  }
  if (alarm_member) {
    const Json::Value& alarm = root[kAlarmMember];
    if (!alarm.isString() || alarm.asString().empty()) {
      error = "\"alarm\" is to be the alarm point's id, a text";
      return false;
    }
    ask.alarm = alarm.asString();
  }
  // Without a note, ask.note is left as the caller passed it in.
  if (!root.isMember(kNoteMember)) return true;
  const Json::Value& note = root[kNoteMember];
  const std::optional<std::size_t> characters =
      note.isString() ? NoteCharacters(note.asString()) : std::nullopt;
  if (!characters || *characters > kMaxAcknowledgementNote) {
    error = "\"note\" is to be a text of at most " + std::to_string(kMaxAcknowledgementNote) +
            " characters, without control characters";
    return false;
  }
  ask.note = note.asString();
  return true;
}

AcknowledgingOutcome AcknowledgeAlarm(SiteBoard& board, SiteActions& actions, std::size_t unit,
                                      const std::string& point,
                                      const AlarmAcknowledgement& acknowledgement,
                                      const CommandAuthor& author) {
  AcknowledgingOutcome outcome;
  outcome.result = board.Acknowledge(unit, point, acknowledgement, outcome.alarm);
  // kKept means it was acknowledged before: outcome.alarm then carries that earlier
  // acknowledgement, and the history gets no second entry.
  if (outcome.result == SiteBoard::Acknowledging::kDone) {
    actions.AlarmAcknowledged(board.place(unit).data_id, outcome.alarm, author);
  }
  return outcome;
}

std::string NotActiveText(const std::string& alarm) {
  // The cut at 64 bytes may fall inside a UTF-8 character; that does not show, as each byte
  // outside printable ASCII becomes a question mark.
  std::string shown = alarm.substr(0, 64);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  }
  return "the alarm " + shown + " is not active on this unit";
}

}  // namespace smd
