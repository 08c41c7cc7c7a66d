/*
 * Confirms the reset, then tries two roads in a fixed order: each round connects first, and only a
 * no_host error leads on to the offline reset. The first road that succeeds ends the loop and is
 * remembered in Applied, which later picks the word for the JSON output. Failures are returned as
 * a CliError, not printed here.
 */
#include "cli/reset.hpp"

#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <string>

#include "shared/codec/codec.hpp"

namespace cli::reset {
namespace {

// A host that appears between our connection attempt and our lock on the
// socket sends us round again; three rounds that all meet one means a host
// is starting and stopping, which waiting would not fix.
constexpr int attempts = 3;

// The match is exact, so an empty line or a spelling such as "yEs" counts as no, in keeping with
// the [y/N] prompt.
bool agrees(std::string_view answer) {
  constexpr std::array<std::string_view, 5> yes = {"y", "Y", "yes", "Yes", "YES"};
  for (std::string_view word : yes) {
    if (answer == word) return true;
  }
  return false;
}

enum class Applied { host, file };

}  // namespace

// What `--json` prints: where the reset was applied ("host" or "file") and
// the scope.
struct Outcome {
  std::string applied;
  std::string scope;
};

}  // namespace cli::reset

// Stands outside cli::reset because a template can be specialized only from a namespace that
// encloses it, and ahead of run(), where Outcome is converted.
template <>
struct codec::Describe<cli::reset::Outcome> {
  static constexpr std::string_view name = "ResetOutcome";
  static constexpr auto fields = codec::Fields{
      codec::field("applied", &cli::reset::Outcome::applied),
      codec::field("scope", &cli::reset::Outcome::scope),
  };
};

namespace cli::reset {

std::string_view description(store::ResetScope scope) {
  switch (scope.kind()) {
    case store::ResetScope::settings:
      return "every setting (your custom launchers stay)";
    case store::ResetScope::prefs:
      return "the app's theme, tab shortcuts, sidebar and split tabs";
    case store::ResetScope::geometry:
      return "the saved window position and size";
    case store::ResetScope::all:
      return "every setting, the app's own preferences and the saved window position (your "
             "custom launchers stay)";
  }
  return "";
}

std::optional<CliError> run(store::ResetScope scope, bool yes, bool json_output,
                            const Answers& answers, const Connect& connect,
                            const ResetOffline& reset_offline, CliOutput& out) {
  if (!yes) {
    // Refused before anything is touched: with no terminal there is nobody to answer the question.
    if (!answers.terminal)
      return CliError{CliError::Usage{"add --yes to reset without being asked"}};
    out.write("Reset " + std::string(description(scope)) +
              " to defaults? Devices and projects are kept. [y/N] ");
    auto line = answers.read_line();
    // End of input is treated like a no, and a no is not an error.
    if (!line || !agrees(trim(*line))) {
      out.write("Nothing was reset.\n");
      return std::nullopt;
    }
  }

  std::optional<Applied> applied;
  for (int attempt = 0; attempt < attempts && !applied; ++attempt) {
    auto connected = connect();
    if (connected) {
      auto answer = call<control_ops::op::SettingsReset>(
          *connected, control_ops::ScopeArgs{std::string(scope.text())});
      // Once a host has been reached, a failed call is final; it is neither retried nor replaced
      // by the offline road.
      if (!answer) return CliError{answer.error()};
      applied = Applied::host;
      break;
    }
    const ClientError& error = connected.error();
    // Any other error leaves open that a host is running, so the state file is left alone.
    if (error.kind() != ClientError::Kind::no_host) return CliError{error};
    auto outcome = reset_offline(scope);
    if (auto* failure = std::get_if<offline::Failure>(&outcome)) {
      return CliError{CliError::Failed{failure->text}};
    }
    // An outcome that is neither Failure nor Done leaves `applied` empty, which starts the next
    // round with a new connection attempt.
    if (std::holds_alternative<offline::Done>(outcome)) applied = Applied::file;
  }
  if (!applied) {
    return CliError{CliError::Failed{"Quorvane was starting and stopping; run the command again"}};
  }

  if (json_output) {
    out.print_json(codec::to_tree(
        Outcome{*applied == Applied::host ? "host" : "file", std::string(scope.text())}));
  } else {
    std::string text(description(scope));
    // The description begins in lower case to follow "Reset " in the question, so "every setting"
    // becomes "Every setting" here. The unsigned char cast matters because toupper is undefined
    // for negative values other than EOF.
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    out.write("Reset to defaults: " + text + ".\n");
  }
  return std::nullopt;
}

}  // namespace cli::reset
