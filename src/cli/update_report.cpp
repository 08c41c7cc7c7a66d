/*
 * Words an update status for the terminal at three lengths: the bare state word, a one-line
 * summary, and a report with release notes. The longer forms lean on the shorter ones: the report
 * words three states itself and leaves the rest to the summary, which hands what it does not word
 * to the state word. The version text of a hello stands apart from these. Results depend on the
 * arguments alone, so calls may come in any order.
 */
#include "cli/update_report.hpp"

#include <string_view>

#include "cli/layout.hpp"
#include "shared/codec/enum.hpp"

namespace cli {
namespace {

using models::UpdateState;
using models::UpdateStatus;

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
std::string notes_text(const std::optional<std::string>& notes, const std::string& version) {
  if (!notes) return {};
  // Trimming the whole text first drops a final newline, so the loop below ends on a line that has
  // text. Notes of "A\r\n\nB\n" come out as "  A", a line of two spaces, and "  B".
  const std::string_view text = trim(*notes);
  if (text.empty()) return {};
  std::string out = "\nWhat's new in " + value_text(version) + ":\n";
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    out += "  ";
    // On the last line npos is passed on as the count, and substr then takes all that is left.
    out += trim_end(text.substr(start, end == std::string_view::npos ? end : end - start));
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string state_word(UpdateState state) {
  // The enumerator's value is the index, so the table must keep its texts in the order of those
  // values.
  return std::string(codec::EnumNames<UpdateState>::texts[static_cast<std::size_t>(state)]);
}

std::string cli_update_summary(const std::optional<UpdateStatus>& status) {
  if (!status) return "-";
  if (status->state == UpdateState::error) return "error: " + value_text(status->error);
  if (status->state == UpdateState::available) {
    return value_text(status->available_version) + " is available";
  }
  return state_word(status->state);
}

std::string cli_update_report(const UpdateStatus& status) {
  std::string phrase;
  switch (status.state) {
    case UpdateState::installing:
      phrase = "installed; restarting into the update";
      break;
    case UpdateState::available:
      phrase = value_text(status.available_version) +
               " is available; install it with `quorvane update install`";
      break;
    case UpdateState::current:
      phrase = "up to date";
      break;
    default:
      phrase = cli_update_summary(status);
  }
  std::string out = "Quorvane " + value_text(status.current_version) + ": " + phrase + "\n";
  // Installing, checking and error end after the first line; idle shows the running version's
  // notes just as current does.
  if (status.state == UpdateState::idle || status.state == UpdateState::current) {
    out += notes_text(status.current_notes, status.current_version);
  } else if (status.state == UpdateState::available) {
    out += notes_text(status.notes, status.available_version.value_or(""));
  }
  return out;
}

std::string version_text(const control_ops::Identity& hello) {
  std::string version = hello.version.value_or("an unknown version");
  if (hello.build) version += " (build " + std::to_string(*hello.build) + ")";
  return version;
}

}  // namespace cli
