#pragma once
// What a media path names: the engine shows ".png", ".jpg" and ".jpeg" (any letter case) as still
// pictures, an "ndi:" source (that case only) as live video, and anything else as a movie.
#include <string>

enum class MediaKind { movie, picture, live };

MediaKind media_kind(const std::wstring& path);
// The same for a UTF-8 path, as the show program holds them.
MediaKind media_kind(const std::string& path);
