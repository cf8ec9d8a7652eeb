/*
 * Binds four command-line options to the fields of one CharacterFormat. The options keep
 * references to it, so it must outlive the parsing of the command line. It must also hold its
 * defaults before AddCharacterFormatOptions is called, because the help text is made from them at
 * that moment. Each option passes through Described for its wording and then gets the check that
 * limits its values.
 */
#include "format_options.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <charconv>
#include <string>
#include <vector>

namespace sim {

namespace {

// Only a rate the serial driver sets up passes; the refusal lists them.
CLI::Validator SupportedBaud() {
  // A CLI11 validator returns an empty string to accept the text and a message to refuse it.
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        int baud = 0;
        const char* end = text.data() + text.size();
        const auto parsed = std::from_chars(text.data(), end, baud);
        std::string why;
        // The whole text must be the number: "9600x" parses as 9600 but stops short of `end` and
        // is refused. The reason in `why` is dropped for the fuller message below.
        if (parsed.ec == std::errc() && parsed.ptr == end && smd::CheckBaud(baud, why)) return {};
        return "'" + text + "' is no rate the serial driver supports; one of " +
               smd::SupportedBaudRates();
      },
      "");
}

// The default said the program's way: after the type, or in the help.
CLI::Option* Described(CLI::Option* option, const std::string& help, const std::string& value,
                       const FormatOptionWording& wording) {
  if (wording.defaults_after_type) {
    // default_str sets only the text shown; the bound variable already holds the value itself.
    option->description(help)->default_str(value);
  } else {
    option->description(help + " (default " + value + ")");
  }
  if (!wording.group.empty()) option->group(wording.group);
  return option;
}

}  // namespace

FormatOptions AddCharacterFormatOptions(CLI::App& app, smd::CharacterFormat& format,
                                        const FormatOptionWording& wording) {
  FormatOptions added;
  added.baud = Described(app.add_option("--baud", format.baud), wording.baud_help,
                         std::to_string(format.baud), wording)
                   ->check(SupportedBaud());
  const std::vector<std::string> parities(smd::kParityNames.begin(), smd::kParityNames.end());
  // Parity goes through a callback, not a bound variable, because its text must be brought to
  // upper case before ParseParity turns it into the field's value.
  added.parity =
      Described(app.add_option_function<std::string>(
                    "--parity",
                    [&format](std::string text) {
                      // The check let any case through; it leaves the text as given.
                      for (char& c : text)
                        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                      smd::ParseParity(text, format.parity);
                    }),
                "Parity: N, E or O", std::string(1, format.parity), wording)
          ->check(wording.parity_any_case ? CLI::IsMember(parities, CLI::ignore_case)
                                          : CLI::IsMember(parities));
  const std::vector<int> data_bits(smd::kDataBitsChoices.begin(), smd::kDataBitsChoices.end());
  added.data_bits = Described(app.add_option("--data-bits", format.data_bits), "Data bits: 7 or 8",
                              std::to_string(format.data_bits), wording)
                        ->check(CLI::IsMember(data_bits));
  const std::vector<int> stop_bits(smd::kStopBitsChoices.begin(), smd::kStopBitsChoices.end());
  added.stop_bits = Described(app.add_option("--stop-bits", format.stop_bits), "Stop bits: 1 or 2",
                              std::to_string(format.stop_bits), wording)
                        ->check(CLI::IsMember(stop_bits));
  return added;
}

}  // namespace sim
