/*
 * Turns the bytes of an image file into a Picture of packed 8-bit RGBA rows. The leading bytes
 * pick the format, and decode passes the whole body to that format's library. Each decoder learns
 * the size first and checks it against the pixel limit before allocating the pixels, so a small
 * body that declares a huge picture costs little. GIF and TIFF read through callbacks over a
 * cursor in the caller's bytes, and JPEG errors leave the library by longjmp. Library failures are
 * turned into error values here.
 */
#include "host/pasted_images/decode.hpp"

// jpeglib.h uses size_t and FILE without including what declares them.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pasted_images {
namespace {

base::Error not_an_image() {
  return base::fail("not an image this computer can read");
}
base::Error damaged(std::string_view why) {
  return base::fail("the image is damaged: " + std::string(why));
}
base::Error too_large() {
  return base::fail("the image is larger than 64 megapixels");
}

// Each side is checked before the product, so the multiplication stays at or below 2^52 and cannot
// overflow 64 bits. 8192 by 8192 is exactly the limit and passes; 8193 by 8192 does not. A zero
// side is refused too.
bool fits(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= max_pixels && height <= max_pixels &&
         width * height <= max_pixels;
}

// substr stops at the end of the text, so a body shorter than the magic compares unequal and is
// not read past its end.
bool starts(std::string_view bytes, std::string_view magic) {
  return bytes.substr(0, magic.size()) == magic;
}

// --- PNG ---------------------------------------------------------------

base::Result<Picture> decode_png(std::string_view bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  // libpng checks this field before it uses the struct, and expects the other fields zeroed.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return damaged(image.message);
  }
  if (!fits(image.width, image.height)) {
    // A begun read holds libpng state that only finishing or freeing releases, so leaving early
    // has to free it.
    png_image_free(&image);
    return too_large();
  }
  // Asks libpng to convert palette, grey or 16-bit pictures to 8-bit RGBA. It must be set before
  // PNG_IMAGE_SIZE, which works out the buffer from the format.
  image.format = PNG_FORMAT_RGBA;
  Picture picture{image.width, image.height, {}};
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without padding, as Picture requires.
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return damaged(why);
  }
  return picture;
}

// --- JPEG --------------------------------------------------------------

