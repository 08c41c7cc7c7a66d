/*
 * Answers WebKit's requests for the page's scheme from a table of zlib-compressed assets.
 * Registration hands the table over as the callback's user data; for each request the callback
 * turns the URI into a table path, looks it up, inflates the asset into a fresh buffer and passes
 * that on as a stream. An unknown path or a failed inflate finishes the request with an error
 * instead.
 */
#include "app/gtk/scheme.hpp"

#include <zlib.h>

#include <cstring>

#include "app/assets/assets.hpp"

namespace gtk_ui {

std::string asset_path(std::string_view uri) {
  std::string_view prefix = origin;
  if (!uri.starts_with(prefix)) return {};
  std::string_view path = uri.substr(prefix.size());
  // Cut before decoding, so an escaped "?" stays in the name: "a%3Fb.js?v=1" is cut to "a%3Fb.js"
  // and decodes to "a?b.js".
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) return "index.html";
  std::string decoded;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      decoded += static_cast<char>(std::stoi(std::string(path.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  return decoded;
}

namespace {

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* page = static_cast<const assets::Table*>(data);
  std::string path = asset_path(webkit_uri_scheme_request_get_uri(request));
  const assets::Asset* asset = path.empty() ? nullptr : page->find(path);
  if (asset == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not part of the page",
                                webkit_uri_scheme_request_get_uri(request));
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // g_malloc(0) returns null, so an empty asset still gets one byte.
  auto* bytes = static_cast<unsigned char*>(g_malloc(asset->raw_size > 0 ? asset->raw_size : 1));
  // Holds the buffer's room going in and the bytes written coming out; output shorter than the
  // table says counts as damage too.
  uLongf size = asset->raw_size;
  if (uncompress(bytes, &size, asset->data, asset->size) != Z_OK || size != asset->raw_size) {
    g_free(bytes);
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s is damaged", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // From here the stream owns the buffer and releases it with g_free; before this the failure path
  // has to.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  std::string type(asset->type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

// The table is passed as a bare pointer with no destroy notify, so it must outlive the context's
// use of the scheme.
void register_scheme(WebKitWebContext* context, const assets::Table* page) {
  webkit_web_context_register_uri_scheme(context, scheme, serve, const_cast<assets::Table*>(page),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace gtk_ui
