// The page's own scheme: quorvane://app/<path> served from an embedded
// table, inflated on each request. Registered secure and CORS-enabled, so
// module scripts, workers and localStorage behave as on any secure origin.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace assets {
struct Table;
}

namespace gtk_ui {

inline constexpr const char* scheme = "quorvane";
inline constexpr const char* origin = "quorvane://app/";
inline constexpr const char* index_uri = "quorvane://app/index.html";

// The file a URI names in the table's terms ("index.html" for the root);
// empty when the URI is not on the page's origin.
std::string asset_path(std::string_view uri);

void register_scheme(WebKitWebContext* context, const assets::Table* page);

}  // namespace gtk_ui
