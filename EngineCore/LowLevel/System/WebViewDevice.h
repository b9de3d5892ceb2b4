#pragma once
// Web views behind HUD components. This platform has none: every operation is a stub that answers that
// there is no web view.

#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

namespace EngineCore {

class WebViewDevice {
public:
    WebViewDevice() = default;
    ~WebViewDevice() = default;
    WebViewDevice(const WebViewDevice&) = delete;
    WebViewDevice& operator=(const WebViewDevice&) = delete;

    void Init() { m_flag = 0; }
    void Shutdown() {}
    void Destroy() {}
    /// 0: no web view.
    uint16_t CreateWebView() { return 0; }
    bool LoadURL(uint16_t, const String&) { return false; }
    void DestroyWebView(uint16_t) {}

private:
    uint8_t m_flag = 0;
};

}  // namespace EngineCore