struct JpegError {
  // Must stay the first member: libjpeg hands back a pointer to the manager alone, and jpeg_fail
  // casts it to the whole JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The message is formatted before the jump,
// because run_jpeg destroys the decompressor on arrival.
void jpeg_fail(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

// Replaces the default that prints to standard error. Warnings do not stop the decoding; only
// errors go through jpeg_fail.
void jpeg_quiet(j_common_ptr, int) {}

// Everything that must outlive a longjmp lives outside this frame: the
// picture is the caller's, and the decoder holds no C++ object.
bool run_jpeg(std::string_view bytes, Picture& picture, JpegError& error, bool& oversize) {
  jpeg_decompress_struct info;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  error.manager.emit_message = jpeg_quiet;
  // Returns 0 when set and 1 when jpeg_fail jumps back here. It has to come before the first
  // libjpeg call that can fail, which includes creating the decompressor.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (!fits(info.image_width, info.image_height)) {
    // Tells the caller that this false is a refusal by size, for which libjpeg has left no
    // message.
    oversize = true;
    jpeg_destroy_decompress(&info);
    return false;
  }
  // Has to sit between reading the header, which sets the default output colours, and starting the
  // decompression, which fixes them. The fourth byte is filled as opaque alpha.
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  picture.width = info.output_width;
  picture.height = info.output_height;
  const std::size_t row = static_cast<std::size_t>(picture.width) * 4;
  picture.rgba.resize(row * picture.height);
  while (info.output_scanline < info.output_height) {
    // Each row is decoded straight into its place. output_scanline is the next row to come and is
    // advanced by the library, which is what ends the loop.
    JSAMPROW line = reinterpret_cast<JSAMPROW>(picture.rgba.data() + row * info.output_scanline);
    jpeg_read_scanlines(&info, &line, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

base::Result<Picture> decode_jpeg(std::string_view bytes) {
  Picture picture;
  JpegError error{};
  bool oversize = false;
  if (!run_jpeg(bytes, picture, error, oversize)) {
    if (oversize) return too_large();
    return damaged(error.message);
  }
  return picture;
}

// --- WebP --------------------------------------------------------------

base::Result<Picture> decode_webp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  int width = 0;
  int height = 0;
  // Reads only the header, so the size is known before any pixel memory is taken.
  if (!WebPGetInfo(data, bytes.size(), &width, &height)) return damaged("not a WebP picture");
  if (!fits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
    return too_large();
  }
  Picture picture{static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), {}};
  picture.rgba.resize(picture.width * picture.height * 4);
  // Cannot overflow an int: fits has kept the width to 2^26, so the stride is at most 2^28.
  const int stride = width * 4;
  if (!WebPDecodeRGBAInto(data, bytes.size(), reinterpret_cast<std::uint8_t*>(picture.rgba.data()),
                          picture.rgba.size(), stride)) {
    return damaged("the WebP data does not decode");
  }
  return picture;
}

// --- GIF ---------------------------------------------------------------

struct GifSource {
  // A view of the caller's bytes, which must outlive the decoder reading through it.
  std::string_view bytes;
  std::size_t at = 0;
};

// Gives out what is left when less than the requested size remains. The short count is how the
// library notices the end of the data. The cursor advances only by what was copied, so the
// subtraction cannot wrap.
int gif_read(GifFileType* gif, GifByteType* into, int size) {
  auto& source = *static_cast<GifSource*>(gif->UserData);
  if (size <= 0) return 0;
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(size), source.bytes.size() - source.at);
  std::memcpy(into, source.bytes.data() + source.at, n);
  source.at += n;
  return static_cast<int>(n);
}

// Lets the unique_ptr close the decoder on each early return of decode_gif.
struct GifCloser {
  void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};

base::Error gif_damaged(int code) {
  // The library speaks of files; a body cut short is the likely cause here.
  if (code == D_GIF_ERR_READ_FAILED || code == D_GIF_ERR_EOF_TOO_SOON) {
    return damaged("the GIF data ends too soon");
  }
  const char* why = GifErrorString(code);
  return damaged(why != nullptr ? why : "the GIF data does not decode");
}

// The first frame only: an animation's later frames are never read, so a
// small body cannot make the decoder unpack thousands of frames. The frame
// is painted at its place on the GIF's canvas, which grows to hold it;
// the rest of the canvas and the frame's transparent colour are clear.
base::Result<Picture> decode_gif(std::string_view bytes) {
  GifSource source{bytes, 0};
  int code = D_GIF_SUCCEEDED;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, gif_read, &code));
  if (!gif) return gif_damaged(code);
  // This value is -1, which no pixel index equals, so without a control block nothing is treated
  // as transparent.
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return gif_damaged(gif->Error);
    if (record == TERMINATE_RECORD_TYPE) return damaged("the GIF holds no picture");
    if (record == EXTENSION_RECORD_TYPE) {
      int kind = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &kind, &block) == GIF_ERROR) return gif_damaged(gif->Error);
      // Only the last control block before the frame applies to it.
      GraphicsControlBlock control;
      // The first byte of the block is its length and the data follows it. A later control block
      // overwrites the colour of an earlier one, even when it names none.
      if (kind == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
          DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
        transparent = control.TransparentColor;
      }
      // An extension's remaining sub-blocks must be read to their end, marked by a null block,
      // before the next record type can be read.
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return gif_damaged(gif->Error);
      }
      continue;
    }
    if (record == IMAGE_DESC_RECORD_TYPE) break;
  }
  if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return gif_damaged(gif->Error);
  const GifImageDesc& frame = gif->Image;
  const std::uint64_t left = static_cast<std::uint64_t>(std::max(frame.Left, 0));
  const std::uint64_t top = static_cast<std::uint64_t>(std::max(frame.Top, 0));
  const std::uint64_t frame_width = static_cast<std::uint64_t>(std::max(frame.Width, 0));
  const std::uint64_t frame_height = static_cast<std::uint64_t>(std::max(frame.Height, 0));
  // A frame may reach past the declared screen. With a screen 10 wide and a frame 6 wide at left
  // 8, the canvas becomes 14 wide.
  const std::uint64_t width =
      std::max(static_cast<std::uint64_t>(std::max(gif->SWidth, 0)), left + frame_width);
  const std::uint64_t height =
      std::max(static_cast<std::uint64_t>(std::max(gif->SHeight, 0)), top + frame_height);
  // Checked before fits, which also refuses a zero side and would have it reported as too large.
  if (frame_width == 0 || frame_height == 0) return damaged("the GIF's picture has no size");
  if (!fits(width, height)) return too_large();
  // The frame's own colour table wins over the one shared by the whole GIF.
  const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (colours == nullptr || colours->Colors == nullptr) {
    return damaged("the GIF has no colour table");
  }

  // Zero bytes are fully transparent pixels, so whatever the frame does not paint stays clear.
  Picture picture{width, height, std::string(width * height * 4, '\0')};
  std::vector<GifPixelType> line(frame_width);
  // Interlaced rows arrive in four passes: every 8th from 0, every 8th from
  // 4, every 4th from 2, every 2nd from 1.
  struct Pass {
    std::uint64_t first, step;
  };
  // For a frame 10 rows high the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9, so each row
  // is filled once.
  const Pass passes[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  const std::size_t pass_count = frame.Interlace ? 4 : 1;
  const Pass straight{0, 1};
  for (std::size_t p = 0; p < pass_count; ++p) {
    const Pass& pass = frame.Interlace ? passes[p] : straight;
    for (std::uint64_t y = pass.first; y < frame_height; y += pass.step) {
      if (DGifGetLine(gif.get(), line.data(), static_cast<int>(frame_width)) == GIF_ERROR) {
        return gif_damaged(gif->Error);
      }
      // The frame's offset is added on the canvas. With a canvas 10 wide, left 2, top 3 and y 1,
      // the row starts at (4 * 10 + 2) * 4 = byte 168.
      char* row = picture.rgba.data() + ((top + y) * width + left) * 4;
      for (std::uint64_t x = 0; x < frame_width; ++x) {
        const int index = line[x];
        // An index past the table is drawn clear, as a transparent one is.
        if (index == transparent || index >= colours->ColorCount) continue;
        const GifColorType& colour = colours->Colors[index];
        row[x * 4 + 0] = static_cast<char>(colour.Red);
        row[x * 4 + 1] = static_cast<char>(colour.Green);
        row[x * 4 + 2] = static_cast<char>(colour.Blue);
        row[x * 4 + 3] = static_cast<char>(255);
      }
    }
  }
  return picture;
}

