// The tests' way into Core's state. A test that sets up or reads what no
// operation of Core shows (a session over a stand-in terminal, a window's
// binding, what the output handler kept) takes "desktop state" here, as
// Core's own operations do; the benchmarks and fuzz targets that drive Core
// use it the same way. Nothing in the host reaches Inner from outside the
// core.
#pragma once

#include <utility>

#include "host/core/core.hpp"
#include "host/core/inner.hpp"

namespace core {

struct TestSeam {
  // Runs `body` with Inner under "desktop state"; answers what it answers.
  template <class F>
  static auto with_inner(Core& core, F body) {
    return core.with_inner(std::move(body));
  }
};

}  // namespace core
