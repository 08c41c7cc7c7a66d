// The quit confirmation: which programs run in the host's tabs, and the
// question put to the user before they are terminated with the host.
//
// Only a missing connection skips the question: a host that is slow or
// fails to list its programs while connected gets the question with a text
// that says so, rather than having its programs stopped unasked.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace client {

struct RunningPrograms {
  std::vector<std::string> names;  // distinct, in the order first seen
  int tabs = 0;                    // tabs running at least one program
};

// What the quit worker learned.
struct QuitSurvey {
  enum class Kind { no_host, none, programs, unknown };
  Kind kind = Kind::none;
  RunningPrograms programs;
};

// One host call: none when it could not be sent; else the reply (a value
// or an error text) or none on time-out.
struct HostAnswer {
  bool sent = false;
  std::optional<nlohmann::json> value;  // a successful reply
};
using HostCall = std::function<HostAnswer(const std::string& op, const nlohmann::json& args)>;

QuitSurvey survey_programs(const HostCall& call);

struct QuitQuestion {
  std::string title;
  std::string text;
};
// None when nothing needs asking.
std::optional<QuitQuestion> quit_question(const QuitSurvey& survey);

}  // namespace client