// --- TIFF --------------------------------------------------------------

struct TiffSource {
  std::string_view bytes;
  toff_t at = 0;
};

tsize_t tiff_read(thandle_t handle, tdata_t into, tsize_t size) {
  auto& source = *static_cast<TiffSource*>(handle);
  // The cursor may stand past the end after a seek, so this test must come before the subtraction
  // below, which would wrap.
  if (size <= 0 || source.at >= source.bytes.size()) return 0;
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(size), source.bytes.size() - source.at);
  std::memcpy(into, source.bytes.data() + source.at, n);
  source.at += n;
  return static_cast<tsize_t>(n);
}
// The source is read-only, so a write reports failure.
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) {
  return -1;
}
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto& source = *static_cast<TiffSource*>(handle);
  toff_t base = 0;
  // A backward seek arrives as a wrapped unsigned offset, and the addition wraps back to the right
  // place. SEEK_SET keeps the base at 0.
  if (whence == SEEK_CUR) base = source.at;
  if (whence == SEEK_END) base = source.bytes.size();
  // Offsets are unsigned here; one past the end reads nothing.
  source.at = base + offset;
  return source.at;
}
int tiff_close(thandle_t) {
  // Nothing to release: the bytes belong to the caller and the source to decode_tiff.
  return 0;
}
toff_t tiff_size(thandle_t handle) {
  return static_cast<TiffSource*>(handle)->bytes.size();
}
int tiff_map(thandle_t, tdata_t*, toff_t*) {
  // Zero says that the data cannot be mapped, so libtiff fetches it through tiff_read.
  return 0;
}
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

