// Whether the web processes can draw on a graphics processor. Without one,
// the graphics library emulates it on the processor: the engine's
// compositing and the terminal's WebGL renderer then cost each process about
// a hundred megabytes of emulated textures and compiled shaders, and draw
// slower than plain software painting does. The window layer asks once, as
// it starts, and without a device composites in software and leaves WebGL
// off (the terminal then draws with its DOM renderer).
//
// Header-only: the window module includes it and links no part of the
// application's logic. Any thread.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace client {

// Whether `dri` holds a render node this process may open (the device a web
// process draws on), unless `always_software` (LIBGL_ALWAYS_SOFTWARE's value,
// null when unset) asks the graphics library for software anyway. A node it
// may not open is no device to it: the library falls back to software.
inline bool graphics_device_available(const std::filesystem::path& dri,
                                      const char* always_software) {
  if (always_software != nullptr) {
    // The graphics library's own reading of the variable: other values
    // leave its default, the device.
    const std::string_view value = always_software;
    if (value == "1" || value == "true" || value == "yes" || value == "y") return false;
  }
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->path().filename().string().starts_with("renderD")) continue;
    const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    ::close(fd);
    return true;
  }
  return false;
}

}  // namespace client
