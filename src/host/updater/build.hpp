// The build number: the build's UTC date and time as yyyymmddhhmmss, stamped
// in when the build is configured. Two builds of one version differ in it,
// which is how an update can offer a rebuilt version.
#pragma once

#include <cstdint>
#include <string_view>

namespace updater {

// This build's stamp text, as compiled in.
extern const std::string_view kBuildStamp;

// A stamp read as a number: white space around it ignored, then one or more
// ASCII digits within 64 bits; 0 for anything else.
std::uint64_t read_build(std::string_view stamp);

// read_build of this build's stamp.
std::uint64_t current_build();

}  // namespace updater
