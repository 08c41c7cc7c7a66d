#include "cli/update_report.hpp"

#include <nlohmann/json.hpp>

#include "cli/layout.hpp"
#include "shared/codec/codec.hpp"

namespace cli {
namespace {

using nlohmann::json;

std::string state_of(const json& status) {
  if (!status.is_object()) return {};
  auto state = status.find("state");
  return state != status.end() && state->is_string() ? state->get<std::string>() : std::string();
}

constexpr std::string_view blanks = " \t\n\r\f\v";

std::string_view trim_end(std::string_view text) {
  const auto last = text.find_last_not_of(blanks);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view trim(std::string_view text) {
  text = trim_end(text);
  const auto first = text.find_first_not_of(blanks);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// "\nWhat's new in <version>:" and the notes, one indented line per line of
// them; nothing when the notes are missing or blank.
std::string notes_text(const json& status, std::string_view notes_key,
                       std::string_view version_key) {
  auto notes = status.find(notes_key);
  if (notes == status.end() || !notes->is_string()) return {};
  const std::string_view text = trim(notes->get_ref<const std::string&>());
  if (text.empty()) return {};
  std::string out = "\nWhat's new in " + member_text(status, version_key) + ":\n";
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    out += "  ";
    out += trim_end(text.substr(start, end == std::string_view::npos ? end : end - start));
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string cli_update_summary(const json& status) {
  const std::string state = state_of(status);
  if (state == "error") return "error: " + member_text(status, "error");
  if (state == "available") return member_text(status, "availableVersion") + " is available";
  return member_text(status, "state");
}

std::string cli_update_report(const json& status) {
  const std::string state = state_of(status);
  std::string phrase;
  if (state == "installing") {
    phrase = "installed; restarting into the update";
  } else if (state == "available") {
    phrase = member_text(status, "availableVersion") +
             " is available; install it with `quorvane update install`";
  } else if (state == "current") {
    phrase = "up to date";
  } else {
    phrase = cli_update_summary(status);
  }
  std::string out = "Quorvane " + member_text(status, "currentVersion") + ": " + phrase + "\n";
  if (!status.is_object()) return out;
  if (state == "idle" || state == "current") {
    out += notes_text(status, "currentNotes", "currentVersion");
  } else if (state == "available") {
    out += notes_text(status, "notes", "availableVersion");
  }
  return out;
}

std::string version_text(const json& hello) {
  std::string version = "an unknown version";
  if (hello.is_object()) {
    if (auto found = hello.find("version"); found != hello.end() && found->is_string()) {
      version = found->get<std::string>();
    }
    if (auto build = hello.find("build"); build != hello.end() && build->is_number_integer()) {
      version += " (build " + codec::to_text(*build) + ")";
    }
  }
  return version;
}

}  // namespace cli
