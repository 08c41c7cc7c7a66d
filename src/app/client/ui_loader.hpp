// Loading the window layer: the shared object "quorvane-gtk.so" installed
// beside the executable, which alone links GTK and WebKitGTK. Only the
// application's role calls this, so no other role maps those libraries.
#pragma once

#include <filesystem>
#include <memory>

#include "app/client/ui.hpp"
#include "shared/base/result.hpp"

namespace client {

inline constexpr const char* ui_module_name = "quorvane-gtk.so";

// The module beside `executable`.
std::filesystem::path ui_module_beside(const std::filesystem::path& executable);

// Loads the module (kept loaded for the life of the process) and creates
// its window layer. Error: "Quorvane's window module could not be loaded
// from <path>: <reason>".
base::Result<std::unique_ptr<Ui>> load_ui(const std::filesystem::path& module,
                                          const UiOptions& options);

}  // namespace client
