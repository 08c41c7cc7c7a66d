// Test support: the real quorvane executable, for tests declared with
// NEEDS_EXE (their build passes its path as QUORVANE_EXE).
#pragma once

#include <filesystem>

namespace test_support {

#ifdef QUORVANE_EXE
inline std::filesystem::path quorvane_exe() {
  return QUORVANE_EXE;
}
#endif

}  // namespace test_support
