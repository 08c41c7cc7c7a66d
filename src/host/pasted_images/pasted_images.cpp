/*
 * Takes a pasted body through decoding, PNG encoding and the clipboard tool, stopping at the first
 * error. A decoding error is reported as not an image, and a later one as failed.
 */
#include "host/pasted_images/pasted_images.hpp"

#include "host/pasted_images/clipboard.hpp"
#include "host/pasted_images/decode.hpp"
#include "host/pasted_images/png_write.hpp"

namespace pasted_images {

base::Result<void> to_clipboard(const Picture& picture) {
  auto png = encode_png(picture);
  if (!png) return std::move(png).take_error();
  auto command = png_copy_command(Session::from_environment());
  if (!command) return std::move(command).take_error();
  return put_png(*command, *png);
}

files_server::PasteOutcome SessionClipboard::to_clipboard(std::string image) {
  using Kind = files_server::PasteOutcome::Kind;
  auto picture = decode(image);
  // The picture owns its pixels, so the encoded body is no longer needed.
  image = {};
  if (!picture) return {Kind::not_an_image, picture.error()};
  auto put = pasted_images::to_clipboard(*picture);
  if (!put) return {Kind::failed, put.error()};
  return {Kind::done, {}};
}

}  // namespace pasted_images
