// The keeper as the executable runs it for --terminal-keeper, for the tests
// that drive a real keeper process.
#include "keeper/keeper.hpp"

int main() {
  keeper::run_terminal_keeper();
  return 0;
}
