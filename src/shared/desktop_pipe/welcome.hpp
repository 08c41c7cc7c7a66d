// The host's answer to Hello: whether it accepts this desktop application,
// and if not, why (Refusal, tagged by "kind"). All seven keys are always
// written; "identifier" and "refusal" are null when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "shared/build_id/build_id.hpp"
#include "shared/codec/union.hpp"
#include "shared/desktop_pipe/hello.hpp"

namespace desktop_pipe {

namespace refusal {
// The builds differ; host_newer when the host's is the newer one.
struct BuildMismatch {
  bool host_newer = false;
};
// The host runs in another login session (never sent on this platform).
struct WrongSession {
  std::optional<std::uint32_t> host_session;
};
// Another installation: the Hello named another bundle identifier.
struct WrongInstance {};
// Another desktop application is already connected.
struct Busy {};
// A kind this build does not know.
struct Unknown {};
}  // namespace refusal

using Refusal = std::variant<refusal::BuildMismatch, refusal::WrongSession, refusal::WrongInstance,
                             refusal::Busy, refusal::Unknown>;

struct Welcome {
  std::uint32_t protocol = protocol_version;
  build_id::BuildId build;
  std::uint32_t pid = 0;
  std::optional<std::string> identifier;
  bool accepted = false;  // exactly when refusal is none
  std::optional<Refusal> refusal;
  bool crash_reports = false;  // the application adopts the host's switch
};

// The host's answer to a Hello, checks in this order: another bundle
// identifier (a Hello without one passes), another build (version or stamp;
// host_newer from BuildId::newer_than, undecided counting as not newer),
// another application connected; otherwise accepted.
Welcome answer_hello(const Hello& hello, const build_id::BuildId& host_build,
                     std::uint32_t host_pid, bool crash_reports, bool another_connected);

// Reads and writes an optional Refusal: null when none; a "kind" this build
// does not know reads as refusal::Unknown.
struct OptionalRefusalCodec {
  static void write(codec::Sink& sink, const std::optional<Refusal>& refusal);
  static bool read(const codec::Value& v, std::optional<Refusal>& out, std::string& error);
  static std::string expecting() { return "option"; }
};

}  // namespace desktop_pipe

template <>
struct codec::Describe<desktop_pipe::refusal::BuildMismatch> {
  static constexpr std::string_view name = "BuildMismatch";
  static constexpr auto fields = codec::Fields{
      codec::field("hostNewer", &desktop_pipe::refusal::BuildMismatch::host_newer),
  };
};
template <>
struct codec::Describe<desktop_pipe::refusal::WrongSession> {
  static constexpr std::string_view name = "WrongSession";
  static constexpr auto fields = codec::Fields{
      codec::field("hostSession", &desktop_pipe::refusal::WrongSession::host_session)
          .null_if_none(),
  };
};
template <>
struct codec::Describe<desktop_pipe::refusal::WrongInstance> {
  static constexpr std::string_view name = "WrongInstance";
  static constexpr auto fields = codec::Fields{};
};
template <>
struct codec::Describe<desktop_pipe::refusal::Busy> {
  static constexpr std::string_view name = "Busy";
  static constexpr auto fields = codec::Fields{};
};
template <>
struct codec::Describe<desktop_pipe::refusal::Unknown> {
  static constexpr std::string_view name = "Unknown";
  static constexpr auto fields = codec::Fields{};
};

template <>
struct codec::UnionDescribe<desktop_pipe::Refusal> {
  static constexpr std::string_view name = "Refusal";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<codec::Alternative, 5> alternatives{{
      {"buildMismatch", "BuildMismatch"},
      {"wrongSession", "WrongSession"},
      {"wrongInstance", "WrongInstance"},
      {"busy", "Busy"},
      {"unknown", "Unknown"},
  }};
};

template <>
struct codec::Describe<desktop_pipe::Welcome> {
  using R = desktop_pipe::Welcome;
  static constexpr std::string_view name = "Welcome";
  static constexpr auto fields = codec::Fields{
      codec::field("protocol", &R::protocol),
      codec::field("build", &R::build),
      codec::field("pid", &R::pid),
      codec::field("identifier", &R::identifier).null_if_none(),
      codec::field("accepted", &R::accepted),
      codec::field("refusal", &R::refusal)
          .null_if_none()
          .with<desktop_pipe::OptionalRefusalCodec>(),
      codec::field("crashReports", &R::crash_reports).or_default(),
  };
};
