/*
 * Asks the host, through a call the caller supplies, for its state and then for the programs of
 * its running sessions, and words the quit question from what came back. survey_programs makes the
 * host calls and folds the replies into a QuitSurvey; quit_question only reads that survey and
 * talks to nobody. A state request that could not be sent ends without a question, while one that
 * went out but brought no value gives a question that cannot name programs.
 */
#include "app/client/quit.hpp"

#include <algorithm>

namespace client {

QuitSurvey survey_programs(const HostCall& call) {
  HostAnswer state = call("get_state", nlohmann::json::object());
  if (!state.sent) return {QuitSurvey::Kind::no_host, {}};
  if (!state.value) return {QuitSurvey::Kind::unknown, {}};
  const nlohmann::json& answer = *state.value;
  if (answer.is_object()) {
    // Only an explicit false turns the question off, and then no session is queried. A missing or
    // non-boolean setting still asks.
    auto confirm = answer.find("confirmCloseRunning");
    if (confirm != answer.end() && confirm->is_boolean() && !confirm->get<bool>()) {
      return {QuitSurvey::Kind::none, {}};
    }
  }
  RunningPrograms found;
  const nlohmann::json* sessions = nullptr;
  if (answer.is_object()) {
    auto it = answer.find("sessions");
    if (it != answer.end() && it->is_array()) sessions = &*it;
  }
  if (sessions != nullptr) {
    for (const nlohmann::json& session : *sessions) {
      if (!session.is_object()) continue;
      auto status = session.find("status");
      auto id = session.find("id");
      if (status == session.end() || *status != "running") continue;
      if (id == session.end() || !id->is_string()) continue;
      HostAnswer programs = call("session_running_programs", {{"sessionId", *id}});
      if (!programs.value || !programs.value->is_array()) continue;
      bool any = false;
      for (const nlohmann::json& name : *programs.value) {
        if (!name.is_string()) continue;
        any = true;
        std::string text = name.get<std::string>();
        // Names are distinct across all tabs while tabs counts sessions, so two tabs both running
        // "vim" give one name and tabs = 2.
        if (std::find(found.names.begin(), found.names.end(), text) == found.names.end()) {
          found.names.push_back(std::move(text));
        }
      }
      if (any) ++found.tabs;
    }
  }
  if (found.names.empty()) return {QuitSurvey::Kind::none, {}};
  return {QuitSurvey::Kind::programs, std::move(found)};
}

std::optional<QuitQuestion> quit_question(const QuitSurvey& survey) {
  switch (survey.kind) {
    case QuitSurvey::Kind::no_host:
    case QuitSurvey::Kind::none:
      return std::nullopt;
    case QuitSurvey::Kind::unknown:
      return QuitQuestion{"Terminate running processes?",
                          "Quorvane could not list the programs running in its tabs. Quitting "
                          "Quorvane will terminate any that are still running."};
    case QuitSurvey::Kind::programs:
      break;
  }
  const RunningPrograms& p = survey.programs;
  std::string names;
  for (const std::string& name : p.names) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  // The two plurals are chosen separately, tabs by tab count and processes by name count: one name
  // in two tabs reads "in these tabs?" and "the running process: vim.".
  return QuitQuestion{std::string("Terminate running processes in ") +
                          (p.tabs < 2 ? "this tab" : "these tabs") + "?",
                      std::string("Quitting Quorvane will terminate the running ") +
                          (p.names.size() == 1 ? "process" : "processes") + ": " + names + "."};
}

}  // namespace client
