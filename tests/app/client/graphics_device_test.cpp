// Whether the web processes get a graphics processor: a render node this
// process can open, unless the graphics library is told to use software.
#include "app/client/graphics_device.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

// Builds a small device folder for each row of a table, asks graphics_device_available about it
// and compares the answer with the row. The rows vary the card files, the kind of render node and
// the software setting separately, so a failure points at the one that decided.
enum class Node { none, file, folder };

struct Case {
  const char* what;
  std::vector<std::string> cards;  // other device files beside the node
  Node render_node;
  std::optional<std::string> always_software;
  bool available;
};

TEST(GraphicsDevice, ARenderNodeThisProcessCanOpenUnlessSoftwareIsAsked) {
  const Case cases[] = {
      {"no devices at all", {}, Node::none, std::nullopt, false},
      {"a display card without a render node", {"card0"}, Node::none, std::nullopt, false},
      {"a render node", {"card0"}, Node::file, std::nullopt, true},
      {"a render node that cannot be opened", {}, Node::folder, std::nullopt, false},
      {"software asked with 1", {}, Node::file, "1", false},
      {"software asked with true", {}, Node::file, "true", false},
      {"software declined with 0", {}, Node::file, "0", true},
      {"an empty value", {}, Node::file, "", true},
      {"a value the library does not read as yes", {}, Node::file, "sometimes", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each row, so no node from an earlier row can make a later one pass.
    test_support::TempDir dri("graphics-device");
    for (const auto& card : c.cards) std::ofstream(dri / card).put('\0');
    if (c.render_node == Node::file) std::ofstream(dri / "renderD128").put('\0');
    // Opening a folder for writing fails for every user, whereas a file stripped of its
    // permissions could still be opened by root.
    if (c.render_node == Node::folder) std::filesystem::create_directory(dri / "renderD128");
    // Null stands for a setting that is absent, which is a different input from the empty string
    // in the last rows.
    EXPECT_EQ(client::graphics_device_available(
                  dri.path(), c.always_software ? c.always_software->c_str() : nullptr),
              c.available);
  }
}

TEST(GraphicsDevice, AMissingDeviceFolderIsNoDevice) {
  test_support::TempDir root("graphics-device");
  EXPECT_FALSE(client::graphics_device_available(root / "dri", nullptr));
}

}  // namespace
