// The page's commands: the application's own (clipboard, folders, the host
// prompt, restarts, the window's buttons), one row each, and every other
// name forwarded to the host as the desktop operation of that name.
#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include "app/client/app.hpp"
#include "app/client/reveal.hpp"
#include "app/client/stream_skip.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/debug/log.hpp"

namespace client {
namespace {

// One command call while its function runs. Label, command and arguments are references that end
// with invoke, so a callback that answers later must copy what it needs; the responder is shared
// and may be kept.
struct Invoke {
  App& app;
  const std::string& label;
  const std::string& command;
  const nlohmann::json& args;
  std::shared_ptr<Responder> responder;

  void null() { responder->resolve("null"); }
};

// The framework's own words for a missing or mistyped argument.
struct BadArgs {
  std::string message;
};

// Reads a required argument or throws BadArgs, with null counted as missing. Only invoke catches
// BadArgs, and only while the command function runs, so arguments must be read before any callback
// is handed out, not inside it.
template <class T>
T arg(const Invoke& in, const char* key) {
  auto fail = [&](const std::string& why) {
    return BadArgs{"invalid args `" + std::string(key) + "` for command `" + in.command +
                   "`: " + why};
  };
  if (!in.args.is_object()) throw fail("command " + in.command + " missing required key " + key);
  auto it = in.args.find(key);
  if (it == in.args.end() || it->is_null()) {
    throw fail("command " + in.command + " missing required key " + key);
  }
  try {
    return it->get<T>();
  } catch (const nlohmann::json::exception& e) {
    throw fail(e.what());
  }
}

// Absent, null or non-object arguments give nothing, but a value of the wrong type still throws
// through arg: dontAsk given as the text yes is rejected, not taken as unset.
template <class T>
std::optional<T> optional_arg(const Invoke& in, const char* key) {
  if (!in.args.is_object()) return std::nullopt;
  auto it = in.args.find(key);
  if (it == in.args.end() || it->is_null()) return std::nullopt;
  return arg<T>(in, key);
}

void answer(Invoke& in, const base::Result<void>& done) {
  if (done) {
    in.null();
  } else {
    in.responder->reject(done.error());
  }
}

// A host call whose result answers the page.
void call_host(App& app, const std::string& label, const std::string& op, nlohmann::json args,
               std::shared_ptr<Responder> responder,
               std::function<void(nlohmann::json, std::shared_ptr<Responder>)> then = nullptr) {
  // The call either fails at once with an error text or gives a slot for the reply. Both kinds of
  // error reject the page's request here, so the optional step sees successful results only, and
  // must then answer the responder itself.
  auto called = app.connection().call(label, op, std::move(args));
  if (auto* error = std::get_if<std::string>(&called)) {
    responder->reject(*error);
    return;
  }
  // The continuation need not run on the main thread: host replies are completed from the
  // session's thread. A step that touches windows has to post to the Ui, as folder_of does.
  std::get<std::shared_ptr<ReplySlot>>(called)->then(
      [responder, then = std::move(then)](CallResult result) {
        if (auto* error = std::get_if<std::string>(&result)) {
          responder->reject(*error);
        } else if (then) {
          then(std::get<nlohmann::json>(std::move(result)), responder);
        } else {
          responder->resolve(std::get<nlohmann::json>(result).dump());
        }
      });
}

base::Result<void> open_folder(Ui& ui, const std::string& path) {
  std::error_code error;
  // The error_code form does not throw, so a path that is missing or cannot be examined gets the
  // same answer as a plain file. Checking first keeps a file from being handed to the desktop and
  // opened by some program.
  if (!std::filesystem::is_directory(path, error)) return base::fail(path + " is not a folder.");
  return ui.open_uri(file_uri(path));
}

// Asks the host for a folder by id, then opens it. The key serves twice, as the name of the page's
// argument and of the field sent to the host, so both must use the same name.
void folder_of(Invoke& in, const char* op, const char* key) {
  auto id = arg<std::string>(in, key);
  App& app = in.app;
  call_host(app, in.label, op, {{key, id}}, in.responder,
            [&app](nlohmann::json value, std::shared_ptr<Responder> responder) {
              if (!value.is_string()) {
                responder->reject("the host answered " + value.dump() + " for a folder");
                return;
              }
              std::string path = value.get<std::string>();
              // The reply arrives off the main thread, so the opening is posted; the page is
              // answered only after the folder was opened or refused.
              app.ui().post([&app, path, responder] {
                auto opened = open_folder(app.ui(), path);
                if (opened) {
                  responder->resolve("null");
                } else {
                  responder->reject(opened.error());
                }
              });
            });
}

void copy_text(Invoke& in) {
  answer(in, in.app.ui().copy_text(arg<std::string>(in, "text")));
}
void read_clipboard(Invoke& in) {
  auto text = in.app.ui().read_clipboard();
  if (text) {
    // The responder takes JSON text, so the clipboard is written as a JSON string, with quotes and
    // line breaks escaped.
    in.responder->resolve(nlohmann::json(*text).dump());
  } else {
    in.responder->reject(text.error());
  }
}
void wheel_scroll_lines(Invoke& in) {
  in.responder->resolve("3");
}
void reveal_path(Invoke& in) {
  auto plan = plan_reveal(arg<std::string>(in, "path"));
  if (!plan) {
    in.responder->reject(plan.error());
    return;
  }
  // A plan without a file is a folder to open, and here a failure does reach the page.
  if (!plan->file) {
    answer(in, in.app.ui().open_uri(file_uri(plan->folder)));
    return;
  }
  // A file is shown selected in its folder, never opened; without a file
  // manager that selects, its folder opens. Either way the answer is null.
  if (!in.app.ui().show_item(*plan->file)) (void)in.app.ui().open_uri(file_uri(plan->folder));
  in.null();
}
void create_project(Invoke& in) {
  // The size is read before the dialog opens, while a bad argument can still be caught by invoke.
  // Label and responder are copied because the Invoke is gone by the time the user has chosen.
  auto cols = arg<std::uint16_t>(in, "cols");
  auto rows = arg<std::uint16_t>(in, "rows");
  App& app = in.app;
  std::string label = in.label;
  auto responder = in.responder;
  app.ui().pick_folder("Choose a project folder", [&app, label, cols, rows,
                                                   responder](std::optional<std::string> folder) {
    // Cancelling the dialog is no error: the page gets null and the host is not asked.
    if (!folder) {
      responder->resolve("null");
      return;
    }
    // The protocol carries text: a path that is not UTF-8 cannot reach the
    // host intact, and a lossy copy would name another folder.
    if (!codec::utf8::is_valid(*folder)) {
      std::string shown;
      codec::utf8::append_lossy(shown, *folder);
      responder->reject("Quorvane cannot use a folder whose name is not valid UTF-8: " + shown);
      return;
    }
    call_host(app, label, "create_project_at", {{"path", *folder}, {"cols", cols}, {"rows", rows}},
              responder);
  });
}
void open_session_folder(Invoke& in) {
  folder_of(in, "session_folder", "sessionId");
}
void open_project_folder(Invoke& in) {
  folder_of(in, "project_folder", "projectId");
}
void host_connection(Invoke& in) {
  in.responder->resolve(in.app.prompt().current().dump());
}
void start_host(Invoke& in) {
  // Leaving dontAsk out means false. The page gets null whatever comes of the request.
  in.app.prompt().start_host(optional_arg<bool>(in, "dontAsk").value_or(false));
  in.null();
}
void refresh(Invoke& in) {
  App& app = in.app;
  // The relaunch follows only a successful refresh; on an error call_host rejects and the windows
  // stay. The page is answered first, since relaunching closes its window.
  call_host(app, in.label, "refresh_host", nlohmann::json::object(), in.responder,
            [&app](nlohmann::json, std::shared_ptr<Responder> responder) {
              responder->resolve("null");
              app.relaunch(false);
            });
}
void restart_ui(Invoke& in) {
  // Answered before the relaunch, which closes the window that asked.
  in.null();
  in.app.relaunch(false);
}
void place_traffic_lights(Invoke& in) {
  // The window manager draws the window's buttons here.
  in.null();
}
void open_url(Invoke& in) {
  auto url = arg<std::string>(in, "url");
  // The scheme is checked before anything reaches the desktop, so a link in a page cannot start a
  // handler outside the four named in the message.
  if (!opener_allows(url)) {
    in.responder->reject("Only mailto:, tel:, http: and https: links can be opened.");
    return;
  }
  answer(in, in.app.ui().open_uri(url));
}
void window_start_drag(Invoke& in) {
  answer(in, in.app.ui().start_drag(in.label));
}
void window_toggle_maximize(Invoke& in) {
  answer(in, in.app.ui().toggle_maximize(in.label));
}
void window_is_maximized(Invoke& in) {
  in.responder->resolve(in.app.ui().is_maximized(in.label) ? "true" : "false");
}
void window_is_fullscreen(Invoke& in) {
  in.responder->resolve(in.app.ui().is_fullscreen(in.label) ? "true" : "false");
}
void window_set_fullscreen(Invoke& in) {
  answer(in, in.app.ui().set_fullscreen(in.label, arg<bool>(in, "fullscreen")));
}
void window_set_zoom(Invoke& in) {
  double factor = arg<double>(in, "factor");
  // Written as a negation so that a value that does not compare, such as NaN, is refused along
  // with 0 and negative numbers. Exactly 10 is accepted and 10.5 is not.
  if (!(factor > 0) || factor > 10) {
    in.responder->reject("The zoom factor must be above 0 and at most 10.");
    return;
  }
  answer(in, in.app.ui().set_zoom(in.label, factor));
}

// The name is matched exactly. The function answers through the Invoke's responder, at once or
// later from a callback.
struct LocalCommand {
  std::string_view name;
  void (*run)(Invoke& in);
};

// A name listed here is handled by the application and not forwarded, even if the host has an
// operation of the same name. Keep the count equal to the rows: too many rows do not compile, but
// too few leave an entry whose function pointer is null.
constexpr std::array<LocalCommand, 19> local_commands{{
    {"copy_text", copy_text},
    {"read_clipboard", read_clipboard},
    {"wheel_scroll_lines", wheel_scroll_lines},
    {"reveal_path", reveal_path},
    {"create_project", create_project},
    {"open_session_folder", open_session_folder},
    {"open_project_folder", open_project_folder},
    {"host_connection", host_connection},
    {"start_host", start_host},
    {"refresh", refresh},
    {"restart_ui", restart_ui},
    {"place_traffic_lights", place_traffic_lights},
    // The window's own controls on this platform, drawn by the page.
    {"open_url", open_url},
    {"window_start_drag", window_start_drag},
    {"window_toggle_maximize", window_toggle_maximize},
    {"window_is_maximized", window_is_maximized},
    {"window_is_fullscreen", window_is_fullscreen},
    {"window_set_fullscreen", window_set_fullscreen},
    {"window_set_zoom", window_set_zoom},
}};

// For these the page gets null at once and does not learn of a failure, so a command whose result
// or error matters to the page does not belong here.
constexpr std::array<std::string_view, 6> fire_and_forget{
    "write_session", "resize_session",    "detach_session", "release_session_viewport",
    "log_debug",     "notify_completion",
};

// Null means the name is not local, which invoke takes as the sign to forward it.
const LocalCommand* find_local(std::string_view name) {
  for (const LocalCommand& command : local_commands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// The page attaches to a session, and takes its output up again where the
// answer ends: what the host sent it before answering is passed over, so
// what waits for the page is dropped, and what comes until the reply is held
// and let go of only past the answer's end.
void attach_session(App& app, const std::string& label, nlohmann::json args,
                    std::shared_ptr<Responder> responder) {
  const auto id = args.is_object() ? args.find("sessionId") : args.end();
  // Without a usable session id there is no stream to hold back, so the call goes to the host as
  // an ordinary one and the host judges the arguments.
  if (!args.is_object() || id == args.end() || !id->is_string()) {
    call_host(app, label, "attach_session", std::move(args), std::move(responder));
    return;
  }
  std::string session = id->get<std::string>();
  // Holding starts before the waiting output is dropped, and both come before the call. Dropped
  // first, a frame arriving between the two steps would still reach the page, although the answer
  // covers it.
  app.covered().asked(label, session);
  app.ui().drop_stream(label, session);
  auto called = app.connection().call(label, "attach_session", std::move(args));
  if (auto* error = std::get_if<std::string>(&called)) {
    // Each way out must end the hold begun by asked. Without an answer there is no end offset, so
    // none is given.
    app.covered().answered(label, session, std::nullopt);
    responder->reject(*error);
    return;
  }
  std::get<std::shared_ptr<ReplySlot>>(called)->then(
      [&app, label, session, responder](CallResult result) {
        if (auto* error = std::get_if<std::string>(&result)) {
          responder->reject(*error);
          app.covered().answered(label, session, std::nullopt);
          return;
        }
        const nlohmann::json& answer = std::get<nlohmann::json>(result);
        std::optional<std::uint64_t> end;
        const auto at = answer.is_object() ? answer.find("endOffset") : answer.end();
        // Only a whole number from 0 up counts as an end: a missing field, -1 or 12.5 leaves it
        // empty. With an endOffset of 500, output before offset 500 is already in the answer and
        // later output is still wanted.
        if (at != answer.end() && at->is_number_integer() && *at >= 0) {
          end = at->get<std::uint64_t>();
        }
        // The page gets the answer before the held output is let go, so the output that follows
        // continues from text the page already has.
        responder->resolve(answer.dump());
        app.covered().answered(label, session, end);
      });
}

// Input to a session whose output waits for the page by the megabyte skips
// that output (stream_skip.hpp), before the input reaches the host: what the
// program answers comes after what is dropped.
void skip_waiting_output(App& app, const std::string& label, const nlohmann::json& args) {
  const auto id = args.is_object() ? args.find("sessionId") : args.end();
  // Nothing is skipped without a session id in text form; the input itself is still forwarded.
  if (id == args.end() || !id->is_string()) return;
  app.ui().skip_stream(label, id->get<std::string>(), input_skip_bytes);
}

void forward(App& app, const std::string& label, const std::string& command, nlohmann::json args,
             std::shared_ptr<Responder> responder) {
  // This has to stand before the test below: write_session is itself sent without waiting, and
  // that branch returns.
  if (command == "write_session") skip_waiting_output(app, label, args);
  if (is_fire_and_forget(command)) {
    app.connection().notify(label, command, std::move(args));
    responder->resolve("null");
    return;
  }
  if (command == "attach_session") {
    attach_session(app, label, std::move(args), std::move(responder));
    return;
  }
  call_host(app, label, command, std::move(args), std::move(responder));
}

}  // namespace

bool is_local_command(std::string_view command) {
  return find_local(command) != nullptr;
}

bool is_fire_and_forget(std::string_view command) {
  return std::find(fire_and_forget.begin(), fire_and_forget.end(), command) !=
         fire_and_forget.end();
}

void invoke(App& app, const std::string& label, const std::string& command,
            const std::string& args_json, std::shared_ptr<Responder> responder) {
  // A raw (non-JSON) body travels as null arguments.
  nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
  // Text that does not parse yields a discarded value instead of an exception. As null it makes a
  // required argument count as missing, while a forwarded command carries null to the host.
  if (args.is_discarded()) args = nullptr;
  const LocalCommand* local = find_local(command);
  if (local == nullptr) {
    forward(app, label, command, std::move(args), std::move(responder));
    return;
  }
  // The Invoke refers to the local args, so it is valid only until this function returns. The
  // responder is copied, not moved, because the handler below still needs it.
  Invoke in{app, label, command, args, responder};
  try {
    local->run(in);
  } catch (const BadArgs& bad) {
    responder->reject(bad.message);
  }
}

}  // namespace client
