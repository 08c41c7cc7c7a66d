/*
 * Finds the window module by path, loads it and calls its factory, turning a failure at each step
 * into one error text.
 */
#include "app/client/ui_loader.hpp"

#include <dlfcn.h>

namespace client {

std::filesystem::path ui_module_beside(const std::filesystem::path& executable) {
  return executable.parent_path() / ui_module_name;
}

base::Result<std::unique_ptr<Ui>> load_ui(const std::filesystem::path& module,
                                          const UiOptions& options) {
  auto failed = [&](const char* reason) {
    return base::fail("Quorvane's window module could not be loaded from " + module.string() +
                      ": " + (reason != nullptr ? reason : "unknown error"));
  };
  // RTLD_NOW resolves the module's functions here, so a missing one becomes an error result rather
  // than a failure at a later call.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return failed(::dlerror());
  void* symbol = ::dlsym(handle, create_ui_symbol);
  if (symbol == nullptr) return failed(::dlerror());
  auto create = reinterpret_cast<CreateUi>(symbol);
  // The object's code lives in the module, so the handle must stay open.
  std::unique_ptr<Ui> ui = create(options);
  if (!ui) return failed("it could not open a display");
  return ui;
}

}  // namespace client
