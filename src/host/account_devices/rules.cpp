// The device registry's list rules.
#include "host/account_devices/rules.hpp"

#include <algorithm>

#include "shared/store/clock.hpp"

namespace account_devices {
namespace {

bool contains(std::span<const std::string> ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// An account device may lack an id; an empty optional equals no text, so such an entry matches
// nothing.
bool listed_in(std::span<const models::AccountDevice> devices, std::string_view id) {
  return std::any_of(devices.begin(), devices.end(),
                     [&](const models::AccountDevice& d) { return d.device_id == id; });
}

bool paired(const store::StoredState& state, std::string_view id) {
  return std::any_of(state.devices.begin(), state.devices.end(),
                     [&](const store::StoredDevice& d) { return d.device.id == id; });
}

// Plain ranges rather than std::isalnum, whose answer depends on the locale and which is undefined
// for negative char values.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_device_id(std::string_view id) {
  // The empty check has to come first, as front() needs at least one character; the begin() + 1
  // below relies on it too.
  if (id.empty() || id.size() > 128 || !ascii_alnum(id.front())) return false;
  return std::all_of(id.begin() + 1, id.end(), [](char c) {
    return ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_';
  });
}

std::optional<std::int64_t> rfc3339_millis(std::string_view text) {
  auto time = store::read_rfc3339(text);
  if (!time) return std::nullopt;
  // Fractions finer than a millisecond are cut off, not rounded.
  return std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch()).count();
}

std::vector<DeviceDeclaration> declarations_for(const store::StoredState& state) {
  std::vector<DeviceDeclaration> out;
  out.reserve(state.devices.size());
  for (const store::StoredDevice& d : state.devices) {
    out.push_back(DeviceDeclaration{d.device.id, d.android_id_hash,
                                    rfc3339_millis(d.device.added_at),
                                    rfc3339_millis(d.device.last_seen_at)});
  }
  // Sorting comes before the cut, so that with 60 devices the 10 dropped are those without a
  // readable time or seen longest ago.
  std::stable_sort(out.begin(), out.end(),
                   [](const DeviceDeclaration& a, const DeviceDeclaration& b) {
                     if (a.last_seen_at.has_value() != b.last_seen_at.has_value())
                       return a.last_seen_at.has_value();
                     // Either both times are set here or neither is. Two missing ones compare
                     // equal and fall through to the ids, so the dereference happens only with
                     // both set.
                     if (a.last_seen_at != b.last_seen_at) return *a.last_seen_at > *b.last_seen_at;
                     return a.device_id < b.device_id;
                   });
  if (out.size() > kMaxListed) out.resize(kMaxListed);
  return out;
}

std::vector<std::string> departed_device_ids(std::span<const models::AccountDevice> previous,
                                             std::span<const models::AccountDevice> current) {
  std::vector<std::string> out;
  for (const models::AccountDevice& d : previous) {
    if (d.device_id && !listed_in(current, *d.device_id)) out.push_back(*d.device_id);
  }
  return out;
}

std::vector<std::string> confirmed_signed_out(std::span<const std::string> sent,
                                              std::span<const std::string> signed_out) {
  std::vector<std::string> out;
  // Walks the sent ids, so an id that the reply names unasked is left out.
  for (const std::string& id : sent) {
    if (contains(signed_out, id)) out.push_back(id);
  }
  return out;
}

// Gathers candidates from three sources, then filters them once. With current {a, b}, sent {a},
// departed {c}, confirmed {c} and nothing listed, the candidates are b, c, a and the result is b,
// a, provided both are well formed and still paired.
std::vector<std::string> next_departing(const DepartingInputs& in) {
  std::vector<std::string> candidates;
  // Ids that joined the list after this pass took its copy have not been asked about yet.
  for (const std::string& id : in.current) {
    if (!contains(in.sent, id)) candidates.push_back(id);
  }
  candidates.insert(candidates.end(), in.departed.begin(), in.departed.end());
  // Sent but still unanswered: the id is kept for another round unless the account lists it again
  // or it has left the current list meanwhile.
  for (const std::string& id : in.sent) {
    if (contains(in.current, id) && !listed_in(in.listed, id)) candidates.push_back(id);
  }
  std::vector<std::string> kept;
  for (std::string& id : candidates) {
    // The check against kept removes duplicates, since one id can come from several sources; the
    // first occurrence sets its place.
    if (contains(in.confirmed, id) || !is_device_id(id) || !paired(in.state, id) ||
        contains(kept, id)) {
      continue;
    }
    kept.push_back(std::move(id));
  }
  return kept;
}

std::vector<std::string> refusals_no_longer_needed(std::span<const std::string> refused,
                                                   std::span<const models::AccountDevice> listed) {
  std::vector<std::string> out;
  // From 50 entries on, a missing id may merely have been cut off, so no refusal is given up.
  if (listed.size() >= kMaxListed) return out;
  for (const std::string& id : refused) {
    if (!listed_in(listed, id)) out.push_back(id);
  }
  return out;
}

std::string joined(std::span<const std::string> ids) {
  std::string out;
  for (const std::string& id : ids) {
    if (!out.empty()) out += ", ";
    out += id;
  }
  return out;
}

}  // namespace account_devices
