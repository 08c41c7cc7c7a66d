// How long OpenSSL's own tables live in this process.
#pragma once

namespace security {

// OpenSSL frees its tables in an exit handler of its own. A host leaves with
// pool threads still at work (the digest of its executable, an account
// round), and one that calls into OpenSSL after that handler has run
// crashes the process on its way out. Called first thing in `main`, before
// any other OpenSSL call, this keeps the tables until the process is gone.
void keep_crypto_through_exit();

}  // namespace security
