#include "cli/output.hpp"

#include <string>

#include "platform/posix/write_all.hpp"
#include "shared/codec/codec.hpp"

namespace cli {
namespace {

// From this size a text goes to the descriptor in one write, after what the
// stream's buffer holds. Through stdio it would leave in three: a fill of
// the buffer (1 KiB on a terminal), the whole buffers after it, then the
// rest; an attached session's output is mostly such texts.
constexpr std::size_t direct_bytes = 4096;

void put(std::FILE* stream, std::string_view text) {
  const int fd = text.size() >= direct_bytes ? ::fileno(stream) : -1;
  if (fd < 0) {
    (void)std::fwrite(text.data(), 1, text.size(), stream);
    (void)std::fflush(stream);
    return;
  }
  (void)std::fflush(stream);
  (void)platform::posix::write_all(fd, text);
}

}  // namespace

CliOutput::CliOutput(std::FILE* out, std::FILE* err, bool terminal)
    : out_(out), err_(err), terminal_(terminal) {
  flockfile(out_);
  flockfile(err_);
}

CliOutput::~CliOutput() {
  funlockfile(err_);
  funlockfile(out_);
}

void CliOutput::write(std::string_view text) {
  put(out_, text);
}

void CliOutput::error_line(std::string_view message) {
  std::string line = "quorvane: ";
  line += message;
  line += '\n';
  put(err_, line);
}

void CliOutput::write_error(std::string_view text) {
  put(err_, text);
}

void CliOutput::print_json(const nlohmann::json& value) {
  // nlohmann::json keeps objects in a std::map, so keys come out in byte
  // order whatever order the host sent them in.
  std::string line = codec::to_text(value);
  line += '\n';
  put(out_, line);
}

}  // namespace cli
