/*
 * Initialises OpenSSL without registering its clean-up to run at exit.
 */
#include "shared/security/crypto_lifetime.hpp"

#include <openssl/crypto.h>

namespace security {

void keep_crypto_through_exit() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace security
