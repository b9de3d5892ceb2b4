/*
 * Gives the program that hosts the player a C interface to one ClientEngine held in g_engine.
 * Client_Create makes the engine, the host then drives it with Client_Frame and the setters, and
 * Client_Destroy takes it away. Entries that need the engine look up their target through it on
 * each call, and do nothing or give an empty answer when a link is missing; input also needs an
 * initialised kernel. Client_SetStartupPacks has ComposeStartupXML turn the pack and configuration
 * addresses into a small XML document, which it hands to the engine.
 */
#include "Shell/ClientEntryPoints.h"

#include "ClientCore/Cache/PackURI.h"
#include "ClientCore/Engine/ClientEngine.h"
#include "ClientCore/Engine/OptionsManager.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "ClientCore/Game/GameManager.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"

#include <cstdio>
#include <cstring>
#include <string>

using ClientCore::ClientEngine;
using EngineCore::String;

namespace {

// Owned here from Client_Create to Client_Destroy. Shell::GetClientEngine only lends it, so a
// pointer got there must not be used after Client_Destroy.
ClientEngine* g_engine = nullptr;

// Null until the kernel exists and is initialised, so callers need one test instead of three.
EngineCore::Kernel* ReadyKernel() {
    EngineCore::Kernel* kernel = g_engine ? g_engine->GetKernel() : nullptr;
    return kernel && kernel->IsInitialized() ? kernel : nullptr;
}

EngineCore::INPDevice* ReadyInput() {
    EngineCore::Kernel* kernel = ReadyKernel();
    return kernel ? kernel->GetInputDevice() : nullptr;
}

// The HUD tree of the running game's local player, or null.
EngineCore::HUDTree* PlayerHUDTree() {
    ClientCore::GameManager* games = g_engine ? g_engine->GetGameManager() : nullptr;
    EngineCore::Game* game = g_engine ? g_engine->GetGame() : nullptr;
    if (!games || !game) return nullptr;
    EngineCore::GamePlayer* player = game->GetPlayer(games->GetLocalUserID());
    return player ? player->GetHUDTree() : nullptr;
}

EngineCore::HUDElement* FocusedElement() {
    EngineCore::HUDTree* tree = PlayerHUDTree();
    return tree ? tree->GetFocusedElement() : nullptr;
}

// The text of a start-up variable: a URI with a scheme stays as it is, its scheme in lower case; anything
// else is a local path, made a "file://" URI. The document's reader drops tabs and line ends at either end
// of a text and takes a backslash as escaping the '<' after it, and a control character has no place in
// XML: a "file://" URI carries them, and every URI its backslashes, as percent escapes, which the client
// decodes as it opens the file. Any other URI with a control character cannot be handed on (no request
// would send it). False, with why, when it cannot.
bool StartupURI(const char* given, std::string& uri, std::string& why) {
    const String text(given);
    // A copy of another length means that String could not hold the whole text; going on would
    // name a different file.
    if (text.GetLength() != std::strlen(given)) {
        why = "no memory for its URI";
        return false;
    }
    const bool path = ClientCore::PackURI::Scheme(text).IsEmpty();
    const String full = path ? ClientCore::PackURI::FromPath(text) : ClientCore::PackURI::LowerCaseScheme(text);
    // Adding a scheme or lowering its case does not shorten a text, so a shorter result is taken
    // as lack of memory.
    if (full.GetLength() < text.GetLength()) {
        why = "no memory for its URI";
        return false;
    }
    const bool file = path || ClientCore::PackURI::IsFile(full);
    uri.clear();
    for (const char* c = full.GetBuffer(); *c; ++c) {
        // Unsigned, because where char is signed the bytes from 0x80 up, as in UTF-8 names, would
        // be negative and count as control characters.
        const unsigned char byte = static_cast<unsigned char>(*c);
        const bool control = byte < 0x20 || byte == 0x7F;
        if (control && !file) {
            why = "the URI holds a control character";
            return false;
        }
        if (control || byte == '\\') {
            // Room for the percent sign, two hex digits and the ending zero: a tab becomes %09 and
            // a backslash %5C.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            uri += escape;
        } else {
            uri += *c;
        }
    }
    return true;
}

// A text as XML element text: its '&', '<' and '>' as entities.
void AppendXMLText(std::string& xml, const std::string& text) {
    // Quotes stay as they are, so the result fits element text but not an attribute value.
    for (const char c : text) {
        switch (c) {
            case '&': xml += "&amp;"; break;
            case '<': xml += "&lt;"; break;
            case '>': xml += "&gt;"; break;
            default: xml += c; break;
        }
    }
}

}  // namespace

