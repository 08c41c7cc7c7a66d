/*
 * Holds the one explicit instantiation that the header's extern declaration relies on.
 */
#include "shared/models/desktop_state.hpp"

#include "shared/codec/sink.hpp"

template codec::JsonTree codec::to_json_tree<models::DesktopState>(
    const models::DesktopState& value);
