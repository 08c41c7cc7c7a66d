// Pasted images: the body, bounded and read whole, handed to the core to
// decode and put on the clipboard.
#include <cstdio>
#include <string>

#include "host/files_server/range.hpp"
#include "host/files_server/routes.hpp"

namespace files_server {

// Holds a pasted image's body in memory whole, passes it to the core and turns the outcome into a
// status. The declared length is settled before any copying: absent or unreadable gives 411, zero
// 400, above `paste_limit` 413. A failed read returns its error unanswered, so the caller resets
// the connection.
base::Result<void> paste_image(Exchange& exchange) {
  Connection& connection = exchange.connection;
  const std::string* length_header = exchange.request.header("content-length");
  const auto length = length_header ? parse_unsigned(*length_header) : std::nullopt;
  if (!length) return answer(connection, 411, "Length Required");
  if (*length == 0) return answer(connection, 400, "Bad Request");
  if (*length > paste_limit) return answer(connection, 413, "Payload Too Large");

  std::string image;
  // Reserved only after the bound check, so a claimed length cannot ask for more than
  // `paste_limit` bytes.
  image.reserve(static_cast<std::size_t>(*length));
  auto read = copy_body(connection, *length, [&image](std::string_view piece) {
    image.append(piece);
    return base::Result<void>{};
  });
  if (!read) return read;

  const PasteOutcome outcome = exchange.images.to_clipboard(std::move(image));
  switch (outcome.kind) {
    case PasteOutcome::Kind::done:
      return answer(connection, 200, "OK");
    case PasteOutcome::Kind::not_an_image:
      return answer(connection, 400, "Bad Request");
    case PasteOutcome::Kind::failed:
      // The one kind that goes on to the log; the client sees just the status.
      break;
  }
  std::fprintf(stderr, "Quorvane could not put a pasted image on the clipboard: %s\n",
               outcome.error.c_str());
  std::fflush(stderr);
  return answer(connection, 500, "Internal Server Error");
}

}  // namespace files_server
