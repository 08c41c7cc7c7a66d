// The HTTP transport on libcurl: one easy handle per call, nothing shared
// between calls but curl's process-wide set-up, done once.
#include "host/network/http_post.hpp"

#include <curl/curl.h>

#include <memory>
#include <string_view>

#include "host/network/curl_handle.hpp"

namespace network {
namespace {

// What the callbacks learn during the transfer.
struct PostTransfer {
  CURL* easy = nullptr;
  bool head_done = false;  // a final (non-1xx) status and its headers arrived
  bool too_large = false;
  std::string body;
};

// Called once per header line. The blank line ends a head; an interim 1xx
// head (100 Continue) is followed by the real one.
std::size_t on_post_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<PostTransfer*>(user);
  std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) transfer->head_done = true;
  }
  return size * count;
}

std::size_t on_post_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<PostTransfer*>(user);
  std::size_t n = size * count;
  if (n > kMaxReplyBody - transfer->body.size()) {
    transfer->too_large = true;
    return 0;  // anything but n makes curl stop with CURLE_WRITE_ERROR
  }
  transfer->body.append(data, n);
  return n;
}

std::string transport_error(CURLcode code, const char* detail) {
  return detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
}

}  // namespace

base::Result<HttpReply> post(const HttpPost& request) {
  if (CURLcode code = curl::global_init(); code != CURLE_OK) {
    return base::fail(std::string("could not start HTTP: ") + curl_easy_strerror(code));
  }
  for (const std::string& header : request.headers) {
    if (curl::holds_control_character(header)) {
      return base::fail("a request header holds a control character");
    }
  }
  // Everything the handle points at is declared before it, so it outlives
  // the handle.
  PostTransfer transfer;
  char detail[CURL_ERROR_SIZE] = {};
  curl::HeaderList headers;
  auto append = [&headers](const char* line) {
    curl_slist* grown = curl_slist_append(headers.get(), line);
    if (grown == nullptr) return false;
    (void)headers.release();
    headers.reset(grown);
    return true;
  };
  // "Expect:" with no value keeps curl from asking for 100 Continue on a
  // large body and waiting for it.
  if (!append("Expect:")) return base::fail("could not build the request headers");
  for (const std::string& header : request.headers) {
    if (!append(header.c_str())) return base::fail("could not build the request headers");
  }

  curl::Easy easy = curl::open(request.url.c_str(), request.timeout, detail);
  if (!easy) return base::fail("could not start an HTTP client");
  CURL* h = easy.get();
  transfer.easy = h;
  if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_post_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_post_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  CURLcode code = curl_easy_perform(h);
  if (!transfer.head_done) {
    // Without a final head there is no reply, whatever curl reports.
    return base::fail(code != CURLE_OK ? transport_error(code, detail)
                                       : std::string("no reply came"));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  HttpReply reply;
  reply.status = static_cast<std::uint16_t>(status);  // curl reads three digits
  reply.body_complete = code == CURLE_OK && !transfer.too_large;
  if (reply.body_complete) reply.body = std::move(transfer.body);
  return reply;
}

}  // namespace network
