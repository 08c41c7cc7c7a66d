// Thread tags: the short name every log line shows after "(t=".
//
// A tag lives only in a per-thread slot of this module; the operating
// system's thread name is left alone. A thread without a tag is shown as
// "tid" followed by "ThreadId(<n>)", n being a number given to each thread of
// the process once and never reused.
#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

namespace debug {

std::string thread_tag();
void set_thread_tag(std::string tag);

namespace detail {
// Logs an exception that escaped a tagged thread's body.
void report_escaped(const std::string& tag, std::exception_ptr error) noexcept;
}  // namespace detail

// Wraps a thread body: on its new thread the wrapper sets the tag, then runs
// the body. An exception escaping the body is logged in category "panic" and
// ends this thread only. Every long-lived thread is started through it:
//   std::thread(debug::with_thread_tag("presence", [core] { ... })).detach();
template <class Body>
auto with_thread_tag(std::string tag, Body body) {
  static_assert(std::is_void_v<std::invoke_result_t<Body&>>,
                "a tagged thread body returns nothing");
  return [tag = std::move(tag), body = std::move(body)]() mutable noexcept {
    set_thread_tag(tag);
    try {
      body();
    } catch (...) {
      detail::report_escaped(tag, std::current_exception());
    }
  };
}

}  // namespace debug
