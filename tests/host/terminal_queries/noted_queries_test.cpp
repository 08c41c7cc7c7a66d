// The output handler reads each chunk once with the session's tokenizer and
// notes where a query may begin; the counts, the answers and the state they
// leave are those of searching the chunk, wherever the output is cut.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host/terminal_queries/esc_text.hpp"
#include "host/terminal_queries/session_queries.hpp"
#include "shared/vt_tokens/tokenizer.hpp"

namespace terminal_queries {
namespace {

using test::esc;

const Instant start_time{std::chrono::seconds(100)};

TEST(SessionQueries, NotedTokensCountAndFindAsTheSearchDoes) {
  const std::string_view outputs[] = {
      "^[6n^[?6n^[c^[0c^[>c^[>0c^[=c^[=0c^]10;?\a^]11;?^\\^]12;?\a^[?996n^[?u",
      "^[01;31merror^[m^[K ^[0m^[1c^[?1049h^[?u^]13;?\a^[6",
      "^[[6n^^[c^[>^[>0c^]1^]11;?",
      // Queries after an ESC that ends a string or a sequence cut short.
      "^]0;title^[6n^P1$r^[c^_x^[>c^(^[?u^[1\n^[0c^X^]10;?\a",
      "\xc2\x9b" "6n^[>1u^[=5;1u^[?u\xc2^[6n^[?1049l^[?u^[6n",
  };
  for (const std::string_view output : outputs) {
    const std::string text = esc(output);
    for (std::size_t first = 0; first <= text.size(); ++first) {
      for (std::size_t second = first; second <= text.size(); second += 3) {
        const std::string_view chunks[] = {std::string_view(text).substr(0, first),
                                           std::string_view(text).substr(first, second - first),
                                           std::string_view(text).substr(second)};
        SessionQueries searched;
        SessionQueries noted;
        vt_tokens::Tokenizer tokens;
        for (const std::string_view chunk : chunks) {
          const ChunkQueries expected = searched.scan(chunk, chunk, start_time, false);
          tokens.read(chunk, [&](const vt_tokens::Token& token) { noted.note(token); });
          const ChunkQueries got = noted.scan_noted(chunk, chunk, start_time, false, {});
          ASSERT_EQ(got.forgotten, expected.forgotten);
          ASSERT_EQ(got.replies.queries, expected.replies.queries)
              << output << " cut at " << first << ", " << second;
          ASSERT_EQ(got.replies.keyboard_flags, expected.replies.keyboard_flags);
          ASSERT_EQ(noted, searched) << output << " cut at " << first << ", " << second;
        }
      }
    }
  }
}

}  // namespace
}  // namespace terminal_queries
