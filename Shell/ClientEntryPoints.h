#pragma once
// The client's C entry points: the only door from the application shell into the client. The module owns
// the one client engine of the process; every entry is harmless when called before Client_Create, after
// Client_Destroy or without the object it needs (it does nothing and answers false, 0 or ""). All entries
// run on the shell's main thread; the log sinks are called on whichever thread logs.

#include "ClientCore/Game/GameManager.h"

#include <cstdint>
#include <string>

extern "C" {

typedef void (*ClientOpenURLCallback)(const char* url, const char* target, void* userData);
typedef bool (*ClientWakeUpWWANCallback)(void* userData);
typedef bool (*ClientPlayMovieCallback)(const char* path, void* userData);
typedef void (*ClientStopMovieCallback)(void* userData);
typedef void (*ClientLogCallback)(int category, const char* text);
/// A native AI handler: the arguments of a user message for the host (type 1 number, 2 string, 3 boolean).
typedef ClientCore::GameManager::NativeHandler ClientNativeAIHandler;

// Life cycle.
[[nodiscard]] bool Client_Create(const char* dataFolder);
bool Client_Frame();
bool Client_WantsToQuit();
void Client_Destroy();

// Settings and host callbacks.
void Client_SetClientType(int type);
void Client_SetViewport(uintptr_t window, int left, int top, int right, int bottom);
void Client_SetFullscreen(bool on);
void Client_SetViewportRotation(int rotation);
int Client_GetViewportRotation();
void Client_SetOpenURLCallback(ClientOpenURLCallback callback, void* userData);
void Client_SetWakeUpWWANCallback(ClientWakeUpWWANCallback callback, void* userData);
void Client_SetPlayMovieCallback(ClientPlayMovieCallback callback, void* userData);
void Client_SetStopMovieCallback(ClientStopMovieCallback callback, void* userData);
void Client_SetLogCallbacks(ClientLogCallback message, ClientLogCallback error, ClientLogCallback warning);
[[nodiscard]]
bool Client_RegisterNativeHandler(const char* aiModel, const char* handler, ClientNativeAIHandler function,
                                  void* userData);
void Client_SetStartupPacks(const char* startupPackURI, const char* mainPackURI, const char* configURI);

// Input.
void Client_OnMouseMove(float x, float y);
void Client_OnMouseButtonDown();
void Client_OnMouseButtonUp();
void Client_OnAccelerometer(float x, float y, float z);
void Client_OnTouches(int phase0, int taps0, float x0, float y0, int phase1, int taps1, float x1, float y1,
                      int phase2, int taps2, float x2, float y2);
bool Client_IsMultiTouchEnabled();

// Virtual keyboard and movies.
bool Client_IsVirtualKeyboardNeeded();
const char* Client_GetVirtualKeyboardText();
void Client_SetVirtualKeyboardText(const char* text);
void Client_CloseVirtualKeyboard();
void Client_StopOverlayMovie();

}  // extern "C"

namespace ClientCore {
class ClientEngine;
}
namespace EngineCore {
class String;
}

namespace Shell {
/// The engine behind the entry points, or null (for the host's own tests).
ClientCore::ClientEngine* GetClientEngine();
/// The start-up XML of Client_SetStartupPacks, sized to what it holds, and the main pack's URI as the
/// start-up game reads it back from the document. A path becomes a "file://" URI; the control characters
/// of a "file://" URI and the backslashes of any URI are written as percent escapes (the document cannot
/// carry them as they are), and '&', '<' and '>' as entities. The configuration URI is "none" when null.
/// False, with why, when a URI cannot be handed on (a URI of another scheme holding a control character,
/// or no memory); xml and mainURI are then undefined.
[[nodiscard]]
bool ComposeStartupXML(const char* mainPackURI, const char* configURI, EngineCore::String& xml,
                       EngineCore::String& mainURI, std::string& why);
}  // namespace Shell
