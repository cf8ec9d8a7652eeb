// The unit type's English words for the unit's own Chinese texts: a few
// translations an engineer checked by hand, every alarm point labelled and
// in one of the fixed groups, and English that holds no Chinese (a label
// pasted in the wrong column) and no two alarms that read alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "host/unit_types/unit_type.h"

namespace smd {
namespace {

// Each test here reads its words through this, so all of them judge the default unit type only.
const UnitType& Type() { return DefaultUnitType(); }

// True when the UTF-8 text holds a CJK ideograph or CJK punctuation.
bool HasChinese(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the sequence length, so `i` must stand on a lead byte: 0xC2, which
    // opens "°", gives 2, and 0xE5, which opens "回", gives 3.
    const int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    // The mask drops the length bits of the lead byte. For "回" (E5 9B 9E) it is 0x0F and leaves 5;
    // the loop then adds six bits a byte, 0x15B and at last 0x56DE.
    std::uint32_t point = length == 1 ? byte : byte & (0xFF >> (length + 1));
    // The second condition keeps a sequence cut off at the end of the text from being read past
    // it.
    for (int k = 1; k < length && i + k < text.size(); ++k) {
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    // The third range holds the full-width forms, such as "（" (U+FF08), which lie outside the
    // other two.
    if ((point >= 0x3000 && point <= 0x303F) || (point >= 0x3400 && point <= 0x9FFF) ||
        (point >= 0xFF00 && point <= 0xFFEF)) {
      return true;
    }
    // Stepping over the whole character keeps `i` on lead bytes; a step past the end just ends the
    // loop.
    i += length;
  }
  return false;
}

TEST(UnitWordsTest, TheCheckerSeesChineseAndOnlyThat) {
  EXPECT_TRUE(HasChinese("Return air 回风"));
  EXPECT_TRUE(HasChinese("（"));
  // "°" is not ASCII either, so a check that merely looked for bytes above 0x7F would fail here.
  EXPECT_FALSE(HasChinese("Return air temperature, in whole °C"));
}

TEST(UnitWordsTest, KnownMembersAndTextsReadAsAnEngineerSaysThem) {
  constexpr struct {
    const char* own;
    const char* label;
  } kMembers[] = {
      {"回风温度设定", "Return air temperature set point"},
      {"送风温度", "Supply air temperature"},
      {"排气温度", "Discharge temperature"},
      {"吸气温度", "Suction temperature"},
      {"外风机", "Outdoor fan"},
      {"压机加热带", "Compressor crankcase heater"},
      {"氟泵运行时间", "Refrigerant pump run hours"},
      {"更新时间", "Updated at"},
  };
  for (const auto& member : kMembers) {
    SCOPED_TRACE(member.own);
    ASSERT_NE(Type().MemberLabel(member.own), nullptr);
    EXPECT_STREQ(Type().MemberLabel(member.own), member.label);
  }
  EXPECT_EQ(Type().MemberLabel("新风温度"), nullptr) << "no member of this unit";

  // Text and label are joined into one string, so a known text paired with another label is not
  // found.
  std::set<std::string> texts;
  for (const UnitWords& words : Type().text_words()) {
    texts.insert(std::string(words.own) + "=" + words.label);
  }
  for (const char* text : {"运行=running", "制冷=cooling", "回风=return air", "开启=on",
                           "告警=alarm", "回油=oil return"}) {
    EXPECT_EQ(texts.count(text), 1u) << text;
  }
}

TEST(UnitWordsTest, KnownAlarmsHaveTheirLabelAndGroup) {
  constexpr struct {
    const char* name;
    const char* label;
    const char* group;
  } kAlarms[] = {
      {"滤网压差报警", "Filter differential pressure high (filter clogged)", "filter"},
      {"漏水告警", "Water leak", "water"},
      {"烟感告警", "Smoke detected", "smoke"},
      {"高压锁定故障", "High pressure lockout", "refrigerant"},
      {"排气高温锁定", "High discharge temperature lockout", "compressor"},
      {"加湿器断水告警", "Humidifier water supply lost", "humidifier"},
      {"回风温度探头故障", "Return air temperature sensor fault", "sensor"},
      {"电源缺错相", "Mains phase loss or wrong phase sequence", "power"},
      {"外风机维护故障", "Outdoor fan service due", "fan"},
      {"主机离线", "Lead unit of the team offline", "communication"},
  };
  for (const auto& alarm : kAlarms) {
    SCOPED_TRACE(alarm.name);
    const std::optional<AlarmWords> words = Type().AlarmWordsOf(alarm.name);
    // Ends the test before an empty optional is dereferenced below.
    ASSERT_TRUE(words.has_value());
    EXPECT_STREQ(words->label, alarm.label);
    EXPECT_STREQ(words->group, alarm.group);
  }
  EXPECT_FALSE(Type().AlarmWordsOf("自定义阈值告警").has_value()) << "a configuration's own";
}

// Under both identifier schemes every point has a label and a group from
// the fixed list, the label is English, and no two points read alike.
TEST(UnitWordsTest, EveryAlarmPointIsLabelledAndGrouped) {
  // A group the unit type newly uses must be added here too, or its points fail.
  const std::set<std::string> groups = {
      "compressor", "refrigerant", "fan",   "pump",  "heater", "humidifier",    "sensor",
      "filter",     "power",       "water", "smoke", "air",    "communication", "other"};
  for (int scheme : {1, 2}) {
    SCOPED_TRACE(scheme);
    Json::Value config;
    config["appSetting"]["b_mode"] = scheme;
    const std::vector<AlarmPointName> points = Type().alarm_points(config);
    ASSERT_EQ(points.size(), 110u);
    // Fresh for each scheme: a label may come back under the other scheme, but not twice within
    // one.
    std::set<std::string> labels;
    for (const AlarmPointName& point : points) {
      SCOPED_TRACE(point.name);
      EXPECT_FALSE(point.label.empty());
      EXPECT_FALSE(HasChinese(point.label)) << point.label;
      EXPECT_EQ(groups.count(point.group), 1u) << point.group;
      EXPECT_TRUE(labels.insert(point.label).second) << "said twice: " << point.label;
      // The lookup takes the name without the scheme, so a name found under both schemes must
      // carry the same label in both.
      const std::optional<AlarmWords> words = Type().AlarmWordsOf(point.name);
      ASSERT_TRUE(words.has_value());
      EXPECT_EQ(point.label, words->label);
    }
  }
}

TEST(UnitWordsTest, EveryEnglishWordIsFreeOfChinese) {
  for (const auto* list : {&Type().member_words(), &Type().text_words()}) {
    for (const UnitWords& words : *list) {
      SCOPED_TRACE(words.own);
      // Together with the next check this catches a row whose two columns were swapped.
      EXPECT_TRUE(HasChinese(words.own));
      EXPECT_FALSE(HasChinese(words.label)) << words.label;
      // An empty label holds no Chinese and would pass the check above.
      EXPECT_NE(std::string_view(words.label), "");
    }
  }
  for (const CommandOffer& command : Type().commands()) {
    SCOPED_TRACE(command.code);
    EXPECT_FALSE(HasChinese(command.label));
    // Must come before the string_view below, which may not be built from a null pointer.
    ASSERT_NE(command.explanation, nullptr);
    EXPECT_GT(std::string_view(command.explanation).size(), 20u) << "a sentence";
    EXPECT_FALSE(HasChinese(command.explanation));
  }
  for (const ValueMeaning& meaning : Type().value_meanings()) {
    SCOPED_TRACE(meaning.key);
    ASSERT_NE(meaning.label, nullptr);
    // A key that is no member fails as well: its null label never equals the non-null one.
    EXPECT_STREQ(meaning.label, Type().MemberLabel(meaning.key)) << "one vocabulary";
  }
}

}  // namespace
}  // namespace smd
