#pragma once
// Web views behind HUD web-view components. The player has no embedded browser on Linux: every operation
// answers that there is no web view (id 0, no page load, no texture), and the HUD component stays empty.
// The kernel creates it, calls Init, and Shutdown and Destroy before it deletes it.

#include <cstdint>

namespace EngineCore {

class GFXTexture;
class String;

class WebViewDevice {
public:
    WebViewDevice() = default;
    ~WebViewDevice() = default;
    WebViewDevice(const WebViewDevice&) = delete;
    WebViewDevice& operator=(const WebViewDevice&) = delete;

    void Init() { m_flag = 0; }
    void Shutdown() {}
    void Destroy() {}
    /// 0: no web view was made.
    uint16_t CreateWebView() { return 0; }
    /// False: no view loads a page.
    bool LoadURL(uint16_t, const String&) { return false; }
    void DestroyWebView(uint16_t) {}
    /// Null: there is nothing to draw.
    GFXTexture* GetWebViewTexture(uint16_t) { return nullptr; }

private:
    uint8_t m_flag = 0;
};

}  // namespace EngineCore
