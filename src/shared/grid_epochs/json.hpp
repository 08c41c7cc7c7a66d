// The JSON form of a GridEpoch: {"offset":..,"cols":..,"rows":..}, all three
// required, unknown keys skipped; a list is an array of them.
#pragma once

#include <tuple>

#include "shared/codec/record.hpp"
#include "shared/grid_epochs/grid_epochs.hpp"

template <>
struct codec::Describe<grid_epochs::GridEpoch> {
  static constexpr std::string_view name = "GridEpoch";
  static constexpr auto fields = codec::Fields{
      codec::field("offset", &grid_epochs::GridEpoch::offset),
      codec::field("cols", &grid_epochs::GridEpoch::cols),
      codec::field("rows", &grid_epochs::GridEpoch::rows),
  };
};
