// Control commands: what each code writes to the unit, what it answers, how
// the unit's echo becomes the command result, and the payloads that must be
// refused before anything reaches the unit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command_support.h"

namespace {

using testing_support::FreshDeviceTest;
using testing_support::Words;

// Start value for out_len, a length no row expects the device to set. A row that keeps it says the
// call left out_len alone, which differs from a row expecting 0, such as a query with a short
// buffer.
constexpr int kUntouched = -100;
// Fills out before each call. Compared with it afterwards, even a partial write into the four
// bytes shows up as a change.
constexpr std::int32_t kOutFill = 0x5A5A5A5A;

// Every case starts after a confirmed write of register 900, so a case that
// arms nothing shows that step and that result untouched.
constexpr int kPrimedStep = 206;
// Result values used in the table: -1 while a write waits for its echo, 1 once the echo confirms
// it, 3 when it failed. Starting from 1 makes both a new pending write and an immediate failure
// visible.
constexpr int kPrimedResult = 1;

// Arguments and surroundings of one DeviceIoControl call. The setters return the object itself so
// that a table row can chain them after Cmd, naming only what differs from an ordinary call.
struct Call {
  int code = 0;
  std::string payload;
  // Kept apart from payload.size() so that a row can pass a length that disagrees with the bytes,
  // such as 3 or -1 for a four-byte payload.
  int in_len = 0;
  bool null_in = false;
  int scheme = 1;
  int out_size = 4;
  bool null_out = false;
  std::vector<std::uint16_t> echo;  // replaces the unit's echo when set

  Call& Scheme(int s) {
    scheme = s;
    return *this;
  }
  Call& InLen(int n) {
    in_len = n;
    return *this;
  }
  // Changes the pointer only. The length stays as Cmd set it, 0 without a payload, so rows add
  // InLen to claim bytes behind a null pointer.
  Call& NullIn() {
    null_in = true;
    return *this;
  }
  // Changes only the size the device is told; the buffer behind it is still a whole 32-bit
  // integer.
  Call& OutSize(int n) {
    out_size = n;
    return *this;
  }
  Call& NullOut() {
    null_out = true;
    return *this;
  }
  // An empty list means the unit's own echo is kept, so a row cannot use it to ask for an echo
  // without words.
  Call& Echo(std::vector<std::uint16_t> words) {
    echo = std::move(words);
    return *this;
  }
};

Call Cmd(int code, std::string payload = {}) {
  Call call;
  call.code = code;
  // The length has to be read before the next statement moves the payload away.
  call.in_len = static_cast<int>(payload.size());
  call.payload = std::move(payload);
  return call;
}

// What one call must leave behind. The defaults describe a call that returns 0 and changes nothing
// after priming, so Expect().Rc(-1) also demands no write, no answer, no port opening and the old
// step and result.
struct Outcome {
  std::string write;  // as testing_support::WriteText; empty: nothing written
  int rc = 0;
  std::optional<std::int32_t> out;  // unset: out stays as it was
  int out_len = kUntouched;
  int before = kPrimedResult;  // result query before the echo
  int after = kPrimedResult;   // and after it
  bool base = false;           // SMDVDevice::DeviceIoControl was called
  int step = kPrimedStep;      // step_ right after the call
  int opens = 0;               // OpenPort calls

