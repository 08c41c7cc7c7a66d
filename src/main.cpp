// The one executable: reads the command line and becomes exactly one role.
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::printf("quorvane %s\n", QUORVANE_VERSION);
      return 0;
    }
  }
  std::fprintf(stderr, "quorvane: no role for these arguments yet\n");
  return 2;
}