extern "C" {

bool Client_Create(const char* dataFolder) {
    if (g_engine) return false;  // one engine per process
    if (!EngineCore::Memory::Alloc(g_engine, true, __FILE__, __LINE__, EngineCore::MemoryTag::None)) {
        g_engine = nullptr;
        return false;
    }
    g_engine->SetDataFolder(dataFolder);
    // When Init fails the engine stays in g_engine: Client_Destroy must remove it before
    // Client_Create can be tried again.
    return g_engine->Init();
}

bool Client_Frame() { return g_engine ? g_engine->Frame() : false; }

// Besides the engine's own wish, a first game that exists but is not running counts as a wish to
// quit. While there is no game at all the answer is false, so the host does not leave before one
// is created.
bool Client_WantsToQuit() {
    if (!g_engine) return false;
    if (g_engine->WantsToQuit()) return true;
    EngineCore::Kernel* kernel = ReadyKernel();
    EngineCore::GameFactory* games = kernel ? kernel->GetGameFactory() : nullptr;
    if (!games || games->GetGamesCount() == 0) return false;
    EngineCore::Game* first = games->GetGameAt(0);
    return first && !first->IsRunning();
}

void Client_Destroy() {
    ClientEngine* engine = g_engine;
    if (!engine) return;
    g_engine = nullptr;  // entries reached during the shutdown see no engine
    engine->RequestQuit();
    EngineCore::Memory::Free(engine, true);
}

void Client_SetClientType(int type) {
    if (g_engine) g_engine->SetClientType(type);
}

void Client_SetViewport(uintptr_t window, int left, int top, int right, int bottom) {
    if (g_engine) g_engine->SetViewport(window, left, top, right, bottom);
}

void Client_SetFullscreen(bool on) {
    if (g_engine) g_engine->SetFullScreen(on);
}

void Client_SetViewportRotation(int rotation) {
    if (g_engine) g_engine->SetViewportRotation(static_cast<uint32_t>(rotation));
}

int Client_GetViewportRotation() {
    ClientCore::OptionsManager* options = g_engine ? g_engine->GetOptionsManager() : nullptr;
    return options ? static_cast<int>(options->GetViewportRotation()) : 0;
}

void Client_SetOpenURLCallback(ClientOpenURLCallback callback, void* userData) {
    ClientCore::NetworkManager* network = g_engine ? g_engine->GetNetworkManager() : nullptr;
    ClientCore::HTTPConnectionManager* http = network ? network->GetHTTPNetworkManager() : nullptr;
    // Without both managers the callback is dropped and not kept for later, so the host must call
    // this once they exist.
    if (http) http->SetOpenURLCallback(callback, userData);
}

void Client_SetWakeUpWWANCallback(ClientWakeUpWWANCallback callback, void* userData) {
    ClientCore::NetworkManager* network = g_engine ? g_engine->GetNetworkManager() : nullptr;
    if (network) network->SetWakeUpCallback(callback, userData);
}

void Client_SetPlayMovieCallback(ClientPlayMovieCallback callback, void* userData) {
    if (g_engine) g_engine->SetPlayMovieCallback(callback, userData);
}

void Client_SetStopMovieCallback(ClientStopMovieCallback callback, void* userData) {
    if (g_engine) g_engine->SetStopMovieCallback(callback, userData);
}

void Client_SetLogCallbacks(ClientLogCallback message, ClientLogCallback error, ClientLogCallback warning) {
    // These belong to the log and not to an engine, so they can be set before Client_Create.
    EngineCore::Log::SetMessageCallback(message);
    EngineCore::Log::SetErrorCallback(error);
    EngineCore::Log::SetWarningCallback(warning);
}

bool Client_RegisterNativeHandler(const char* aiModel, const char* handler, ClientNativeAIHandler function,
                                  void* userData) {
    ClientCore::GameManager* games = g_engine ? g_engine->GetGameManager() : nullptr;
    return games && aiModel && handler && games->RegisterNativeHandler(aiModel, handler, function, userData);
}

void Client_SetStartupPacks(const char* startupPackURI, const char* mainPackURI, const char* configURI) {
    if (!g_engine) return;
    g_engine->SetStartupPackURI(ClientCore::PackURI::LowerCaseScheme(String(startupPackURI)));
    // Without a main pack only the start-up pack changes; the earlier document and main pack URI
    // stay.
    if (!mainPackURI) return;
    // A document that cannot be made leaves the earlier one (the shell says so before it gets here).
    String xml, main;
    std::string why;
    if (!Shell::ComposeStartupXML(mainPackURI, configURI, xml, main, why)) return;
    // Both are set only after the whole document was made, so the document and the main pack URI
    // name the same pack.
    g_engine->SetStartupXML(xml);
    g_engine->SetMainPackURI(main);
}

void Client_OnMouseMove(float x, float y) {
    if (EngineCore::INPDevice* input = ReadyInput()) input->PushMouseMoveEvent(EngineCore::Vector2(x, y));
}

void Client_OnMouseButtonDown() {
    if (EngineCore::INPDevice* input = ReadyInput()) input->PushMouseButtonEvent(0, true);
}

void Client_OnMouseButtonUp() {
    if (EngineCore::INPDevice* input = ReadyInput()) input->PushMouseButtonEvent(0, false);
}

void Client_OnAccelerometer(float x, float y, float z) {
    if (EngineCore::INPDevice* input = ReadyInput()) input->SetAccelerometer(EngineCore::Vector3(x, y, z));
}

void Client_OnTouches(int phase0, int taps0, float x0, float y0, int phase1, int taps1, float x1, float y1,
                      int phase2, int taps2, float x2, float y2) {
    EngineCore::INPDevice* input = ReadyInput();
    if (!input) return;
    // Each call writes all three touch slots, so the host must pass the present state of every
    // slot, not only of the one that changed. Phases and tap counts are cut to 8 bits: 256 would
    // arrive as 0.
    input->SetTouch(0, static_cast<uint8_t>(phase0), static_cast<uint8_t>(taps0), EngineCore::Vector2(x0, y0));
    input->SetTouch(1, static_cast<uint8_t>(phase1), static_cast<uint8_t>(taps1), EngineCore::Vector2(x1, y1));
    input->SetTouch(2, static_cast<uint8_t>(phase2), static_cast<uint8_t>(taps2), EngineCore::Vector2(x2, y2));
}

bool Client_IsMultiTouchEnabled() {
    EngineCore::INPDevice* input = ReadyInput();
    return input && input->IsMultiTouchEnabled();
}

bool Client_IsVirtualKeyboardNeeded() {
    EngineCore::HUDTree* tree = PlayerHUDTree();
    return tree && tree->IsVirtualKeyboardNeeded();
}

const char* Client_GetVirtualKeyboardText() {
    // The component's own text: it stays valid until that text changes.
    EngineCore::HUDElement* focused = FocusedElement();
    // With no focused element the answer is an empty text, not null.
    return focused ? focused->EditGetText().GetBuffer() : "";
}

void Client_SetVirtualKeyboardText(const char* text) {
    EngineCore::HUDElement* focused = FocusedElement();
    if (focused && text) focused->EditSetText(text);
}

void Client_CloseVirtualKeyboard() {
    // Taking the focus away is what closes the keyboard; the two text entries above then find no
    // focused element.
    if (EngineCore::HUDTree* tree = PlayerHUDTree()) tree->SetFocusedElement(nullptr);
}

void Client_StopOverlayMovie() {
    EngineCore::Kernel* kernel = ReadyKernel();
    EngineCore::GameFactory* games = kernel ? kernel->GetGameFactory() : nullptr;
    if (games && games->GetGamesCount() > 0 && games->GetGameAt(0)) games->GetGameAt(0)->StopOverlayMovie();
}

}  // extern "C"

