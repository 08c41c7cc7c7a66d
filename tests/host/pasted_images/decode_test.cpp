// Reading pasted images: each format recognised by its first bytes and
// decoded to RGBA, damaged and oversized pictures refused with a reason,
// and the PNG written for the clipboard read back whole.
#include "host/pasted_images/decode.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "host/pasted_images/png_write.hpp"
#include "samples.hpp"
#include "support/temp_dir.hpp"

namespace {

using pasted_images::Format;
using pasted_images::Picture;

// Two pixels: opaque red, half-transparent blue.
const std::string two_pixels("\xff\x00\x00\xff\x00\x00\xff\x80", 8);

std::string png_of(const Picture& picture) {
  auto png = pasted_images::encode_png(picture);
  EXPECT_TRUE(png) << png.error();
  return png ? *png : std::string();
}

TEST(PastedImages, RecognisesFormatsByTheirFirstBytes) {
  const std::pair<std::string, std::optional<Format>> cases[] = {
      {std::string("\x89PNG\r\n\x1a\n", 8), Format::png},
      {"\xff\xd8\xff\xe0", Format::jpeg},
      {std::string("RIFF\x10\0\0\0WEBPVP8L", 16), Format::webp},
      {std::string("II*\0", 4), Format::tiff},
      {std::string("MM\0*", 4), Format::tiff},
      {"GIF89a", Format::gif},
      {"GIF87a", Format::gif},
      {"GIF8", std::nullopt},
      {std::string("RIFF\x10\0\0\0WAVE", 12), std::nullopt},
      {"\x89PN", std::nullopt},
      {"hello, world\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [bytes, format] : cases) {
    EXPECT_EQ(pasted_images::recognise(bytes), format) << bytes;
  }
}

TEST(PastedImages, DecodesEachFormatToRgba) {
  test_support::TempDir dir{"quorvane-paste"};
  const Picture wanted{2, 1, two_pixels};
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"png", png_of(wanted)},
      {"webp", paste_test::webp(two_pixels, 2, 1)},
      {"tiff", paste_test::tiff(two_pixels, 2, 1, dir.path() / "two.tiff")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = pasted_images::decode(c.bytes);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->width, 2u);
    EXPECT_EQ(picture->height, 1u);
    EXPECT_EQ(picture->rgba, two_pixels);
  }
  // JPEG is lossy and has no alpha: the colour comes back close, opaque.
  auto jpeg = pasted_images::decode(paste_test::jpeg(1, 1, 200, 40, 10));
  ASSERT_TRUE(jpeg) << jpeg.error();
  ASSERT_EQ(jpeg->rgba.size(), 4u);
  EXPECT_NEAR(static_cast<unsigned char>(jpeg->rgba[0]), 200, 4);
  EXPECT_NEAR(static_cast<unsigned char>(jpeg->rgba[1]), 40, 4);
  EXPECT_NEAR(static_cast<unsigned char>(jpeg->rgba[2]), 10, 4);
  EXPECT_EQ(static_cast<unsigned char>(jpeg->rgba[3]), 255);
}

// The tiny GIF on a canvas of another size.
std::string gif_canvas(std::uint16_t width, std::uint16_t height) {
  std::string gif = paste_test::tiny_gif;
  gif[6] = static_cast<char>(width & 0xff);
  gif[7] = static_cast<char>(width >> 8);
  gif[8] = static_cast<char>(height & 0xff);
  gif[9] = static_cast<char>(height >> 8);
  return gif;
}

