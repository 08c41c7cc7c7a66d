// Copying what one open file holds into another: the kernel copies between
// the two when it can, else the bytes go through a buffer here.
#pragma once

namespace platform::posix {

// Copies from `in`'s offset to its end into `out` at `out`'s offset. 0 when
// done, else the errno of the step that failed.
int copy_content(int in, int out);

}  // namespace platform::posix
