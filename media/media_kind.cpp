/*
 * Sorts a path by its first characters and then by its ending, with one template for wide and
 * UTF-8 strings, and shortens paths for messages.
 */
#include "media/media_kind.h"

#include <algorithm>

namespace {

template <class Text>
MediaKind kind_of(const Text& path) {
  using Char = typename Text::value_type;
  static const Char ndi[] = {'n', 'd', 'i', ':'};
  // The prefix is tested before the endings, so "ndi:cam.png" is live and not a picture.
  if (path.size() >= 4 && std::equal(ndi, ndi + 4, path.begin())) return MediaKind::live;
  // Only ASCII letters fold: extensions are ASCII, and a UTF-8 byte must never be mistaken for one.
  auto ends_with = [&](const char* ext) {
    const size_t n = std::char_traits<char>::length(ext);
    if (path.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
      Char c = path[path.size() - n + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<Char>(c - 'A' + 'a');
      if (c != static_cast<Char>(ext[i])) return false;
    }
    return true;
  };
  return ends_with(".png") || ends_with(".jpg") || ends_with(".jpeg") ? MediaKind::picture : MediaKind::movie;
}

}  // namespace

MediaKind media_kind(const std::wstring& path) { return kind_of(path); }
MediaKind media_kind(const std::string& path) { return kind_of(path); }

std::string media_error_text(const std::string& path, const std::string& reason) {
  if (reason.empty()) return std::string();
  const size_t cut = path.find_last_of("\\/");
  // "C:\clips\a.mov" with the reason "no video track" reads "a.mov: no video track"; a path
  // without a separator is kept whole.
  return (cut == std::string::npos ? path : path.substr(cut + 1)) + ": " + reason;
}
