/*
 * Checks the 64-byte mask functions against plain loops that look at one byte at a time. blocks()
 * supplies the input, cut from terminal sequences and drawn at random, and each mask is compared
 * with read_each on the same block, bit k standing for byte k. The narrow and the wide reader go
 * through the same scheme, the wide one only where wide_possible() allows it. body_ends has a slow
 * counterpart of its own, and the bit helpers and back_off are checked with fixed numbers. The
 * tests are built only where SSE2 is available.
 */
#include "shared/byte_block/byte_block.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "shared/byte_block/wide.hpp"

#if defined(__SSE2__)

namespace byte_block {
namespace {

// Every 64 bytes of each text, from every start: sequences lie across the
// first byte and across the last. Each block keeps one byte after it.
std::vector<std::string> blocks() {
  // ESC written as '^', so the texts read like the sequences they are.
  std::string texts[] = {
      "^[0m^[01;32mok^[0m: built ^[1mtarget^[0m\r\n^[38;5;196merror^[39m: ^[?25l^[2J^[H"
      "^[>1u^[=5;1u^[<u^[?1049h^[12;40H^[K\x0e\x0f^]0;title\x07^[[^[[[^[1;2;3;4;5;6;7;8;9m",
      "x^[0123456789;:<=>?!\"#$%&'()*+,-./0123456789;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;m"
      "^[^[[^[[m^[\xff\x80\x9b[1m^[1\n2m^[1\x7fm^[1 m" +
          std::string("\0\x01^[\0[", 6),
      "^[1;1H" + std::string(61, '0') + "m^[1;1H" + std::string(62, ';') + "H^[",
  };
  // The random blocks pick by index, so a character repeated here comes up more often: ESC and '['
  // stand four times each against one 'm', which makes sequences likely.
  std::string alphabet = "^^^^[[[[0123;;:?<>=mhHlu\n\r\x07 abc\x80\xff";
  // Pointers, so that the replacement changes the strings themselves and not copies in the list.
  for (std::string* text : {&texts[0], &texts[1], &texts[2], &alphabet}) {
    std::replace(text->begin(), text->end(), '^', '\x1b');
  }
  std::vector<std::string> out;
  for (const std::string& text : texts) {
    // Stops while 65 bytes are still left: a text of 100 bytes gives starts 0 to 35.
    for (std::size_t at = 0; at + span < text.size(); ++at) out.push_back(text.substr(at, 65));
  }
  // A fixed seed gives the same blocks on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int k = 0; k < 2000; ++k) {
    std::string block(65, ' ');
    for (char& c : block) c = alphabet[random() % alphabet.size()];
    out.push_back(block);
  }
  return out;
}

// Bit k for byte k of `block` where `test` holds, one byte at a time.
std::uint64_t read_each(std::string_view block, const std::function<bool(unsigned char)>& test) {
  std::uint64_t mask = 0;
  for (std::size_t k = 0; k < span; ++k) {
    // The cast keeps bytes from 0x80 up positive where char is signed, and the one is 64 bits wide
    // because k goes past 31.
    if (test(static_cast<unsigned char>(block[k]))) mask |= std::uint64_t{1} << k;
  }
  return mask;
}

TEST(ByteBlock, MasksMatchAReadingByteByByte) {
  struct Case {
    const char* name;
    std::function<std::uint64_t(const char*)> mask;
    std::function<bool(unsigned char)> test;
  };
  const Case cases[] = {
      {"ESC", [](const char* at) { return equal64(at, '\x1b'); },
       [](unsigned char b) { return b == 0x1b; }},
      {"line feed", [](const char* at) { return equal64(at, '\n'); },
       [](unsigned char b) { return b == '\n'; }},
      {"0xff", [](const char* at) { return equal64(at, '\xff'); },
       [](unsigned char b) { return b == 0xff; }},
      {"parameter bytes", parameter_bytes64,
       [](unsigned char b) { return b >= 0x20 && b <= 0x3f; }},
      {"intermediates", intermediates64, [](unsigned char b) { return b >= 0x20 && b <= 0x2f; }},
      {"marks", marks64, [](unsigned char b) { return b >= '<' && b <= '?'; }},
      {"digits or ';'",
       [](const char* at) { return mask64(at, [](const Block& b) { return b.digits_or(';'); }); },
       [](unsigned char b) { return (b >= '0' && b <= '9') || b == ';'; }},
      {"BEL or ESC",
       [](const char* at) {
         return mask64(at, [](const Block& b) { return b.equal_any('\x07', '\x1b'); });
       },
       [](unsigned char b) { return b == 0x07 || b == 0x1b; }},
  };
  for (const std::string& block : blocks()) {
    for (const Case& c : cases) {
      EXPECT_EQ(c.mask(block.data()), read_each(block, c.test)) << c.name << " in " << block;
    }
  }
}

// The wide span's masks, each behind a call of its own target.
[[gnu::target("avx2")]] std::uint64_t wide_equal(const char* at, char c) {
  // The target attribute allows AVX2 in this function alone. The lambdas in the test below carry
  // no such attribute, so they reach the wide span through these calls.
  return WideSpan(at).equal(c);
}
[[gnu::target("avx2")]] std::uint64_t wide_equal_any(const char* at, char a, char b) {
  return WideSpan(at).equal_any(a, b);
}
[[gnu::target("avx2")]] std::uint64_t wide_parameter_bytes(const char* at) {
  return WideSpan(at).parameter_bytes();
}
[[gnu::target("avx2")]] std::uint64_t wide_intermediates(const char* at) {
  return WideSpan(at).intermediates();
}
[[gnu::target("avx2")]] std::uint64_t wide_marks(const char* at) {
  return WideSpan(at).marks();
}

TEST(ByteBlock, WideSpanMasksMatchAReadingByteByByte) {
  // Must come before the first wide call: an AVX2 instruction on a processor without it would end
  // the whole test program. The skip returns from the test.
  if (!wide_possible()) GTEST_SKIP() << "no AVX2 here";
  struct Case {
    const char* name;
    std::function<std::uint64_t(const char*)> mask;
    std::function<bool(unsigned char)> test;
  };
  const Case cases[] = {
      {"ESC", [](const char* at) { return wide_equal(at, '\x1b'); },
       [](unsigned char b) { return b == 0x1b; }},
      {"0xff", [](const char* at) { return wide_equal(at, '\xff'); },
       [](unsigned char b) { return b == 0xff; }},
      {"'?' or 't'", [](const char* at) { return wide_equal_any(at, '?', 't'); },
       [](unsigned char b) { return b == '?' || b == 't'; }},
      {"parameter bytes", wide_parameter_bytes,
       [](unsigned char b) { return b >= 0x20 && b <= 0x3f; }},
      {"intermediates", wide_intermediates, [](unsigned char b) { return b >= 0x20 && b <= 0x2f; }},
      {"marks", wide_marks, [](unsigned char b) { return b >= '<' && b <= '?'; }},
  };
  for (const std::string& block : blocks()) {
    for (const Case& c : cases) {
      EXPECT_EQ(c.mask(block.data()), read_each(block, c.test)) << c.name << " in " << block;
    }
  }
}

TEST(ByteBlock, ANarrowReadingLastsAsLongAsItsHolder) {
  {
    const NarrowReading narrow;
    EXPECT_FALSE(read_wide());
  }
  // Without AVX2 both sides are false, so the check holds on each machine.
  EXPECT_EQ(read_wide(), wide_possible());
}

// Where the parameter bytes after each lead end, one byte at a time: the
// first byte after the lead that is none, or bit 63 when the run reaches the
// last byte.
std::uint64_t ends_read_each(std::string_view block, std::uint64_t leads) {
  // A lead must lie below bit 63: the search starts one byte after it, and from 63 the shift would
  // be by 64, which is undefined. With ESC '[' '1' ';' '3' 'm' at byte 0 the lead is 1, bytes 2 to
  // 4 are parameters and bit 5 is set.
  std::uint64_t ends = 0;
  for (std::size_t lead = 0; lead < span; ++lead) {
    if ((leads >> lead & 1) == 0) continue;
    std::size_t k = lead + 1;
    while (k < 63 && static_cast<unsigned char>(block[k]) - 0x20u < 0x20u) ++k;
    ends |= std::uint64_t{1} << k;
  }
  return ends;
}

TEST(ByteBlock, BodyEndsMatchAReadingByteByByte) {
  // The second equal64 reads bytes 1 to 64, which is what the 65th byte of a block is for.
  // below(62) keeps ESC at bytes 0 to 61, so the shifted leads stay within bits 1 to 62.
  for (const std::string& block : blocks()) {
    // The '[' of each ESC '[' that has it below the last byte.
    const std::uint64_t leads =
        (equal64(block.data(), '\x1b') & equal64(block.data() + 1, '[') & below(62)) << 1;
    EXPECT_EQ(body_ends(leads, parameter_bytes64(block.data())), ends_read_each(block, leads))
        << block;
  }
}

TEST(ByteBlock, BitHelpers) {
  EXPECT_EQ(below(0), 0u);
  EXPECT_EQ(below(5), 0x1fu);
  // The full width is an edge of its own, since shifting a 64-bit value by 64 is undefined.
  EXPECT_EQ(below(64), ~std::uint64_t{0});
  EXPECT_EQ(first_bit64(std::uint64_t{1} << 63 | 8), 3u);
  EXPECT_EQ(last_bit64(std::uint64_t{1} << 63 | 8), 63u);
  EXPECT_EQ(first_bit(0x8000u), 15u);
}

TEST(ByteBlock, BackOffDoublesAfterEachShortCrossingAndStartsOverAfterALongOne) {
  unsigned missed = 0;
  std::size_t retry_at = 0;
  // The crossing from 100 to 110 is shorter than a span, so the next try waits one span past its
  // end, at 174. The short crossing after it waits two, at 328.
  back_off(missed, retry_at, 100, 110);
  EXPECT_EQ(retry_at, 110 + span);
  back_off(missed, retry_at, 200, 200);
  EXPECT_EQ(retry_at, 200 + 2 * span);
  // Doubling from 64 reaches 4096 at the seventh short crossing, the fifth of this loop; the other
  // five must not go beyond it.
  for (int k = 0; k < 10; ++k) back_off(missed, retry_at, 300, 300);
  EXPECT_EQ(retry_at, 300 + 4096u);
  // A crossing of a whole span already counts as long and clears the count.
  back_off(missed, retry_at, 400, 400 + span);
  EXPECT_EQ(missed, 0u);
}

}  // namespace
}  // namespace byte_block

#endif
