// Test helper: a path with its links and dots resolved, as the loader reports
// the file of a loaded module; the path itself when it does not exist.
#pragma once

#include <climits>
#include <cstdlib>
#include <string>

inline std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}
