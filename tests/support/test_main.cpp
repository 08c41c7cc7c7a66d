// The entry of every module's test executable. It starts as the product's
// own entry does where the process's way out is concerned: a test leaves
// with worker threads of the code under test still winding down (a push
// worker releasing its crypto state), and OpenSSL must not free its tables
// under them on the way out.
#include <gtest/gtest.h>

#include "shared/security/crypto_lifetime.hpp"

int main(int argc, char** argv) {
  security::keep_crypto_through_exit();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
