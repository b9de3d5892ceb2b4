// The sound probe: a sound output on this machine, or OpenAL Soft's null output.

#include "Shell/ShellSoundProbe.h"

#include <glob.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace Shell {

namespace {

// An empty variable counts as unset. With HOME=/home/a and no XDG_CONFIG_HOME, the candidates are
// /home/a/.alsoftrc and /home/a/.config/alsoft.conf; with XDG_CONFIG_HOME=/x, the second becomes
// /x/alsoft.conf. One existing path is enough, whatever it holds.
bool HasUserSoundConfiguration() {
    const char* home = std::getenv("HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::vector<std::string> files;
    if (home && *home) {
        files.push_back(std::string(home) + "/.alsoftrc");
        if (!config || !*config) files.push_back(std::string(home) + "/.config/alsoft.conf");
    }
    if (config && *config) files.push_back(std::string(config) + "/alsoft.conf");
    struct stat info;
    for (const std::string& file : files)
        if (stat(file.c_str(), &info) == 0) return true;
    return false;
}

bool HasSoundOutput() {
    // A sound server answers, or the kernel has an ALSA playback device.
    if (std::getenv("PULSE_SERVER")) return true;
    struct stat info;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        // The socket's path has to exist; nothing connects to it.
        for (const char* socket : {"/pulse/native", "/pipewire-0"})
            if (stat((std::string(runtime) + socket).c_str(), &info) == 0) return true;
    }
    glob_t found;
    // The trailing p matches playback devices and leaves out capture ones. No match makes glob
    // return nonzero, so the answer is false; it is taken before globfree releases the list.
    const bool playback = glob("/dev/snd/pcmC*D*p", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    return playback;
}

}  // namespace

bool ChooseSilentSoundWhenNoDevice() {
    // A choice already made wins before any device is looked for.
    if (std::getenv("ALSOFT_DRIVERS") || std::getenv("ALSOFT_CONF") || HasUserSoundConfiguration()) return false;
    if (HasSoundOutput()) return false;
    setenv("ALSOFT_DRIVERS", "null", 0);
    return true;
}

}  // namespace Shell
