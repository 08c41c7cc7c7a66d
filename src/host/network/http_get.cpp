// GET requests on libcurl: one easy handle per call; the whole-body read is
// a stream into a bounded string.
#include "host/network/http_get.hpp"

#include <curl/curl.h>

#include <memory>

#include "host/network/curl_handle.hpp"

namespace network {
namespace {

// The state one stream_get call shares with its two callbacks, which get it through curl's user
// pointer. It lives on that call's stack, which is enough because curl_easy_perform runs the
// callbacks before it returns.
struct Transfer {
  CURL* easy = nullptr;
  const StreamSink* sink = nullptr;
  bool head_done = false;  // a final (non-1xx) head was handed to the sink
  bool stopped = false;    // a callback asked to stop
};

// The blank line ends a head; an interim 1xx head is followed by the real
// one. The final head goes to the sink before any body byte.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line != "\r\n" && line != "\n") return size * count;
  long status = 0;
  curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return size * count;
  // Set before the sink is asked, so a sink that refuses the head ends the call as `stopped` and
  // not as a failure without a reply.
  transfer->head_done = true;
  ReplyHead head;
  head.status = static_cast<std::uint16_t>(status);  // curl reads three digits
  // curl reports -1 when the server stated no length, and then head.length stays empty; a stated 0
  // is passed on as 0.
  curl_off_t length = -1;
  if (curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0) {
    head.length = static_cast<std::uint64_t>(length);
  }
  if (transfer->sink->head && !transfer->sink->head(head)) {
    transfer->stopped = true;
    return 0;  // anything but the size given makes curl stop
  }
  return size * count;
}

// The view given to the sink points into curl's buffer and is valid only during the call, so a
// sink must copy what it wants to keep.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (transfer->sink->piece && !transfer->sink->piece(std::string_view(data, n))) {
    transfer->stopped = true;
    return 0;
  }
  return n;
}

}  // namespace

base::Result<StreamEnd> stream_get(const HttpGet& request, const StreamSink& sink) {
  if (CURLcode code = curl::global_init(); code != CURLE_OK) {
    return base::fail(std::string("could not start HTTP: ") + curl_easy_strerror(code));
  }
  // The list, `transfer` and `detail` are declared before the handle because curl keeps pointers
  // to them; being destroyed in reverse order, the handle goes first.
  curl::HeaderList headers;
  for (const std::string& header : request.headers) {
    if (curl::holds_control_character(header)) {
      return base::fail("a request header holds a control character");
    }
    // On failure the old list is untouched and `headers` still frees it. On success the result may
    // be the very pointer already owned, so it is released before the reset, which would otherwise
    // free the list just extended.
    curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
    if (grown == nullptr) return base::fail("could not build the request headers");
    (void)headers.release();
    headers.reset(grown);
  }
  Transfer transfer;
  transfer.sink = &sink;
  char detail[CURL_ERROR_SIZE] = {};

  curl::Easy easy = curl::open(request.url.c_str(), request.timeout, detail);
  if (!easy) return base::fail("could not start an HTTP client");
  CURL* h = easy.get();
  transfer.easy = h;
  if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  CURLcode code = curl_easy_perform(h);
  if (!transfer.head_done) {
    if (code == CURLE_OK) return base::fail("no reply came");
    return base::fail(detail[0] != '\0' ? std::string(detail)
                                        : std::string(curl_easy_strerror(code)));
  }
  // Checked before the code, since a callback's short return makes curl report a write error that
  // would otherwise read as broke_off.
  if (transfer.stopped) return StreamEnd::stopped;
  return code == CURLE_OK ? StreamEnd::complete : StreamEnd::broke_off;
}

base::Result<HttpReply> get(const HttpGet& request, std::size_t max_body) {
  HttpReply reply;
  bool too_large = false;
  StreamSink sink;
  sink.head = [&](const ReplyHead& head) {
    reply.status = head.status;
    return true;
  };
  sink.piece = [&](std::string_view piece) {
    // The body never exceeds max_body, so this subtraction can't wrap, as a sum of sizes could.
    // With max_body 10 and 8 bytes held, a piece of 2 is taken and one of 3 stops the transfer.
    if (piece.size() > max_body - reply.body.size()) {
      too_large = true;
      return false;
    }
    reply.body.append(piece);
    return true;
  };
  auto end = stream_get(request, sink);
  if (!end) return std::move(end).take_error();
  reply.body_complete = *end == StreamEnd::complete && !too_large;
  // A partial body is dropped so that it can't be mistaken for a whole one; the status is kept.
  if (!reply.body_complete) reply.body.clear();
  return reply;
}

}  // namespace network
