// The snapshot's text writer must give, for any document, the very bytes
// jsoncpp's FastWriter gives: a client may change the live document through
// code 803, and code 801 must write whatever it then holds exactly as
// before. Each case compares the two writers on the same value.
#include "device/compact_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

std::string Reference(const Json::Value& value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::FastWriter writer;
#pragma GCC diagnostic pop
  return writer.write(value);
}

std::string Compact(const Json::Value& value) {
  std::string text = "kept ";  // appends, never replaces
  ventorq::AppendCompactJson(text, value);
  EXPECT_EQ(text.compare(0, 5, "kept "), 0);
  return text.substr(5);
}

Json::Value Text(const std::string& bytes) {
  return Json::Value(bytes.data(), bytes.data() + bytes.size());
}

// Texts that take every branch of the escaping: quote and backslash, the
// named control characters and the others, DEL, each UTF-8 length, and
// malformed UTF-8 (stray continuation bytes, sequences cut by the end of
// the text, overlong forms, surrogates, lead bytes that start nothing).
const char* const kTexts[] = {
    "",
    "plain ascii 0123",
    "quote \" backslash \\ slash /",
    "\b\f\n\r\t",
    "\x01\x1f\x7f",
    "开启 正常 告警",
    "é ß ü",
    "\xf0\x9f\x98\x80 emoji",
    "\xf4\x8f\xbf\xbf top of unicode",
    "\xf7\xbf\xbf\xbf beyond unicode",
    "\x80 stray continuation",
    "\xc3",
    "ab\xe5\xbc",
    "\xf0\x9f\x98",
    "\xc0\xaf overlong slash",
    "\xe0\x80\xaf overlong three",
    "\xf0\x80\x80\xaf overlong four",
    "\xed\xa0\x80 surrogate",
    "\xf8\x88\x80\x80\x80 five-byte lead",
    "\xff\xfe",
    "mixed \xe5\x9b\x9e\xe9\xa3\x8e and \x80\x80 \xc3\x28",
};

TEST(CompactJson, WritesEveryKindOfValueAsFastWriterDoes) {
  Json::Value document(Json::objectValue);
  int n = 0;
  for (const char* text : kTexts) {
    document["text" + std::to_string(n)] = text;
    document[text] = n++;  // the same texts as keys
  }
  document[std::string("key\0with nul", 12)] = Text(std::string("value\0with nul", 14));
  const double reals[] = {0.0,
                          -0.0,
                          0.1,
                          -1.5,
                          20.0,
                          static_cast<double>(234.0f / 10.0f),
                          1e17,
                          123456789012345678.0,
                          1e300,
                          -1e-300,
                          5e-324,
                          std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  Json::Value& real_array = document["reals"];
  for (double real : reals) real_array.append(real);
  Json::Value& integers = document["integers"];
  integers.append(Json::Value(std::numeric_limits<Json::Int64>::min()));
  integers.append(Json::Value(std::numeric_limits<Json::Int64>::max()));
  integers.append(Json::Value(std::numeric_limits<Json::UInt64>::max()));
  integers.append(Json::Value(-1));
  integers.append(Json::Value(0u));
  document["flags"].append(true);
  document["flags"].append(false);
  document["null"] = Json::Value();
  document["empty object"] = Json::Value(Json::objectValue);
  document["empty array"] = Json::Value(Json::arrayValue);
  document["empty text"] = Json::Value(Json::stringValue);
  document["sparse"][5] = 1;  // indexes 0..4 read as null
  document["nested"]["a"][0]["b"] = "c";

  EXPECT_EQ(Compact(document), Reference(document));
  for (const auto& name : document.getMemberNames()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Compact(document[name]), Reference(document[name]));
  }
  EXPECT_EQ(Compact(Json::Value()), "null\n");
}

// Random documents: texts of random bytes (mostly malformed UTF-8), random
// reals and integers, nested to a few levels. A fixed seed keeps the run
// the same each time.
class RandomDocuments {
 public:
  Json::Value Make(int depth) {
    switch (Pick(depth > 0 ? 8 : 6)) {
      case 0:
        return Json::Value();
      case 1:
        return Json::Value(Pick(2) == 1);
      case 2:
        return Json::Value(static_cast<Json::Int64>(engine_()));
      case 3:
        return Json::Value(static_cast<Json::UInt64>(engine_()));
      case 4:
        return Json::Value(RandomReal());
      case 5:
        return Text(RandomBytes());
      case 6: {
        Json::Value array(Json::arrayValue);
        for (int i = Pick(4); i > 0; --i) array.append(Make(depth - 1));
        return array;
      }
      default: {
        Json::Value object(Json::objectValue);
        for (int i = Pick(5); i > 0; --i) object[RandomBytes()] = Make(depth - 1);
        return object;
      }
    }
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine_); }

  double RandomReal() {
    switch (Pick(4)) {
      case 0:
        return static_cast<double>(static_cast<float>(Pick(65536)) / 10.0f);
      case 1:
        return std::uniform_real_distribution<double>(-1e6, 1e6)(engine_);
      case 2:
        return static_cast<double>(Pick(100000)) - 50000.0;
      default: {
        // Any bit pattern: subnormals, huge exponents, NaNs, infinities.
        const std::uint64_t bits = engine_();
        double real;
        std::memcpy(&real, &bits, sizeof real);
        return real;
      }
    }
  }

  std::string RandomBytes() {
    std::string bytes(static_cast<std::size_t>(Pick(12)), '\0');
    for (char& byte : bytes) {
      // Half printable ASCII, half anything.
      byte = static_cast<char>(Pick(2) == 0 ? 0x20 + Pick(0x5F) : Pick(256));
    }
    return bytes;
  }

  std::mt19937_64 engine_{20240305};
};

TEST(CompactJson, RandomDocumentsReadTheSameAsWithFastWriter) {
  RandomDocuments documents;
  for (int i = 0; i < 3000; ++i) {
    const Json::Value document = documents.Make(3);
    const std::string expected = Reference(document);
    ASSERT_EQ(Compact(document), expected) << "document " << i;
  }
}

}  // namespace
