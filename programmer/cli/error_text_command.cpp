#include "programmer/cli/error_text_command.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "programmer/cli/exit_codes.h"
#include "programmer/library_binding/error_text.h"

namespace vrdmon::cli {
namespace {

// Logs write words as "%x" or "0x%08X": accept both, in either case.
std::optional<uint32_t> ParseErrorWord(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    const bool allHex = std::all_of(text.begin(), text.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
    if (text.empty() || !allHex) return std::nullopt;
    uint32_t word = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), word, 16);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return word;
}

struct ErrorTextOptions {
    std::vector<std::string> words;
    bool json = false;
};

void PrintErrorTexts(const ErrorTextOptions& options) {
    const std::vector<std::string>& arguments = options.words;
    std::vector<uint32_t> words;
    bool allValid = true;
    for (const std::string& argument : arguments) {
        if (const auto word = ParseErrorWord(argument)) {
            words.push_back(*word);
        } else {
            if (options.json) {
                const nlohmann::json event = {
                    {"event", "error_text"}, {"argument", argument}, {"error", "not a 32-bit hexadecimal error word"}};
                std::printf("%s\n", event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
            }
            std::fprintf(stderr, "vrdmon-cli error-text: \"%s\" is not a 32-bit hexadecimal error word\n",
                         argument.c_str());
            allValid = false;
        }
    }
    if (!allValid) ExitWith(kExitUsage);
    // The operator's message buffers hold 200 bytes.
    char line[200];
    for (uint32_t word : words) {
        FormatErrorText(word, line, sizeof line);
        if (options.json) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", word);
            const nlohmann::json event = {{"event", "error_text"}, {"error_word", hex}, {"text", line}};
            std::printf("%s\n", event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
            continue;
        }
        std::printf("%s\n", line);
    }
}

}  // namespace

void AddErrorTextCommand(CLI::App& app) {
    auto options = std::make_shared<ErrorTextOptions>();
    CLI::App* command = app.add_subcommand("error-text", "Print the text of each error word (hexadecimal, 0x optional)");
    command->add_option("words", options->words, "Error words such as 0x80312006 or a0114007")->required();
    command->add_flag("--json", options->json, "Write one JSON object per word");
    command->callback([options] { PrintErrorTexts(*options); });
}

}  // namespace vrdmon::cli