// GIF has no partial transparency: one colour is clear, the rest opaque;
// the clear pixel comes back as all zeros.
TEST(PastedImages, DecodesAGifsFirstFrameWithItsTransparency) {
  auto tiny = pasted_images::decode(paste_test::tiny_gif);
  ASSERT_TRUE(tiny) << tiny.error();
  EXPECT_EQ(tiny->width, 2u);
  EXPECT_EQ(tiny->height, 1u);
  EXPECT_EQ(tiny->rgba, std::string("\xff\x00\x00\xff\x00\x00\x00\x00", 8));

  // A frame at an offset of a larger canvas, with its own colours, read
  // the same whether its rows were stored in order or interlaced; the
  // second frame, which would paint everything grey, is not shown.
  constexpr int rows = 11;
  std::string wanted(3 * (rows + 2) * 4, '\0');
  for (int y = 0; y < rows; ++y) {
    const std::size_t at = ((y + 1) * 3 + 1) * 4;
    wanted[at] = static_cast<char>(y * 10);
    wanted[at + 1] = static_cast<char>(255 - y * 10);
    wanted[at + 2] = static_cast<char>(y);
    wanted[at + 3] = static_cast<char>(255);
  }
  for (const bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "in order");
    auto picture = pasted_images::decode(paste_test::two_frame_gif(rows, interlaced));
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->width, 3u);
    EXPECT_EQ(picture->height, static_cast<std::uint64_t>(rows + 2));
    EXPECT_EQ(picture->rgba, wanted);
  }

  // A canvas smaller than its frame grows to hold it.
  auto grown = pasted_images::decode(gif_canvas(1, 1));
  ASSERT_TRUE(grown) << grown.error();
  EXPECT_EQ(grown->width, 2u);
  EXPECT_EQ(grown->rgba, tiny->rgba);
}

// A PNG whose header claims another size, with its checksum mended so only
// the size is wrong.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
  std::string png = png_of(Picture{1, 1, std::string("\0\0\0\xff", 4)});
  auto put = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(value >> (24 - 8 * i));
  };
  // Signature (8), IHDR length (4), "IHDR" (4), then width and height.
  put(16, width);
  put(20, height);
  const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  put(29, static_cast<std::uint32_t>(crc));
  return png;
}

TEST(PastedImages, RefusesWhatItCannotRead) {
  const std::string png = png_of(Picture{2, 1, two_pixels});
  const std::string jpeg = paste_test::jpeg(8, 8, 1, 2, 3);
  const std::string webp = paste_test::webp(two_pixels, 2, 1);
  struct Case {
    const char* name;
    std::string bytes;
    std::string error_start;
  };
  const Case cases[] = {
      {"text", "hello, world\n", "not an image this computer can read"},
      {"gif header cut short", "GIF89a\x01\0\x01\0", "the image is damaged: "},
      {"gif frame cut short", paste_test::tiny_gif.substr(0, 44), "the image is damaged: "},
      {"gif without a frame", paste_test::tiny_gif.substr(0, 25) + ";", "the image is damaged: "},
      {"gif too large", gif_canvas(10'000, 10'000), "the image is larger than 64 megapixels"},
      {"png cut short", png.substr(0, png.size() / 2), "the image is damaged: "},
      {"jpeg cut short", jpeg.substr(0, 20), "the image is damaged: "},
      {"webp cut short", webp.substr(0, 16), "the image is damaged: "},
      {"tiff header only", std::string("II*\0\x08\0\0\0", 8), "the image is damaged: "},
      {"png too large", png_claiming(10'000, 10'000), "the image is larger than 64 megapixels"},
      {"png one side too long", png_claiming(1u << 30, 1), "the image is "},
  };
  for (const Case& c : cases) {
    auto picture = pasted_images::decode(c.bytes);
    ASSERT_FALSE(picture) << c.name;
    EXPECT_TRUE(picture.error().starts_with(c.error_start)) << c.name << ": " << picture.error();
  }
}

TEST(PastedImages, WritesPngOnlyForWholePictures) {
  const std::pair<Picture, const char*> refused[] = {
      {Picture{2, 1, two_pixels.substr(0, 7)}, "the image's pixels are missing"},
      {Picture{0, 0, {}}, "the image's pixels are missing"},
      {Picture{1ull << 32, 1, two_pixels}, "the image is too wide or too tall"},
      {Picture{1, 1ull << 32, two_pixels}, "the image is too wide or too tall"},
  };
  for (const auto& [picture, error] : refused) {
    auto png = pasted_images::encode_png(picture);
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error(), error);
  }
  auto back = pasted_images::decode(png_of(Picture{2, 1, two_pixels}));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->rgba, two_pixels);
}

}  // namespace
