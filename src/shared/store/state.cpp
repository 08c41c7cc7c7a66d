/*
 * Creates the first state document and converts documents to and from file text. The codec works
 * from the field descriptions in the header, so a new member must be described there to reach the
 * file.
 */
#include "shared/store/state.hpp"

#include "shared/codec/codec.hpp"
#include "shared/store/clock.hpp"
#include "shared/store/host_name.hpp"

namespace store {

StoredState::StoredState() = default;
StoredState::StoredState(const StoredState& other) = default;
StoredState::StoredState(StoredState&& other) noexcept = default;
StoredState& StoredState::operator=(const StoredState& other) = default;
StoredState& StoredState::operator=(StoredState&& other) noexcept = default;
StoredState::~StoredState() = default;
bool StoredState::operator==(const StoredState& other) const = default;

StoredState StoredState::fresh() {
  StoredState state;
  // Each call makes a different id, so a fresh state is a new host identity.
  state.host.id = new_uuid_v4();
  state.host.name = host_name::computer_name();
  return state;
}

std::string to_file_text(const StoredState& state) {
  return codec::to_pretty(state);
}

base::Result<StoredState> from_file_text(std::string_view bytes) {
  return codec::from_text<StoredState>(bytes);
}

}  // namespace store
