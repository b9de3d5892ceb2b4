/*
 * Puts a shell script named xdg-open first on PATH and talks to it through files in one folder.
 * The script writes its argument to "opened", then polls for "release", and leaves "finished" if
 * that came. The destructor restores PATH before it removes the folder.
 */
#include "SlowViewer.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace TestSupport {

namespace fs = std::filesystem;

SlowViewer::SlowViewer() : m_folder(fs::temp_directory_path() / ("oru-viewer-" + std::to_string(getpid()))) {
    fs::create_directories(m_folder);
    const std::string release = (m_folder / "release").string();
    {
        // The inner scope closes the stream, so the whole script is written out before it can be
        // run.
        std::ofstream script(m_folder / "xdg-open");
        // 600 rounds of 0.1 s make the minute's limit; a viewer that runs out of rounds leaves no
        // "finished".
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (m_folder / "opened").string() << "'\n"
               << "i=0\nwhile [ ! -e '" << release << "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
               << "[ -e '" << release << "' ] && echo done > '" << (m_folder / "finished").string() << "'\n";
    }
    fs::permissions(m_folder / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    m_hadPath = path != nullptr;
    if (path) m_oldPath = path;
    setenv("PATH", (m_folder.string() + ":" + m_oldPath).c_str(), 1);
}

SlowViewer::~SlowViewer() {
    if (m_hadPath) setenv("PATH", m_oldPath.c_str(), 1);
    else unsetenv("PATH");
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
}

void SlowViewer::Release() { std::ofstream(m_folder / "release").put('x'); }

bool SlowViewer::Finished() const { return fs::exists(m_folder / "finished"); }

std::string SlowViewer::Opened() const {
    std::ifstream in(m_folder / "opened");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace TestSupport
