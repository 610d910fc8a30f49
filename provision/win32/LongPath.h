#pragma once
// A path as Windows' file functions take it at any length: a shared folder a line keeps its logs
// in may lie deeper than MAX_PATH (260 characters), which every Windows refuses in its plain
// form.

#include <string>

namespace tarvik::provision {

// `path` (UTF-8; relative, on a drive or on a share) as wide characters: as it is while short,
// and made whole in the \\?\ form (\\?\UNC\ for a share) once it would come near MAX_PATH.
std::wstring LongPath(const std::string& path);

} // namespace tarvik::provision
