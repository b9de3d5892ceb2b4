#pragma once
// Finds the folders an executable ships with from where it runs, so that the build tree and an installed
// copy, wherever it was moved, each find their own files. Stateless.

#include <initializer_list>

namespace EngineCore {

class String;

namespace ExecutableFolder {

/// Of the folders named relative to the running executable's folder ("" for that folder itself), the first
/// that holds name (that is a folder, for an empty name), lexically normalized; the first one when none
/// does. The executable is found through /proc/self/exe, else argv0.
String Find(const char* argv0, std::initializer_list<const char*> folders, const char* name);

}  // namespace ExecutableFolder
}  // namespace EngineCore
