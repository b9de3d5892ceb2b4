#include "Shell/ShellServices.h"

#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "Shell/ConsoleOutput.h"
#include "Shell/ShellEvents.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Shell {

namespace {

std::string g_applicationFolder;
EngineCore::MOVMovie* g_fullScreenMovie = nullptr;
AdSettings g_adSettings;
bool g_adBannerShown = false;

void SetColor(float (&color)[4], uint8_t count, const Argument* arguments) {
    if (count != 4 || !arguments) return;
    for (int i = 0; i < 4; ++i) {
        if (arguments[i].type == Argument::kNumber) color[i] = arguments[i].value.numberValue;
    }
}

bool OneArgument(uint8_t count, const Argument* arguments, uint8_t type) {
    return count == 1 && arguments && arguments[0].type == type;
}

}  // namespace

void SetApplicationFolder(const std::string& folder) { g_applicationFolder = folder; }
const std::string& GetApplicationFolder() { return g_applicationFolder; }

std::string MoviePathInBundle(const char* path, std::string* why) {
    if (!path || !path[0]) return std::string();
    if (std::strncmp(path, "file://", 7) == 0) path += 7;
    // The path comes from the game: it is placed in the application folder as every name a game gives is
    // placed in its folder, never out of it by a ".." or through a link (a leading "/" is only a separator
    // after the folder).
    const char* relative = path;
    while (*relative == '/') ++relative;
    EngineCore::String full, at;
    const int refused = EngineCore::FileUtils::PlaceInFolder(EngineCore::String(g_applicationFolder.c_str()),
                                                             EngineCore::String(relative), true, nullptr, full, at);
    // What is no regular file is not played (PlayMovieFromBundle), and one that cannot be examined is opened all
    // the same: its opening tells why it cannot be read.
    if (refused == EngineCore::FileUtils::kOutsideFolder || refused == EngineCore::FileUtils::kSymbolicLink) {
        if (why)
            *why = refused == EngineCore::FileUtils::kOutsideFolder ? std::string("it leaves the application folder")
                                                                    : "'" + std::string(at.GetBuffer()) + "' is a symbolic link";
        return std::string();
    }
    if (full.GetLength() >= 1024) {
        if (why) *why = "its path is too long";
        return std::string();
    }
    return std::string(full.GetBuffer());
}

bool PlayMovieFromBundle(const char* path, void*) {
    std::string why;
    const std::string full = MoviePathInBundle(path, &why);
    if (!why.empty()) EngineCore::Log::ErrorF(3, "Movie '%s' is not played: %s", path, why.c_str());
    // Missing, or no file to play (a folder, a FIFO): false. One that cannot be examined is opened all the
    // same, and its opening tells why it cannot be read.
    struct stat info;
    const int examined = full.empty() ? ENOENT : EngineCore::FileUtils::Examine(full.c_str(), info);
    if (examined == ENOENT || (examined == 0 && !S_ISREG(info.st_mode))) return false;
    EngineCore::MOVMovie* movie = EngineCore::MOVMovie::CreateFromHostFile(EngineCore::String(full.c_str()));
    if (!movie) return false;
    ReleaseFullScreenMovie();
    movie->Play();
    g_fullScreenMovie = movie;
    return true;
}

void OnOverlayMovieStopped(void*) {}

EngineCore::MOVMovie* GetFullScreenMovie() { return g_fullScreenMovie; }

void ReleaseFullScreenMovie() {
    if (g_fullScreenMovie) g_fullScreenMovie->Release();
    g_fullScreenMovie = nullptr;
}

bool DrawFullScreenMovie() {
    EngineCore::MOVMovie* movie = g_fullScreenMovie;
    if (!movie) return false;
    if (movie->HasMovieFlag(EngineCore::MOVMovie::kPaused)) {
        // The end of the movie (the player pauses it there): the game goes on.
        ReleaseFullScreenMovie();
        SetClientPaused(false);
        Client_StopOverlayMovie();
        return false;
    }
    EngineCore::Kernel* kernel = EngineCore::Kernel::GetInstance();
    if (EngineCore::Renderer* renderer = kernel->IsInitialized() ? kernel->GetMainRenderer() : nullptr)
        renderer->DrawFullScreenMovie(movie);
    return true;
}

AdSettings& GetAdSettings() { return g_adSettings; }

void OnAdRegisterPublisher(uint8_t count, const Argument* arguments, void*) {
    if (!OneArgument(count, arguments, Argument::kString) || !arguments[0].value.stringValue) return;
    std::snprintf(g_adSettings.publisherId, sizeof(g_adSettings.publisherId), "%s", arguments[0].value.stringValue);
}

void OnAdRegisterUseTestAd(uint8_t count, const Argument* arguments, void*) {
    if (OneArgument(count, arguments, Argument::kBoolean)) g_adSettings.useTestAd = arguments[0].value.booleanValue != 0;
}

void OnAdRegisterBackColor(uint8_t count, const Argument* arguments, void*) {
    SetColor(g_adSettings.backColor, count, arguments);
}

void OnAdRegisterTextColor(uint8_t count, const Argument* arguments, void*) {
    SetColor(g_adSettings.textColor, count, arguments);
}

void OnAdSetVisible(uint8_t count, const Argument* arguments, void*) {
    if (OneArgument(count, arguments, Argument::kBoolean)) g_adSettings.visible = arguments[0].value.booleanValue != 0;
}

void UpdateAdBanner() {
    if (g_adSettings.visible == g_adBannerShown) return;
    g_adBannerShown = g_adSettings.visible;
    if (g_adBannerShown) EngineCore::Log::Message(6, "AdMob: ad banner not available");
}

void ForgetAdBanner() {
    g_adBannerShown = false;
    g_adSettings = AdSettings();
}

bool WakeUpWWAN(void*) { return false; }

void OpenURLInSystem(const char* url, const char*, void*) {
    if (!url || !url[0] || url[0] == '-') return;
    for (const char* c = url; *c; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) return;
    }
    // Started without waiting for it: a viewer may take seconds (a console browser, a slow desktop).
    ClientCore::HTTPConnectionManager::OpenWithSystemLauncher(url);
}

void LogToConsole(int, const char* text) { ConsoleOutput::WriteLine(text ? text : ""); }

}  // namespace Shell