ClientCore::ClientEngine* Shell::GetClientEngine() { return g_engine; }

// Makes both addresses URIs with StartupURI, then writes them as escaped text into a fixed frame.
// An '&' in a name is therefore an entity in xml but stays plain in mainURI. The outputs are
// untouched when an address is refused, but may hold cut texts when memory runs out, so use them
// only after true.
bool Shell::ComposeStartupXML(const char* mainPackURI, const char* configURI, String& xml, String& mainURI,
                              std::string& why) {
    // Without a configuration the document carries this word as it is; it does not pass through
    // StartupURI, which would make it a file URI.
    std::string main, config = "none";
    if (!StartupURI(mainPackURI, main, why)) return false;
    if (configURI && !StartupURI(configURI, config, why)) {
        // The prefix tells a configuration failure from one of the main pack, whose reason is
        // passed on bare.
        why = "its configuration URI cannot be handed on: " + why;
        return false;
    }
    std::string text = "<OruStartUp><VE i=\"0\" n=\"Startup\"><V t=\"2\" n=\"OruStartUpOptions.PackURI\">";
    AppendXMLText(text, main);
    text += "</V><V t=\"2\" n=\"OruStartUpOptions.ConfigURI\">";
    AppendXMLText(text, config);
    text += "</V></VE></OruStartUp>";
    xml = text.c_str();
    mainURI = main.c_str();
    // The lengths differ when String could not hold the whole text, and a cut document must not
    // count as made.
    if (xml.GetLength() != text.size() || mainURI.GetLength() != main.size()) {
        why = "no memory for the start-up document";
        return false;
    }
    return true;
}
