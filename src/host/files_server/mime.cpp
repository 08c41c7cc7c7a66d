// The extension table: the common types of documents, pictures, sound,
// video, archives and source text, sorted by extension for a binary search.
#include "host/files_server/mime.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace files_server {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Keys are lower-case, without the dot, and in byte order, so digits come before letters: "3gp"
// and "7z" lead, and "m4a" precedes "md". A new row must go in its sorted place; a key with a
// capital letter or more than 16 characters would never be found, because the lookup lowers its
// input and turns longer ones away.
constexpr auto table = std::to_array<Entry>({
    {"3gp", "video/3gpp"},
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"apk", "application/vnd.android.package-archive"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"bz2", "application/x-bzip2"},
    {"c", "text/x-c"},
    {"cc", "text/x-c"},
    {"cpp", "text/x-c"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"dmg", "application/x-apple-diskimage"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"epub", "application/epub+zip"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"h", "text/x-c"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"hpp", "text/x-c"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"ics", "text/calendar"},
    {"iso", "application/x-iso9660-image"},
    {"jar", "application/java-archive"},
    {"java", "text/x-java-source"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "application/javascript"},
    {"json", "application/json"},
    {"key", "application/x-iwork-keynote-sffkey"},
    {"log", "text/plain"},
    {"m4a", "audio/mp4"},
    {"m4v", "video/x-m4v"},
    {"md", "text/markdown"},
    {"mjs", "application/javascript"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"numbers", "application/x-iwork-numbers-sffnumbers"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/opus"},
    {"otf", "font/otf"},
    {"pages", "application/x-iwork-pages-sffpages"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"py", "text/x-python"},
    {"rar", "application/vnd.rar"},
    {"rtf", "application/rtf"},
    {"sh", "application/x-sh"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ts", "video/mp2t"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xhtml", "application/xhtml+xml"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "text/xml"},
    {"xz", "application/x-xz"},
    {"yaml", "text/x-yaml"},
    {"yml", "text/x-yaml"},
    {"zip", "application/zip"},
});

// A row out of order stops the build here, where the binary search would otherwise miss entries
// silently. Equal neighbours pass this check, and the search would then return the first of them.
static_assert(std::is_sorted(table.begin(), table.end(),
                             [](const Entry& a, const Entry& b) { return a.first < b.first; }));

}  // namespace

// Looks only at the text after the last dot and ignores ASCII case: "Photo.JPG" becomes "jpg" and
// gives "image/jpeg", while "a.tar.gz" is looked up as "gz". The file's contents play no part.
std::string_view content_type_for(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A dot in first place marks a hidden file, not an extension, so ".zip" gets the default type.
  if (dot == std::string_view::npos || dot == 0) return default_content_type;
  std::string extension(name.substr(dot + 1));
  // A name ending in a dot, such as "notes.", leaves an empty extension.
  if (extension.empty() || extension.size() > 16) return default_content_type;
  for (char& c : extension) {
    // Done by hand so that the locale has no say; bytes outside A to Z, including those of UTF-8
    // characters, stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Finds the first key not less than the extension, which need not be equal to it.
  const auto found = std::lower_bound(
      table.begin(), table.end(), extension,
      [](const Entry& entry, const std::string& key) { return entry.first < key; });
  // "jpx" lands on the row for "js", and "zzz" lands past the last row, so both the end and the
  // key must be checked before the row is used.
  if (found == table.end() || found->first != extension) return default_content_type;
  return found->second;
}

}  // namespace files_server
