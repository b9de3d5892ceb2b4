#pragma once
// What the shell offers the client besides drawing and input: full-screen movies (Ogg Theora, or MPEG-4 in
// an MP4 container, played by the engine's movie player), the ad banner's settings and its five native handlers for the AI model "AdMob",
// the cellular wake-up and URL opening. On this desktop there is no ad service or cellular link: those
// answer "not available" (false) and never pretend; URL opening starts the desktop's opener with an argument
// vector (never a shell) and does not wait for it, through the client's system launcher, which tests
// replace. Main thread, except WakeUpWWAN (networking threads; it keeps no state).

#include "Shell/ClientEntryPoints.h"

#include <string>

namespace EngineCore {
class MOVMovie;
}

namespace Shell {

/// The application folder, where the start-up packs and movies lie.
void SetApplicationFolder(const std::string& folder);
const std::string& GetApplicationFolder();

/// The play-movie callback: true when a movie now plays full screen. The path ("file://" skipped) names an
/// Ogg Theora file (extension "ogg") or an MP4 file (extension "mp4" or "m4v") of the application folder;
/// an empty or missing path, one that leaves the folder (said in one line), a path too long for 1,024 bytes
/// and a movie that cannot be opened answer false.
bool PlayMovieFromBundle(const char* path, void* userData);
/// The stop-movie callback: nothing to do (a full-screen movie runs until it ends).
void OnOverlayMovieStopped(void* userData);
/// The full path PlayMovieFromBundle looks at, placed in the application folder (FileUtils::PlaceInFolder):
/// "" for a null or empty path, one that leaves the folder (a ".." component, a symbolic link on the way or
/// at the file) or one too long for 1,024 bytes, with why when asked.
std::string MoviePathInBundle(const char* path, std::string* why = nullptr);
/// The full-screen movie that plays, or null.
EngineCore::MOVMovie* GetFullScreenMovie();
/// Once a tick after the client frame: draws the full-screen movie over the frame with its aspect kept;
/// when it has ended, lets it go, clears the shell's pause and stops the game's overlay movie. True while
/// a movie was drawn.
bool DrawFullScreenMovie();
/// Lets the full-screen movie go without telling the game (the shell's shutdown).
void ReleaseFullScreenMovie();

using Argument = ClientCore::GameManager::ExternalAIVariable;

/// The ad banner's settings, written by the native handlers and read when a banner is shown.
struct AdSettings {
    char publisherId[64] = {};
    bool useTestAd = false;
    bool visible = false;
    float backColor[4] = {0, 0, 0, 1};
    float textColor[4] = {1, 1, 1, 1};
};
AdSettings& GetAdSettings();
void OnAdRegisterPublisher(uint8_t count, const Argument* arguments, void* userData);
void OnAdRegisterUseTestAd(uint8_t count, const Argument* arguments, void* userData);
void OnAdRegisterBackColor(uint8_t count, const Argument* arguments, void* userData);
void OnAdRegisterTextColor(uint8_t count, const Argument* arguments, void* userData);
void OnAdSetVisible(uint8_t count, const Argument* arguments, void* userData);
/// Once a tick after the client frame (not while a full-screen movie covers it): shows the banner when
/// the game has turned it on ("onSetVisible" true) and it is not shown, hides it in the opposite case.
/// There is no ad service: showing it writes the log line "AdMob: ad banner not available", once each time
/// the game turns the banner on.
void UpdateAdBanner();
/// The client's end: the banner goes and its settings return to their first values.
void ForgetAdBanner();

/// The wake-up callback: there is no cellular link to wake, so false (the connection counts as failed).
bool WakeUpWWAN(void* userData);

/// The open-URL callback: the client's system launcher ("xdg-open" with the URL as its one argument,
/// started without waiting for it); URLs with control characters or a leading '-' are refused.
void OpenURLInSystem(const char* url, const char* target, void* userData);

/// The log sink for all three levels: the text alone as a console line on the standard output, never
/// waiting for it (ConsoleOutput).
void LogToConsole(int category, const char* text);

}  // namespace Shell