struct TiffDeleter {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

base::Result<Picture> decode_tiff(std::string_view bytes) {
  // libtiff talks to standard error by default; its words come back here
  // as the error instead.
  static std::once_flag quiet;
  // The handlers are global to the process, so they are set once, however many threads decode at
  // the same time.
  std::call_once(quiet, [] {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
  });
  // Declared before the TIFF handle so that it is destroyed after it; closing may still call back
  // into the source.
  TiffSource source{bytes, 0};
  std::unique_ptr<TIFF, TiffDeleter> tiff(TIFFClientOpen("pasted", "rm", &source, tiff_read,
                                                         tiff_write, tiff_seek, tiff_close,
                                                         tiff_size, tiff_map, tiff_unmap));
  if (!tiff) return damaged("not a TIFF picture");
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height)) {
    return damaged("the TIFF picture has no size");
  }
  if (!fits(width, height)) return too_large();
  // One 32-bit word per pixel, so this buffer and the picture's are each as large as 256 MiB at
  // the limit.
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
  char message[1024] = "";
  // Asks whether libtiff can convert this kind of TIFF to RGBA at all, and fills in the reason
  // when it cannot.
  if (!TIFFRGBAImageOK(tiff.get(), message)) return damaged(message);
  if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT,
                                 0)) {
    return damaged("the TIFF data does not decode");
  }
  Picture picture{width, height, {}};
  picture.rgba.resize(raster.size() * 4);
  // libtiff hands out colours multiplied by alpha; the clipboard's PNG
  // holds them straight.
  auto straight = [](std::uint32_t colour, std::uint32_t alpha) {
    // With alpha 255 the colour is already straight, and with alpha 0 the division is impossible.
    if (alpha == 0 || alpha == 255) return static_cast<char>(colour);
    // Divides with rounding: colour 64 at alpha 128 gives (16320 + 64) / 128 = 128. The cap holds
    // a colour above its alpha to 255, as 100 at alpha 50 would give 510.
    return static_cast<char>(std::min<std::uint32_t>(255, (colour * 255 + alpha / 2) / alpha));
  };
  for (std::size_t i = 0; i < raster.size(); ++i) {
    const std::uint32_t pixel = raster[i];
    const std::uint32_t alpha = TIFFGetA(pixel);
    picture.rgba[i * 4 + 0] = straight(TIFFGetR(pixel), alpha);
    picture.rgba[i * 4 + 1] = straight(TIFFGetG(pixel), alpha);
    picture.rgba[i * 4 + 2] = straight(TIFFGetB(pixel), alpha);
    picture.rgba[i * 4 + 3] = static_cast<char>(alpha);
  }
  return picture;
}

}  // namespace

std::optional<Format> recognise(std::string_view bytes) {
  if (starts(bytes, "\x89PNG\r\n\x1a\n")) return Format::png;
  if (starts(bytes, "\xff\xd8\xff")) return Format::jpeg;
  if (starts(bytes, "GIF87a") || starts(bytes, "GIF89a")) return Format::gif;
  // The four bytes after RIFF hold a length, so the kind of content is read from byte 8 and needs
  // 12 bytes in all.
  if (starts(bytes, "RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") {
    return Format::webp;
  }
  // The length is given because these marks contain a NUL, at which a plain literal would end.
  // They are the little-endian and big-endian forms.
  if (starts(bytes, std::string_view("II*\0", 4)) || starts(bytes, std::string_view("MM\0*", 4))) {
    return Format::tiff;
  }
  return std::nullopt;
}

base::Result<Picture> decode(std::string_view bytes) {
  const auto format = recognise(bytes);
  if (!format) return not_an_image();
  switch (*format) {
    case Format::png:
      return decode_png(bytes);
    case Format::jpeg:
      return decode_jpeg(bytes);
    case Format::gif:
      return decode_gif(bytes);
    case Format::webp:
      return decode_webp(bytes);
    case Format::tiff:
      break;
  }
  return decode_tiff(bytes);
}

}  // namespace pasted_images
