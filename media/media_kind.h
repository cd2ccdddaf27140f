#pragma once
// What a media path names: the engine shows ".png", ".jpg" and ".jpeg" (any letter case) as still
// pictures, an "ndi:" source (that case only) as live video, and anything else as a movie.
#include <string>

enum class MediaKind { movie, picture, live };

MediaKind media_kind(const std::wstring& path);
// The same for a UTF-8 path, as the show program holds them.
MediaKind media_kind(const std::string& path);

// How an operator reads a medium's failure: its file name (the path after its last "\\" or "/"),
// ": ", and the reason. Empty when there is no reason.
std::string media_error_text(const std::string& path, const std::string& reason);
