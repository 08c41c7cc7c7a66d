// Any bytes, split at NUL bytes into an argument list (the way the kernel
// hands arguments over), give the command-word test an answer and the parser
// a command or a message, never a crash; the answers keep the rules that
// hold for every argument list.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.hpp"
#include "cli/attach_args.hpp"
#include "cli/quote.hpp"
#include "shared/codec/utf8.hpp"

namespace {

std::vector<std::string> split_at_nul(std::string_view bytes) {
  std::vector<std::string> args;
  if (bytes.empty()) return args;
  std::size_t start = 0;
  while (true) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) {
      args.emplace_back(bytes.substr(start));
      return args;
    }
    args.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
}

void check_quoted(std::string_view text) {
  // A quoted word holds no control character a terminal would act on.
  const std::string shown = cli::quoted(text);
  if (shown.size() < 2 || shown.front() != '"' || shown.back() != '"') std::abort();
  for (unsigned char c : shown) {
    if (c < 0x20 || c == 0x7f) std::abort();
  }
  if (!codec::utf8::is_valid(shown)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> args = split_at_nul(bytes);

  const bool verb = cli::args::looks_like_a_verb(args);
  if (args.empty() && verb) std::abort();

  const auto parsed = cli::args::parse(args);
  const bool all_text = std::all_of(
      args.begin(), args.end(), [](const std::string& arg) { return codec::utf8::is_valid(arg); });
  if (!parsed) {
    if (parsed.error().empty()) std::abort();
    if (!all_text && !parsed.error().ends_with("is not valid UTF-8")) std::abort();
  } else {
    if (!all_text) std::abort();
    // The flags count up to the first "--" and nowhere after it.
    const auto options_end = std::find(args.begin(), args.end(), "--");
    const bool json = std::find(args.begin(), options_end, "--json") != options_end;
    const bool yes = std::find(args.begin(), options_end, "--yes") != options_end;
    if (parsed->json != json) std::abort();
    const auto& kind = parsed->kind;
    const bool help = std::holds_alternative<cli::command::Help>(kind);
    const bool helped = std::any_of(args.begin(), options_end, [](const std::string& arg) {
      return arg == "-h" || arg == "--help" || arg == "/?";
    });
    if (helped && !help) std::abort();
    if (yes && !helped && !std::holds_alternative<cli::command::Setup>(kind) &&
        !std::holds_alternative<cli::command::Reset>(kind)) {
      std::abort();
    }
    // A new terminal's command is every argument after the first "--", as it was given.
    if (const auto* terminal = std::get_if<cli::command::Terminal>(&kind)) {
      if (const auto* made = std::get_if<cli::terminal::New>(&terminal->command)) {
        const std::vector<std::string> after(
            options_end == args.end() ? args.end() : options_end + 1, args.end());
        if (made->command != after) std::abort();
      }
    }
  }

  // The terminal parser alone, on the raw words.
  if (auto terminal = cli::attach::args::parse(args)) {
    if (!*terminal && terminal->error().empty()) std::abort();
  }

  check_quoted(bytes);
  return 0;
}
