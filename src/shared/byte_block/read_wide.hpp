// Whether the scanners read 64 bytes 32 at a time (wide.hpp): the
// processor's answer, asked once, and the tests' switch. Apart from the
// wide span itself, whose header brings every x86 intrinsic (some 65,000
// lines): a header that only chooses between paths, such as the query
// scanner's that the session's header includes, reads this one.
#pragma once

#if defined(__SSE2__)

namespace byte_block {

// Whether this processor has AVX2; asked once.
inline bool wide_possible() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

// Tests turn this off to read the narrow path on a processor that has the
// wide one; set before any reading, never while a scanner runs.
inline bool wide_wanted = true;

inline bool read_wide() {
  return wide_wanted && wide_possible();
}

// Reads narrow while it lives.
class NarrowReading {
 public:
  NarrowReading() : was_(wide_wanted) { wide_wanted = false; }
  ~NarrowReading() { wide_wanted = was_; }
  NarrowReading(const NarrowReading&) = delete;
  NarrowReading& operator=(const NarrowReading&) = delete;

 private:
  bool was_;
};

}  // namespace byte_block

#endif
