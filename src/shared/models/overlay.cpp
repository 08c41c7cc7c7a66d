/*
 * Turns what the user entered, what the overlay node reported and what the state file keeps into
 * the overlay records clients and the window see. Entered relays pass through the address check
 * before they become a set, and only the mode and addresses of a set reach the node's argument.
 * The endpoint id is chosen in one function that both the snapshot and the window state call, so
 * the two agree when given the same report and stored id.
 */
#include "shared/models/overlay.hpp"

#include <algorithm>

#include "shared/codec/codec.hpp"
#include "shared/models/text.hpp"

namespace models::detail {

// The overlay node's "--relays" argument: the relay set without its token.
struct RelayArgument {
  // With no token member here, a field later added to OverlayRelays cannot slip into the argument
  // unnoticed.
  std::string mode;
  std::vector<std::string> urls;
};

}  // namespace models::detail

template <>
struct codec::Describe<models::detail::RelayArgument> {
  using R = models::detail::RelayArgument;
  static constexpr std::string_view name = "RelayArgument";
  static constexpr auto fields = codec::Fields{
      codec::field("mode", &R::mode),
      codec::field("urls", &R::urls),
  };
};

namespace models {

bool is_valid_relay_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size() || url.substr(0, kScheme.size()) != kScheme) return false;
  if (url.size() > OverlayRelays::kMaxUrlBytes) return false;
  std::string_view rest = url.substr(kScheme.size());
  // Ends at the first "/", "?" or "#", or takes everything when there is none: "h:1/p" gives
  // "h:1". An "@" later in the path is therefore allowed.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return false;
  // Credentials in the authority would go to whoever runs the relay.
  if (authority.find('@') != std::string_view::npos) return false;
  return !text::contains_white_space(url);
}

std::optional<OverlayRelays> OverlayRelays::custom(const std::vector<std::string>& entered,
                                                   const std::optional<std::string>& token) {
  OverlayRelays relays;
  relays.mode = "custom";
  for (const std::string& raw : entered) {
    // Counts kept addresses, not entered ones, so refused or repeated entries use up no place.
    if (relays.urls.size() == kMaxUrls) break;
    std::string_view url = text::trim_white_space(raw);
    if (!is_valid_relay_url(url)) continue;
    // Compares exact text: the same address with and without a final slash counts as two.
    if (std::find(relays.urls.begin(), relays.urls.end(), url) != relays.urls.end()) continue;
    relays.urls.emplace_back(url);
  }
  // Tested before the token, so a token alone never makes a set.
  if (relays.urls.empty()) return std::nullopt;
  if (token) {
    std::string_view trimmed = text::trim_white_space(*token);
    if (!trimmed.empty()) relays.token = std::string(text::first_chars(trimmed, kMaxTokenChars));
  }
  return relays;
}

OverlayRelays OverlayRelays::public_relays() {
  return OverlayRelays{"public", {}, std::nullopt};
}

std::string OverlayRelays::node_argument(const OverlayRelays& relays) {
  return codec::to_text(detail::RelayArgument{relays.mode, relays.urls});
}

bool is_overlay_endpoint_id(std::string_view id) {
  return id.size() == 64 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::optional<std::string> overlay_endpoint_id(const std::optional<OverlayNodeStatus>& report,
                                               const std::optional<std::string>& stored_id) {
  // An unusable reported id counts as no report; the stored id is returned as it stands.
  if (report && is_overlay_endpoint_id(report->endpoint_id)) return report->endpoint_id;
  return stored_id;
}

std::optional<HostOverlay> host_overlay(const std::optional<OverlayNodeStatus>& report,
                                        const std::optional<std::string>& stored_id,
                                        const OverlayRelays& relays) {
  std::optional<std::string> endpoint_id = overlay_endpoint_id(report, stored_id);
  if (!endpoint_id) return std::nullopt;
  // The home relay comes from the report even when the id is the stored one.
  return HostOverlay{*endpoint_id, relays, report ? report->home_relay : std::nullopt};
}

OverlayState overlay_state(const OverlayFacts& facts) {
  OverlayState state;
  state.relays = facts.relays.mode;
  state.endpoint_id = overlay_endpoint_id(facts.report, facts.stored_endpoint_id);
  if (facts.report) state.home_relay = facts.report->home_relay;
  state.custom_relays = facts.custom_relays;
  // Order decides: an error code with no paired device gives unpaired, and the error stays none.
  if (facts.unavailable_reason) {
    state.status = OverlayStatus::unavailable;
    state.error = facts.unavailable_reason;
  } else if (!facts.has_paired_device) {
    state.status = OverlayStatus::unpaired;
  } else if (facts.offline) {
    state.status = OverlayStatus::offline;
  } else if (facts.report && facts.report->error_code) {
    state.status = OverlayStatus::failed;
    // The code alone selects failed; the message may still be none.
    state.error = facts.report->error_message;
  } else if (!facts.report || !facts.report->home_relay) {
    state.status = OverlayStatus::starting;
  } else {
    state.status = OverlayStatus::online;
  }
  return state;
}

}  // namespace models
