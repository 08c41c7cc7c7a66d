// The desktop application's role in the one executable: records the
// executable's path, loads the window layer and runs the application with
// the real host start, owner check and background state.
#pragma once

namespace client {

// The process's exit status.
int run_desktop(int argc, char** argv);

}  // namespace client
