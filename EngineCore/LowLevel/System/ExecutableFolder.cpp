/*
 * Builds candidate folders from the running binary's own folder and stops at the first match, so
 * the order of the list decides which one wins.
 */
#include "EngineCore/LowLevel/System/ExecutableFolder.h"

#include "EngineCore/LowLevel/Core/String.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

namespace EngineCore {

String ExecutableFolder::Find(const char* argv0, std::initializer_list<const char*> folders, const char* name) {
    namespace fs = std::filesystem;
    char link[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", link, sizeof(link) - 1);
    const std::string executable = n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string(argv0 ? argv0 : "");
    const size_t slash = executable.rfind('/');
    const fs::path folder = slash == std::string::npos ? fs::path(".") : fs::path(executable.substr(0, slash));
    fs::path first;
    bool firstSeen = false;
    for (const char* relative : folders) {
        const fs::path candidate = relative && *relative ? (folder / relative).lexically_normal() : folder;
        // With an error_code, a lookup that fails counts as no match, where the other overloads
        // would throw.
        std::error_code ignored;
        if (name && *name ? fs::exists(candidate / name, ignored) : fs::is_directory(candidate, ignored))
            return String(candidate.c_str());
        if (!firstSeen) first = candidate;
        firstSeen = true;
    }
    return String(first.c_str());
}

}  // namespace EngineCore