  Outcome& Writes(std::string w) {
    write = std::move(w);
    return *this;
  }
  Outcome& Rc(int r) {
    rc = r;
    return *this;
  }
  Outcome& AnswersOne() {
    out = 1;
    out_len = 4;
    return *this;
  }
  Outcome& Answers(std::int32_t value, int len) {
    out = value;
    out_len = len;
    return *this;
  }
  // Sets the length without an answer: out must still hold its fill pattern. The queries with a
  // short or null buffer expect this with length 0.
  Outcome& OutLen(int len) {
    out_len = len;
    return *this;
  }
  Outcome& Result(int b, int a) {
    before = b;
    after = a;
    return *this;
  }
  // Replaces only the result after the echo. Chained on Sent, After(3) gives -1 while pending and
  // then 3, the course of a write whose echo did not match.
  Outcome& After(int a) {
    after = a;
    return *this;
  }
  Outcome& Base() {
    base = true;
    return *this;
  }
  Outcome& Step(int s) {
    step = s;
    return *this;
  }
  // Counts port openings during the call alone. For code 206 this matters, because its step equals
  // the primed one: only the opening and the pending result show that the command was armed.
  Outcome& Opens(int n) {
    opens = n;
    return *this;
  }
};

struct Case {
  const char* name;
  Call call;
  Outcome expect;
};

Outcome Expect() { return Outcome(); }

// A write sent under confirmation step `step`, pending until its echo
// confirms it.
Outcome Sent(std::string write, int step, int opens = 1) {
  // Result(-1, 1) assumes a matching echo; rows with a wrong echo override the second value. The
  // step can differ from the code sent: 310 ends under 106 or 110, and 320 under 100 or 102.
  return Outcome().Writes(std::move(write)).Result(-1, 1).Step(step).Opens(opens);
}

// Armed under its own code, then nothing written: pending until the next
// command.
Outcome Armed(int code) { return Outcome().Result(-1, -1).Step(code).Opens(1); }

std::vector<Case> CommandCases() {
  // Far deeper than jsoncpp's readers accept by default, where they throw instead of returning
  // false. The rows using it expect an ordinary -1 from the device.
  const std::string deep(5000, '[');
  std::string deep_objects;
  // Each pass opens an object as the value of the previous one's member, giving the same depth for
  // the scheme where 320 expects an object.
  for (int i = 0; i < 5000; ++i) deep_objects += "{\"a\":";
  // The limits follow from the factor of ten. Codes 106 and 110 fill an unsigned word: 6553 gives
  // 65530, while 6554 would give 65540 and wrap to 4. Code 310 stops at the signed limit: 3276
  // gives 32760, while 3277 would give 32770, above 32767. A value out of range still returns 0
  // and answers 1, and the failure appears only as result 3; a malformed payload returns -1
  // instead, and for 310 and 320 the result then stays pending.
  return {
      // Unit on and off (coil 176).
      {"100 switches on", Cmd(100), Sent("write-bit 176 [1]", 100).AnswersOne().Base()},
      {"102 with a short buffer; echo 1 fails", Cmd(102).OutSize(2).Echo({1}),
       Sent("write-bit 176 [0]", 102).Base().After(3)},
      {"102 confirmed by echo 0", Cmd(102), Sent("write-bit 176 [0]", 102).AnswersOne().Base()},

      // Set points by code: ten times the word.
      {"106 with 23", Cmd(106, Words({23})),
       Sent("write-register 11 [230]", 106).AnswersOne().Base()},
      {"106 with 23, echo 231", Cmd(106, Words({23})).Echo({231}),
       Sent("write-register 11 [230]", 106).AnswersOne().Base().After(3)},
      {"106 with 6553, the largest that fits", Cmd(106, Words({6553})),
       Sent("write-register 11 [65530]", 106).AnswersOne().Base()},
      {"106 with 6554 would wrap: refused, failure at once", Cmd(106, Words({6554})),
       Expect().AnswersOne().Result(3, 3).Base()},
      {"106 with 4 bytes does nothing", Cmd(106, Words({23, 0})), Expect().Base()},
      {"106 without payload does nothing", Cmd(106).NullIn().InLen(2), Expect().Base()},
      {"110 with 45", Cmd(110, Words({45})),
       Sent("write-register 1 [450]", 110).AnswersOne().Base()},
      {"110 with 65535 would wrap: refused, failure at once", Cmd(110, Words({65535})),
       Expect().AnswersOne().Result(3, 3).Base()},

      // Raw register writes.
      {"206 writes 42 to 500", Cmd(206, Words({500, 42})), Sent("write-register 500 [42]", 206)},
      {"206 with echo 43", Cmd(206, Words({500, 42})).Echo({43}),
       Sent("write-register 500 [42]", 206).After(3)},
      {"206 with 3 bytes is refused", Cmd(206, Words({500, 42})).InLen(3), Expect().Rc(-1)},
      {"206 with a null payload is refused", Cmd(206).NullIn().InLen(4), Expect().Rc(-1)},
      {"206 with a negative length is refused", Cmd(206, Words({500, 42})).InLen(-1),
       Expect().Rc(-1)},
      {"210 writes 1,2,3 from 500", Cmd(210, Words({500, 1, 2, 3})),
       Sent("write-registers 500 [1,2,3]", 210)},
      {"210 ignores an odd last byte", Cmd(210, Words({500, 1, 2, 3}) + '\x7F'),
       Sent("write-registers 500 [1,2,3]", 210)},
      {"210 with echo count 2", Cmd(210, Words({500, 1, 2, 3})).Echo({16, 2}),
       Sent("write-registers 500 [1,2,3]", 210).After(3)},
      {"210 with an echo of another function", Cmd(210, Words({500, 1, 2, 3})).Echo({15, 3}),
       Sent("write-registers 500 [1,2,3]", 210).After(3)},
      {"210 with the address alone is refused", Cmd(210, Words({500})), Expect().Rc(-1)},
      {"210 with 3 bytes is refused", Cmd(210, Words({500, 1})).InLen(3), Expect().Rc(-1)},
      {"210 with a null payload is refused", Cmd(210).NullIn().InLen(8), Expect().Rc(-1)},
      {"210 with a negative length is refused", Cmd(210, Words({500, 1})).InLen(-4),
       Expect().Rc(-1)},

      // Set points by signal id: the command arms twice when it writes.
      {"310 return temperature 23.5", Cmd(310, R"({"signal_id":"150800310010","SetValue":"23.5"})"),
       Sent("write-register 11 [230]", 106, 2).AnswersOne().Base()},
      {"310 other temperature id, number, comment",
       Cmd(310, R"(/* from the panel */ {"signal_id":"6016A2101001","SetValue":25})"),
       Sent("write-register 11 [250]", 106, 2).AnswersOne().Base()},
      {"310 humidity 45 with a sign and blanks",
       Cmd(310, R"({"signal_id":"150800340010","SetValue":"\t+45 "})"),
       Sent("write-register 1 [450]", 110, 2).AnswersOne().Base()},
      {"310 with 007.90: the fraction is dropped",
       Cmd(310, R"({"signal_id":"150800310010","SetValue":"007.90"})"),
       Sent("write-register 11 [70]", 106, 2).AnswersOne().Base()},
      {"310 with 1e3 as a JSON number is read as 1000",
       Cmd(310, R"({"signal_id":"150800310010","SetValue":1e3})"),
       Sent("write-register 11 [10000]", 106, 2).AnswersOne().Base()},
      {"310 with 3276, the largest that fits",
       Cmd(310, R"({"signal_id":"150800310010","SetValue":"3276"})"),
       Sent("write-register 11 [32760]", 106, 2).AnswersOne().Base()},
      {"310 without SetValue writes nothing", Cmd(310, R"({"signal_id":"150800340010"})"),
       Armed(310).Base()},
      {"310 with a null SetValue writes nothing",
       Cmd(310, R"({"signal_id":"150800340010","SetValue":null})"), Armed(310).Base()},
      {"310 with an on/off id writes nothing",
       Cmd(310, R"({"signal_id":"601500201001","SetValue":"1"})"), Armed(310).Base()},
      {"310 with an id in other case writes nothing",
       Cmd(310, R"({"signal_id":"6016a2101001","SetValue":"1"})"), Armed(310).Base()},
      {"310 with -5 would wrap: refused, failure at once",
       Cmd(310, R"({"signal_id":"150800310010","SetValue":"-5"})"),
       Armed(310).Result(3, 3).AnswersOne().Base()},
      {"310 with 3277 would wrap: refused",
       Cmd(310, R"({"signal_id":"150800340010","SetValue":"3277"})"),
       Armed(310).Result(3, 3).AnswersOne().Base()},
      {"310 with 99999999999 saturates: refused",
       Cmd(310, R"({"signal_id":"150800310010","SetValue":"99999999999"})"),
       Armed(310).Result(3, 3).AnswersOne().Base()},
      {"310 with 4294967297 saturates rather than wrapping to 1",
       Cmd(310, R"({"signal_id":"150800310010","SetValue":"4294967297"})"),
       Armed(310).Result(3, 3).AnswersOne().Base()},
      {"310 with text that is no JSON", Cmd(310, "abc"), Armed(310).Rc(-1)},
      // A set point that is not a plain decimal number would be read as 0 or
      // as its leading digits: refused like a payload that is no JSON.
      {"310 with SetValue abc", Cmd(310, R"({"signal_id":"150800310010","SetValue":"abc"})"),
       Armed(310).Rc(-1)},
      {"310 with SetValue empty", Cmd(310, R"({"signal_id":"150800310010","SetValue":""})"),
       Armed(310).Rc(-1)},
      {"310 with SetValue blank", Cmd(310, R"({"signal_id":"150800310010","SetValue":" "})"),
       Armed(310).Rc(-1)},
      {"310 with SetValue 0x16", Cmd(310, R"({"signal_id":"150800310010","SetValue":"0x16"})"),
       Armed(310).Rc(-1)},
      {"310 with SetValue 1e3", Cmd(310, R"({"signal_id":"150800310010","SetValue":"1e3"})"),
       Armed(310).Rc(-1)},
      {"310 with SetValue in full-width digits",
       Cmd(310, R"({"signal_id":"150800310010","SetValue":"２３"})"), Armed(310).Rc(-1)},
      {"310 with SetValue +45x", Cmd(310, R"({"signal_id":"150800340010","SetValue":" +45x"})"),
       Armed(310).Rc(-1)},
      {"310 with SetValue 2 3", Cmd(310, R"({"signal_id":"150800340010","SetValue":"2 3"})"),
       Armed(310).Rc(-1)},
      {"310 with SetValue 23.", Cmd(310, R"({"signal_id":"150800310010","SetValue":"23."})"),
       Armed(310).Rc(-1)},
      {"310 with SetValue .5", Cmd(310, R"({"signal_id":"150800310010","SetValue":".5"})"),
       Armed(310).Rc(-1)},
      {"310 with SetValue -", Cmd(310, R"({"signal_id":"150800310010","SetValue":"-"})"),
       Armed(310).Rc(-1)},
      {"310 with SetValue true", Cmd(310, R"({"signal_id":"150800310010","SetValue":true})"),
       Armed(310).Rc(-1)},
      // A JSON number jsoncpp can only give back with an exponent would be
      // read as its first digit: 1e20 written as 1.0, 1e-05 as 1.0.
      {"310 with SetValue 1e20 as a JSON number",
       Cmd(310, R"({"signal_id":"150800310010","SetValue":1e20})"), Armed(310).Rc(-1)},
      {"310 with SetValue 0.00001 as a JSON number",
       Cmd(310, R"({"signal_id":"150800310010","SetValue":0.00001})"), Armed(310).Rc(-1)},
      {"310 with a negative length",
       Cmd(310, R"({"signal_id":"150800310010","SetValue":"1"})").InLen(-1), Armed(310).Rc(-1)},
      {"310 with a number", Cmd(310, "42"), Armed(310).Rc(-1)},
      {"310 with a text", Cmd(310, R"("150800310010")"), Armed(310).Rc(-1)},
      {"310 with an array", Cmd(310, R"([{"signal_id":"150800310010","SetValue":"1"}])"),
       Armed(310).Rc(-1)},
      {"310 with signal_id an object", Cmd(310, R"({"signal_id":{},"SetValue":"1"})"),
       Armed(310).Rc(-1)},
      {"310 with SetValue an array", Cmd(310, R"({"signal_id":"150800310010","SetValue":[1]})"),
       Armed(310).Rc(-1)},
      {"310 nested 5000 deep", Cmd(310, deep), Armed(310).Rc(-1)},

      // Unit on and off by signal id (coil 276).
      {"320 scheme 1, bare on id", Cmd(320, "601500201001"), Sent("write-bit 276 [1]", 100).Base()},
      {"320 scheme 1, bare off id, echo 1", Cmd(320, "601500200001").Echo({1}),
       Sent("write-bit 276 [0]", 102).Base().After(3)},
      {"320 scheme 1, id with a newline", Cmd(320, "601500201001\n"), Armed(320).Base()},
      {"320 scheme 1, JSON object", Cmd(320, R"({"signal_id":"601500201001"})"), Armed(320).Base()},
      {"320 scheme 1, set-point id", Cmd(320, "150800310010"), Armed(320).Base()},
      {"320 scheme 2, off id", Cmd(320, R"({"signal_id":"140800300010"})").Scheme(2),
       Sent("write-bit 276 [0]", 102).Base()},
      {"320 scheme 3, the other scheme's on id",
       Cmd(320, R"({"signal_id":"601500201001"})").Scheme(3),
       Sent("write-bit 276 [1]", 100).Base()},
      {"320 scheme 2, text that is no JSON", Cmd(320, "abc").Scheme(2), Armed(320).Rc(-1)},
      {"320 scheme 2, a bare id reads as a number", Cmd(320, "140800300010").Scheme(2),
       Armed(320).Rc(-1)},
      {"320 scheme 2, without signal_id", Cmd(320, "{}").Scheme(2), Armed(320).Base()},
      {"320 scheme 2, an array", Cmd(320, R"(["140800300010"])").Scheme(2), Armed(320).Rc(-1)},
      {"320 scheme 2, signal_id an array", Cmd(320, R"({"signal_id":["140800300010"]})").Scheme(2),
       Armed(320).Rc(-1)},
      {"320 scheme 2, nested 5000 deep", Cmd(320, deep_objects).Scheme(2), Armed(320).Rc(-1)},

      // The result query: any code no command uses.
      {"query", Cmd(0), Expect().Answers(kPrimedResult, 4).Base()},
      {"query with a negative code", Cmd(-7), Expect().Answers(kPrimedResult, 4).Base()},
      {"query with a short buffer", Cmd(5).OutSize(3), Expect().OutLen(0).Base()},
      {"query with a null buffer", Cmd(0).NullOut(), Expect().OutLen(0).Base()},
      {"100 with a null buffer", Cmd(100).NullOut(), Sent("write-bit 176 [1]", 100).Base()},
  };
}

// Adds the known starting state to a renewed device. Renew has to come before Prime, since it
// replaces the device and would discard the primed step and result.
class Commands : public FreshDeviceTest {
 protected:
  // A confirmed write of register 900 leaves step 206 and result 1.
  void Prime() {
    // Two words, address 900 and value 7, which make up the four bytes passed as the length below.
    const std::string words = Words({900, 7});
    int len = kUntouched;
    ASSERT_EQ(Command(206, words.data(), 4, nullptr, 0, len), 0);
    // The result is already 1 here without a separate Pump, unlike after the direct
    // DeviceIoControl call in the table test.
    ASSERT_EQ(QueryResult(), kPrimedResult);
    ASSERT_EQ(smd::DeviceAccess::Step(device()), kPrimedStep);
    // Forgets the priming write and its port opening, so that the request and call counts of a
    // case start at zero.
    link_.clear_requests();
    recorder_.Clear();
  }
};

TEST_F(Commands, EachCodeWritesAnswersAndConfirmsAsTheUnitEchoes) {
  for (const Case& c : CommandCases()) {
    SCOPED_TRACE(c.name);
    // Also removes the echo replacement left by the previous case; otherwise the priming write
    // would get that echo and might not be confirmed.
    Renew(c.call.scheme);
    Prime();
    // Copied so that the handler stored in link_ owns its words and does not refer to the table,
    // which is gone once the loop ends.
    const std::vector<std::uint16_t> echo = c.call.echo;
    // Installed only after Prime, so the altered echo reaches the command under test and not the
    // priming write.
    link_.set_tamper([echo](const smd::ModbusRequest&, smd::ModbusAnswer& answer) {
      if (!echo.empty()) answer.words = echo;
    });

    std::int32_t out = kOutFill;
    int out_len = kUntouched;
    int rc = 0;
    // GoogleTest allows one capture of stdout at a time, so both the normal path and the catch
    // block must end it before the next case begins.
    testing::internal::CaptureStdout();
    try {
      // Called directly so that the result can be queried while the write is still pending, before
      // the Pump below.
      rc = device_->DeviceIoControl(c.call.code, c.call.null_in ? nullptr : c.call.payload.data(),
                                    c.call.in_len, c.call.null_out ? nullptr : &out,
                                    c.call.out_size, out_len);
    } catch (...) {
      testing::internal::GetCapturedStdout();
      ADD_FAILURE() << "DeviceIoControl threw";
      // With no return value to judge, the remaining checks are skipped, but the later rows still
      // run.
      continue;
    }
    // Compares the whole output, so a second line or any other text printed during the call fails
    // too.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Ventorq::DeviceIoControl " + std::to_string(c.call.code) + "\n");
    EXPECT_EQ(rc, c.expect.rc);
    // A row without an answer expects the fill pattern, which proves that out was not written.
    EXPECT_EQ(out, c.expect.out.value_or(kOutFill));
    EXPECT_EQ(out_len, c.expect.out_len);
    // The base must be called exactly once with the unchanged code, or not at all. This is read
    // before QueryResult because queries are passed to the base as well.
    EXPECT_EQ(recorder_.base_io_codes,
              c.expect.base ? std::vector<int>{c.call.code} : std::vector<int>{});
    EXPECT_EQ(recorder_.open_port, c.expect.opens);
    EXPECT_EQ(smd::DeviceAccess::Step(device()), c.expect.step);

    // Must come before Pump, which lets the echo take effect. For 106 with echo 231 the result is
    // -1 here and 3 after it.
    EXPECT_EQ(QueryResult(), c.expect.before);
    driver_.Pump(device());
    EXPECT_EQ(QueryResult(), c.expect.after);

    const auto& sent = link_.requests();
    if (c.expect.write.empty()) {
      // The message is evaluated only when the check fails, so front() is not reached on an empty
      // list.
      EXPECT_TRUE(sent.empty()) << testing_support::WriteText(sent.front());
    } else if (sent.size() != 1) {
      // Keeps sent[0] below from being read unless there is exactly one request.
      ADD_FAILURE() << sent.size() << " requests sent";
    } else {
      EXPECT_EQ(testing_support::WriteText(sent[0]), c.expect.write);
      // Checks that the write took effect in the unit as well as being sent. A replaced echo
      // changes only the answer: with echo 231 the model still holds 230.
      EXPECT_EQ(testing_support::ModelText(model_, sent[0]), c.expect.write);
    }
  }
}

// A set point written by command is what the next round reads back from
// register 11 into the record.
TEST_F(Commands, ASetPointWrittenIsReadBackByTheNextRound) {
  // One word, 23, which code 106 multiplies by ten before writing register 11.
  const std::string word = Words({23});
  int out_len = kUntouched;
  std::int32_t out = 0;
  Command(106, word.data(), 2, &out, sizeof out, out_len);
  // Makes sure the write was confirmed first, so a wrong value below points to the reading round.
  ASSERT_EQ(QueryResult(), 1);
  ASSERT_TRUE(RunRound());
  const std::vector<unsigned char>& record = recorder_.records.back();
  // The word sits at bytes 216 and 217, low byte first: 230 is 0xE6 followed by 0x00.
  EXPECT_EQ(record[216] | record[217] << 8, 230);
}

// Odd payloads and buffers on every code: nothing may escape the device as
// an exception, whatever the host hands in.
TEST_F(Commands, NoPayloadOrBufferMakesItThrow) {
  // Covers empty and cut-off JSON, deep nesting, raw bytes, a number beyond the range of a double,
  // and members of the wrong type. The text starting with a NUL needs its explicit length, or it
  // would end at once.
  const std::string payloads[] = {"",
                                  "{",
                                  "[[[[[[[[",
                                  std::string(5000, '['),
                                  std::string("\0\xff\x01", 3),
                                  R"({"signal_id":1e999})",
                                  R"({"signal_id":true,"SetValue":false})"};
  // Includes 801 and 803, which have no row in the table above.
  const int codes[] = {0, 100, 102, 106, 110, 206, 210, 310, 320, 801, 803};
  std::vector<std::string> threw;
  // Captures around all the loops, since every call prints a line. Exceptions are collected and
  // checked only after the capture has ended.
  testing::internal::CaptureStdout();
  for (int scheme : {1, 2}) {
    // Renewed once per scheme, not per call, so each command also runs on whatever state the
    // earlier ones left.
    Renew(scheme);
    for (int code : codes) {
      for (const std::string& payload : payloads) {
        // A negative length, none, and the true one. With 2 schemes, 11 codes and 7 payloads this
        // makes 462 combinations, each tried with two output buffers.
        for (int in_len : {-1, 0, static_cast<int>(payload.size())}) {
          // One byte short of the four an answer needs, so a device that ignored the size would
          // write past the end.
          char out[3] = {};
          int out_len = 0;
          try {
            Command(code, payload.data(), in_len, out, sizeof out, out_len);
            // A null buffer with a negative size, the other extreme. It shares the try block, so a
            // combination is listed once at most.
            Command(code, payload.data(), in_len, nullptr, -1, out_len);
          } catch (...) {
            // Cuts the payload to 12 bytes so that the 5000 brackets do not flood the failure
            // message.
            threw.push_back(std::to_string(code) + " scheme " + std::to_string(scheme) +
                            " in_len " + std::to_string(in_len) + " " + payload.substr(0, 12));
          }
        }
      }
    }
  }
  testing::internal::GetCapturedStdout();
  // Comparing with an empty list prints all the combinations that threw in a single failure.
  EXPECT_EQ(threw, std::vector<std::string>{});
}

}  // namespace
