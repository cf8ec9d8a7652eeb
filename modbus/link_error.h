// Why a Modbus request failed, as a kind the host can count and act on, with
// the text an operator reads (the events' "message" field).
#pragma once

#include <string>

namespace smd {

enum class LinkErrorKind {
  kNone,
  kTimeout,         // no answer for the request before its deadline
  kBadFrame,        // a frame came that is not the answer: wrong id, function, length...
  kWrongSlave,      // a frame from another slave or unit id; counted with bad frames
  kCrc,             // an RTU frame whose CRC does not match
  kException,       // the unit refused the request with an exception response
  kConnectionGone,  // the serial device or the TCP connection went away
  kNotOpen,         // the link is not open, or could not be opened
  kInterrupted,     // the host is stopping; nobody is to blame
  kInvalidRequest,  // the request cannot be put into a frame; nothing was sent
};

struct LinkError {
  LinkErrorKind kind = LinkErrorKind::kNone;
  int code = 0;  // kException: the exception code; kConnectionGone: the errno value
  std::string message;

  explicit operator bool() const { return kind != LinkErrorKind::kNone; }
};

// True when the failure says the connection itself is gone, or was never
// made: no request can pass until the link is closed and opened again. A
// unit that did not answer, or answered badly, leaves the connection as it is.
inline bool ConnectionGone(const LinkError& error) {
  return error.kind == LinkErrorKind::kConnectionGone || error.kind == LinkErrorKind::kNotOpen;
}

}  // namespace smd
