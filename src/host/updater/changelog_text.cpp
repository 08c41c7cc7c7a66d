// The changelog this build carries. Newest version first; one heading per
// version exactly as the version text reads.
#include "host/updater/changelog.hpp"

namespace updater::changelog {

const std::string_view kText = R"(# Quorvane changes

What changed in each version, newest first.

## 0.4.4
- First release: terminals that keep running when their window closes, shown on the desktop, on paired phones and from the command line.
)";

}  // namespace updater::changelog
