// Texts the host reads from shells and from the user's files: the launched
// marker in a session's output, the integration block in a startup file, an
// inherited PROMPT_COMMAND and a locale name. Any bytes give an answer that
// keeps its invariants, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/shells/shells.hpp"
#include "shared/shell_integration/shell_integration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto marker = shells::parse_launched_marker(text)) {
    if (marker->start >= marker->end || marker->end > text.size()) std::abort();
    if (text.substr(marker->start, shells::launched_prefix.size()) != shells::launched_prefix)
      std::abort();
    // The marker is complete in the bytes up to its end, and found the same there.
    auto again = shells::parse_launched_marker(text.substr(0, marker->end));
    if (!again || again->start != marker->start || again->status != marker->status) std::abort();
  }

  const auto stripped = shell_integration::strip_block(text);
  if (!stripped.found && stripped.text != text) std::abort();
  if (stripped.found && stripped.text.size() >= text.size()) std::abort();
  // A block put in front of any text comes off again, leaving the text.
  const std::string block = shell_integration::block_for(size % 2 == 0, "/opt/quorvane/quorvane");
  if (shell_integration::strip_block(block + std::string(text)).text != text) std::abort();

  const auto inherited = shells::inherited_prompt_command(std::string(text));
  if (inherited && (inherited->empty() || inherited->size() > text.size())) std::abort();

  if (auto locale = shells::locale_from(text)) {
    if (locale->size() < 7 || locale->substr(locale->size() - 6) != ".UTF-8") std::abort();
  }
  return 0;
}
