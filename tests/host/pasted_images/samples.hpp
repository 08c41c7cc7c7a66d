// Sample pictures made on the spot with each format's own library, so the
// decoder is judged by a writer other than itself.
#pragma once

// jpeglib.h uses size_t and FILE without including what declares them.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <gif_lib.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace paste_test {

// A tiny GIF written out byte by byte: 2x1, four colours (red, blue, black,
// white), index 1 transparent; its pixels are index 0 then index 1.
inline const std::string tiny_gif(
    "GIF89a"
    "\x02\x00\x01\x00\x91\x00\x00"                      // 2x1 canvas, 4-colour table
    "\xff\x00\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff"  // red, blue, black, white
    "\x21\xf9\x04\x01\x00\x00\x01\x00"                  // control block: index 1 clear
    "\x2c\x00\x00\x00\x00\x02\x00\x01\x00\x00"          // the frame: 2x1 at 0,0
    "\x02\x02\x44\x0a\x00"                              // codes: clear, 0, 1, end
    "\x3b",
    49);

// A GIF of two frames written by giflib: a frame of `rows` rows, one pixel
// wide, at column 1 and row 1 of a 3 x (rows + 2) canvas, with a colour
// table of its own (row y has colour y: y*10, 255-y*10, y); then a second
// frame that paints the whole canvas with the first global colour (9, 9, 9).
inline std::string two_frame_gif(int rows, bool interlaced) {
  std::string bytes;
  auto write = [](GifFileType* gif, const GifByteType* data, int size) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), size);
    return size;
  };
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, write, &error);
  EGifSetGifVersion(gif, true);
  const GifColorType global[2] = {{9, 9, 9}, {0, 0, 0}};
  ColorMapObject* global_map = GifMakeMapObject(2, global);
  EGifPutScreenDesc(gif, 3, rows + 2, 8, 0, global_map);
  std::vector<GifColorType> own(16);
  for (int y = 0; y < 16; ++y) {
    own[y] = {static_cast<GifByteType>(y * 10), static_cast<GifByteType>(255 - y * 10),
              static_cast<GifByteType>(y)};
  }
  ColorMapObject* own_map = GifMakeMapObject(16, own.data());
  EGifPutImageDesc(gif, 1, 1, 1, rows, interlaced, own_map);
  std::vector<int> order;
  if (interlaced) {
    for (const auto& [first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
      for (int y = first; y < rows; y += step) order.push_back(y);
    }
  } else {
    for (int y = 0; y < rows; ++y) order.push_back(y);
  }
  for (int y : order) {
    GifPixelType pixel = static_cast<GifPixelType>(y);
    EGifPutLine(gif, &pixel, 1);
  }
  // The second frame repeats the global colours as its own: the writer
  // loses a frame's own table when the next frame has none.
  EGifPutImageDesc(gif, 0, 0, 3, rows + 2, false, global_map);
  std::vector<GifPixelType> line(3, 0);
  for (int y = 0; y < rows + 2; ++y) EGifPutLine(gif, line.data(), 3);
  EGifCloseFile(gif, &error);
  GifFreeMapObject(global_map);
  GifFreeMapObject(own_map);
  return bytes;
}

// A width x height JPEG of one colour.
inline std::string jpeg(int width, int height, unsigned char r, unsigned char g, unsigned char b) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::string row;
  for (int x = 0; x < width; ++x)
    row += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
  while (info.next_scanline < info.image_height) {
    JSAMPROW line = reinterpret_cast<JSAMPROW>(row.data());
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<char*>(out), size);
  std::free(out);
  return bytes;
}

// A lossless WebP of the RGBA pixels.
inline std::string webp(const std::string& rgba, int width, int height) {
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(
      reinterpret_cast<const std::uint8_t*>(rgba.data()), width, height, width * 4, &out);
  std::string bytes(reinterpret_cast<char*>(out), size);
  WebPFree(out);
  return bytes;
}

// An uncompressed RGBA TIFF of the pixels, written through a file.
inline std::string tiff(const std::string& rgba, int width, int height,
                        const std::filesystem::path& scratch) {
  TIFF* out = TIFFOpen(scratch.c_str(), "w");
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height);
  for (int y = 0; y < height; ++y) {
    std::string row = rgba.substr(static_cast<std::size_t>(y) * width * 4, width * 4);
    TIFFWriteScanline(out, row.data(), static_cast<std::uint32_t>(y), 0);
  }
  TIFFClose(out);
  std::ifstream in(scratch, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace paste_test
