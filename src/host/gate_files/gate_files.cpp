// The writers of the gate's state files (see gate_files.hpp).
#include "host/gate_files/gate_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "host/dev_build/dev_build.hpp"
#include "host/gate_files/state_dir.hpp"
#include "shared/store/desktop_store.hpp"
#include "shared/store/durable.hpp"

namespace gate_files {

namespace fs = std::filesystem;

namespace {

// Whatever holds the temporary name goes first: a leftover of an earlier
// run, or a link planted there, which the write must not reach through
// (a hard link would otherwise have its target truncated). The write then
// creates the file without following a symbolic link, and the rename
// replaces a link at the target itself, never what it points to.
base::Result<void> replace_through_fresh_temporary(const fs::path& path, std::string_view bytes) {
  ::unlink(store::durable::temporary_path(path).c_str());
  return store::durable::write(path, bytes);
}

void print_to_stderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

GateFileIo GateFileIo::system() {
  return GateFileIo{
      .replace = replace_through_fresh_temporary,
      .pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      .report = print_to_stderr,
  };
}

GateFiles::GateFiles(GateFileIo io) : io_(std::move(io)) {}

GateFileCopy GateFiles::authorized_keys(const store::DesktopStore& store) {
  return copy(authorized_keys_name, store.authorized_keys());
}

GateFileCopy GateFiles::copy(std::string_view name, std::string contents) {
  return GateFileCopy{std::string(name), std::move(contents), next_number_.fetch_add(1)};
}

GateFiles::WrittenMark& GateFiles::mark_of(const fs::path& target) {
  auto marks = marks_.lock();
  auto& mark = (*marks)[target.string()];
  if (!mark) mark = std::make_unique<WrittenMark>("gate file");
  return *mark;
}

void GateFiles::write(const GateFileCopy& copy) {
  // A directory that cannot be found or made is the gate launch's to report.
  auto dir = gate_dir();
  if (!dir || !make_private_folders(*dir)) return;
  const fs::path target = *dir / copy.name;

  auto written = mark_of(target).lock();
  if (*written > copy.number) return;
  for (int attempt = 1;; ++attempt) {
    auto replaced = io_.replace(target, copy.contents);
    if (replaced) {
      *written = copy.number;
      return;
    }
    if (attempt == write_attempts) {
      io_.report(std::string(dev_build::product_name()) + " could not update the gate's " +
                 copy.name + ": " + replaced.error() + "\n");
      return;
    }
    io_.pause(attempt_pause);
  }
}

void GateFiles::write_gate_file(std::string_view name, std::string_view contents) {
  write(copy(name, std::string(contents)));
}

}  // namespace gate_files
