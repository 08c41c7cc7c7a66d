// What the HTTP transports of this module share on libcurl: its process-wide
// set-up, done once whichever transport runs first, owned handles, and the
// check that keeps a header value from adding header lines of its own.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string_view>

namespace network::curl {

// curl_global_init is not safe to race, and GET and POST may start on two
// threads at once: one function-local static runs it once for both. It is
// never undone: the process keeps calling until it ends.
CURLcode global_init();

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// A fresh handle for one call to `url`, set the same for every transport:
// errors described into `error_buffer` (CURL_ERROR_SIZE bytes), only http
// and https, no signals, the whole exchange bounded by `timeout`, redirects
// not followed and TLS peers verified. Empty when curl cannot make one.
Easy open(const char* url, std::chrono::milliseconds timeout, char* error_buffer);

// libcurl sends header lines as given: a CR or LF would start a header of
// its own and a NUL would cut the line short.
bool holds_control_character(std::string_view text);

}  // namespace network::curl
