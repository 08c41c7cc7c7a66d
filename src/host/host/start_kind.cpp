/*
 * Reads the process arguments into a start kind and a log role. Both go through one search over
 * the arguments and share the embedding test, but they are decided separately: "--service" alone
 * gives a service start with the desktop role.
 */
#include "host/host/start_kind.hpp"

#include <algorithm>

namespace host {
namespace {

bool any_arg(Args args, bool (*test)(std::string_view)) {
  // Null entries are skipped first, as building a string_view from a null pointer is undefined.
  return std::any_of(args.begin(), args.end(),
                     [test](const char* arg) { return arg != nullptr && test(arg); });
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string_view debug_text(StartKind kind) {
  switch (kind) {
    case StartKind::interactive:
      return "Interactive";
    case StartKind::com_embedding:
      return "ComEmbedding";
    case StartKind::service:
      return "Service";
    case StartKind::replace:
      return "Replace";
  }
  return "Interactive";
}

bool is_embedding_flag(std::string_view arg) {
  constexpr std::string_view flag = "-embedding";
  // The size test must come first, since std::equal reads as many characters from `flag` as `arg`
  // has. Only `arg` is folded, so `flag` has to stay lower case.
  return arg.size() == flag.size() && std::equal(arg.begin(), arg.end(), flag.begin(),
                                                 [](char a, char b) { return lower(a) == b; });
}

StartKind start_kind(Args args) {
  // The order of the tests is the precedence: "--replace --service" is a service start.
  if (any_arg(args, [](std::string_view arg) { return arg == "--service"; })) {
    return StartKind::service;
  }
  if (any_arg(args, is_embedding_flag)) return StartKind::com_embedding;
  if (any_arg(args, [](std::string_view arg) { return arg == "--replace"; })) {
    return StartKind::replace;
  }
  return StartKind::interactive;
}

bool has_host_flag(Args args) {
  return any_arg(args, [](std::string_view arg) {
    return arg == "--host" || arg == "--headless" || is_embedding_flag(arg);
  });
}

debug::RunMode init_run_mode(Args args) {
  debug::set_run_mode(has_host_flag(args) ? debug::RunMode::headless : debug::RunMode::desktop);
  return *debug::run_mode();
}

}  // namespace host
