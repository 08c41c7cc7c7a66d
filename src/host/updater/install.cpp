// The install's steps in order. The new app is unpacked beside the running
// one (in the staging folder in the same folder, so the swap is a rename on
// one file system) and checked before anything running is touched.
#include "host/updater/install.hpp"

#include <system_error>

#include "host/updater/install_tree.hpp"
#include "host/updater/new_app_check.hpp"
#include "host/updater/unpack.hpp"

namespace updater {

namespace fs = std::filesystem;

namespace {

// Steps with the staging folder in place: download to the swap.
base::Result<void, CheckError> stage_and_swap(const InstallPlan& plan, const fs::path& staging,
                                              const fs::path& running, bool tree) {
  const fs::path archive = staging / "update.zip";
  const fs::path files = staging / "files";

  DownloadRequest request;
  request.url = plan.manifest.url;
  request.file = archive;
  request.max_bytes = plan.max_archive;
  request.timeout = plan.download_timeout;
  request.ca_file = plan.ca_file;
  auto digest = download(request);
  if (!digest) return std::move(digest).take_error();
  if (*digest != plan.manifest.sha256) {
    return CheckError{"the downloaded archive does not match the signed digest.", {}};
  }

  std::error_code error;
  fs::create_directory(files, error);
  if (error) return CheckError{"the update archive could not be unpacked", error.message()};
  if (auto unpacked = unpack(archive, files); !unpacked) {
    return CheckError{"the update archive could not be unpacked", unpacked.error()};
  }

  auto app = install_tree::only_app(files);
  if (!app) return CheckError{app.error(), {}};
  const fs::path new_exe = *app / install_tree::kExecutableName;
  if (!fs::is_regular_file(fs::symlink_status(new_exe, error))) {
    return CheckError{std::string("the archive's app has no ") + install_tree::kExecutableName, {}};
  }
  if (auto checked = check_new_executable(new_exe, plan.manifest.version, plan.version_timeout);
      !checked) {
    return CheckError{"the new app does not run as the offered version", checked.error()};
  }
  return install_tree::swap(running, tree ? *app : new_exe);
}

}  // namespace

base::Result<void, CheckError> install_update(const InstallPlan& plan) {
  if (auto verified = manifest::verify(plan.manifest, plan.key_text); !verified) return verified;
  const bool tree = install_tree::in_app_bundle(plan.executable);
  const fs::path running = install_tree::running_app(plan.executable);
  const fs::path folder = running.parent_path();
  if (folder.empty() || running == folder) return CheckError{"the app has no folder", {}};

  const fs::path staging = folder / install_tree::kStagingName;
  auto held = install_tree::files_lock().lock();
  std::error_code error;
  fs::remove_all(staging, error);
  error.clear();
  fs::create_directories(staging, error);
  if (error) {
    return CheckError{"the update could not be staged in " + folder.string(), error.message()};
  }
  auto swapped = stage_and_swap(plan, staging, running, tree);
  fs::remove_all(staging, error);
  if (!swapped) return swapped;

  const fs::path new_exe = install_tree::executable_of(running, tree);
  if (auto started = plan.start_replacement(new_exe); !started) {
    // The new build is in place but cannot run: the old one comes back.
    fs::remove_all(running, error);
    (void)::rename(install_tree::old_of(running).c_str(), running.c_str());
    return CheckError{"the new app could not be started", started.error()};
  }
  return {};
}

}  // namespace updater
