// A folder compiled into the program: each file's path below the folder, its
// content type and its bytes compressed with zlib. The generator
// (cmake/embed.cmake) writes one table per folder; the page's scheme handler
// looks paths up here and inflates the bytes when it serves them, so nothing
// is read from disk at run time.
#pragma once

#include <cstddef>
#include <string_view>

namespace assets {

struct Asset {
  std::string_view path;  // "index.html", "assets/app.js" (no leading slash)
  std::string_view type;  // "text/html; charset=utf-8"
  const unsigned char* data;
  std::size_t size;      // compressed
  std::size_t raw_size;  // inflated
};

struct Table {
  const Asset* assets;
  std::size_t count;

  const Asset* find(std::string_view path) const {
    for (std::size_t i = 0; i < count; ++i) {
      if (assets[i].path == path) return &assets[i];
    }
    return nullptr;
  }
};

}  // namespace assets
