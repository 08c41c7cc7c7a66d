// The desktop application's files and arguments as any bytes: reopen.json
// and client.json read to a value or to nothing, never a crash; a reopen
// file that reads writes back to a text that reads the same; and the bytes
// split at NULs as a command line choose exactly one role.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/client/host_prompt.hpp"
#include "app/client/startup.hpp"
#include "app/roles/roles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)client::dont_ask_from_text(text);
  if (auto file = client::read_reopen(text)) {
    auto again = client::read_reopen(client::write_reopen(*file));
    if (!again || again->written_at_ms != file->written_at_ms ||
        again->windows.size() != file->windows.size()) {
      std::abort();
    }
  }
  std::vector<std::string> words{"quorvane"};
  std::string word;
  for (char c : text) {
    if (c == '\0') {
      words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  words.push_back(word);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  roles::Decision decision = roles::decide(roles::Args(argv.data(), argv.size()));
  if (decision.role != roles::Role::boot_register &&
      decision.role != roles::Role::firewall_helper && decision.status != 0) {
    std::abort();
  }
  return 0;
}
