// Test helpers: an environment variable set (or unset) for one scope, and a
// private temporary folder removed at the end.
#pragma once

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace store_test {

using test_support::ScopedEnv;
using test_support::TempDir;

}  // namespace store_test
