/*
 * Builds the host's reply to a Hello and converts its optional refusal to and from the codec's
 * values.
 */
#include "shared/desktop_pipe/welcome.hpp"

#include "shared/desktop_pipe/open_union.hpp"

namespace desktop_pipe {

Welcome answer_hello(const Hello& hello, const build_id::BuildId& host_build,
                     std::uint32_t host_pid, bool crash_reports, bool another_connected) {
  Welcome welcome;
  welcome.protocol = protocol_version;
  welcome.build = host_build;
  welcome.pid = host_pid;
  welcome.identifier = std::string(bundle_identifier);
  welcome.crash_reports = crash_reports;
  // The first failing check names the refusal, so a Hello with both a foreign identifier and a
  // different build gets WrongInstance, not BuildMismatch.
  if (hello.identifier && *hello.identifier != bundle_identifier) {
    welcome.refusal = refusal::WrongInstance{};
  } else if (hello.build != host_build) {
    bool newer = host_build.newer_than(hello.build) == build_id::Newer::newer;
    welcome.refusal = refusal::BuildMismatch{newer};
  } else if (another_connected) {
    welcome.refusal = refusal::Busy{};
  }
  // Derived from refusal after the checks, so the two fields cannot disagree.
  welcome.accepted = !welcome.refusal;
  return welcome;
}

void OptionalRefusalCodec::write(codec::Sink& sink, const std::optional<Refusal>& refusal) {
  if (refusal) {
    codec::Traits<Refusal>::write(sink, *refusal);
  } else {
    sink.null();
  }
}

bool OptionalRefusalCodec::read(const codec::Value& v, std::optional<Refusal>& out,
                                std::string& error) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  // Parsed into a local first: when reading fails, out keeps its former value.
  Refusal refusal;
  if (!read_open_union(v, refusal, error)) return false;
  out = std::move(refusal);
  return true;
}

}  // namespace desktop_pipe
