#include "EngineCore/HighLevel/Rendering/RendererShadowManager.h"

#include <cmath>

#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXPBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {

constexpr int kCategoryRendering = 2;
constexpr float kFarDistance = 3.4028235e38f;

bool MakeDepth16(GFXTexture& texture, uint16_t size) {
    return texture.CreateDepth16(size, size, GFXTexture::kUsageRenderMap, 0);
}

bool MakePBuffer(uint16_t size, GFXPBuffer*& out) { return GFXPBuffer::Create(size, size, false, out); }

RendererShadowManager::DepthTextureMaker g_depthTextureMaker = MakeDepth16;
RendererShadowManager::PBufferMaker g_pbufferMaker = MakePBuffer;

template <typename T> void Drop(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

Resource* NewTemporary(uint32_t type) {
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel ? kernel->GetResourceFactory() : nullptr;
    return factory ? factory->CreateTemporaryResource(type) : nullptr;
}

// The largest power of two not above v (0 gives 1), at most 1024.
uint16_t PowerOfTwoBelow(uint32_t v) {
    uint32_t p = 1;
    while (p * 2 <= v && p < 1024) p *= 2;
    return static_cast<uint16_t>(p);
}

}  // namespace

void RendererShadowManager::SetTargetMakers(DepthTextureMaker depth, PBufferMaker pbuffer) {
    g_depthTextureMaker = depth ? depth : MakeDepth16;
    g_pbufferMaker = pbuffer ? pbuffer : MakePBuffer;
}

RendererShadowManager::LightRecord::LightRecord() {
    for (uint32_t s = 0; s < kSplits; ++s) {
        Matrix44& b = biases[s];
        b.m[0] = b.m[5] = b.m[10] = 0.5f;
        b.m[12] = b.m[13] = b.m[14] = 0.5f;
        for (Frustum* f : {&lightFrustums[s], &splitFrustums[s]})
            for (Plane& p : f->planes) p = Plane(0.0f, 1.0f, 0.0f, 0.0f);
        splitFar[s] = kFarDistance;
    }
}

RendererShadowManager::RendererShadowManager() {
    m_casters.Reserve(32);
    m_receivers.Reserve(32);
}

RendererShadowManager::~RendererShadowManager() {
    Drop(m_casterMaterial);
    ReleaseSplitTargets();
    ReleaseSoftImages();
    m_casters.RemoveAll(true);
    m_receivers.RemoveAll(true);
    m_lights.RemoveAll(true);
}

GFXDevice* RendererShadowManager::Device() const {
    Kernel* kernel = Kernel::GetInstance();
    return m_renderer && kernel ? kernel->GetGraphicDevice() : nullptr;
}

bool RendererShadowManager::UsableDevice() const {
    const GFXDevice* device = Device();
    return m_enabled && device && device->GetCaps().HardwareRenderingSupport;
}

void RendererShadowManager::Init(Renderer* renderer) {
    if (renderer != m_renderer) m_renderer = renderer;
    if (!m_renderer || m_record.HasTarget(0)) return;
    CreateSplitTargets();
    CreateCasterMaterial();
    CreateSoftImages();
}

bool RendererShadowManager::CreateSplitTarget(uint32_t split) {
    GFXDevice* device = Device();
    if (!device) return false;
    const GFXDevice::Caps& caps = device->GetCaps();
    if (caps.DynamicShadowsSupport && caps.DepthTextureSupport) {
        GFXTexture*& slot = m_record.depthTextures[split];
        Drop(slot);
        slot = static_cast<GFXTexture*>(NewTemporary(Resource::kTexture));
        if (slot && g_depthTextureMaker(*slot, m_shadowMapSize)) {
            Log::MessageF(kCategoryRendering, "Created Depth Shadow Texture : %dx%d", m_shadowMapSize, m_shadowMapSize);
        } else {
            Drop(slot);
        }
        return slot != nullptr;
    }
    if (caps.PBufferSupport) {
        m_shadowMapSize = 512;
        GFXPBuffer*& slot = m_record.pbuffers[split];
        Drop(slot);
        if (!g_pbufferMaker(512, slot)) {
            slot = nullptr;
            return false;
        }
        Log::MessageF(kCategoryRendering, "Created Color Shadow PBuffer : %dx%d", 512, 512);
        return true;
    }
    return false;
}

void RendererShadowManager::CreateSplitTargets() {
    for (uint32_t s = 0; s < m_splitCount && s < kSplits; ++s) {
        if (!CreateSplitTarget(s)) {
            ReleaseSplitTargets();
            return;
        }
    }
}

void RendererShadowManager::ReleaseSplitTargets() {
    for (uint32_t s = 0; s < kSplits; ++s) {
        Drop(m_record.pbuffers[s]);
        Drop(m_record.colourTextures[s]);
        Drop(m_record.depthTextures[s]);
    }
}

void RendererShadowManager::CreateCasterMaterial() {
    if (m_casterMaterial) return;
    m_casterMaterial = static_cast<GFXMaterial*>(NewTemporary(Resource::kMaterial));
    if (!m_casterMaterial) return;
    GFXMaterial& m = *m_casterMaterial;
    m.Emissive = m.Ambient = m.Diffuse = m.Specular = 0x000000FFu;
    m.Flags |= 0x20u;
    m.Opacity = 255;
}

bool RendererShadowManager::CreateSoftImages() {
    if (!m_softShadows) return false;
    const GFXDevice* device = Device();
    if (!device || !device->GetCaps().DynamicShadowsSupport || !device->GetCaps().DepthTextureSupport) return true;
    return MakeSoftImages(64);
}

bool RendererShadowManager::MakeSoftImages(uint16_t size) {
    ReleaseSoftImages();
    for (uint32_t i = 0; i < 3; ++i) {
        auto* texture = static_cast<GFXTexture*>(NewTemporary(Resource::kTexture));
        if (!texture) continue;
        const bool made = i < 2 ? texture->CreateRGBA(size, size, GFXTexture::kUsageRenderMap, 0, nullptr, 3, false)
                                : texture->CreateDepth24(size, size, GFXTexture::kUsageRenderTarget, 0);
        if (made) {
            m_softImages[i] = texture;
        } else {
            texture->Release();
        }
    }
    if (!m_softImages[0] || !m_softImages[1] || !m_softImages[2]) return false;
    Log::MessageF(kCategoryRendering, "Created Soft Shadow Textures : %dx%d", size, size);
    return true;
}

void RendererShadowManager::ReleaseSoftImages() {
    for (GFXTexture*& image : m_softImages) Drop(image);
}

bool RendererShadowManager::FitSoftImagesToScreen() {
    if (!m_softImages[0] || !m_softImages[1] || !m_softImages[2]) return false;
    GFXDevice* device = Device();
    GFXRenderTarget* target = nullptr;
    if (!device || !device->GetDefaultRenderTarget(target) || !target) return false;
    const uint16_t w = PowerOfTwoBelow(target->GetWidth()), h = PowerOfTwoBelow(target->GetHeight());
    if (m_softImages[0]->Width == w && m_softImages[0]->Height == h) return true;
    return MakeSoftImages(w < h ? w : h);
}

void RendererShadowManager::SetSoftShadowsEnabled(bool enabled) {
    if ((m_softShadows != 0) == enabled) return;
    if (enabled) {
        m_softShadows = 1;
        m_softShadows = CreateSoftImages() ? 1 : 0;
    } else {
        m_softShadows = 0;
        ReleaseSoftImages();
    }
}

void RendererShadowManager::SetShadowMapSize(uint32_t size) {
    if (!m_renderer) return;
    uint16_t clamped = static_cast<uint16_t>(size);
    if (clamped > kMaxShadowMapSize) clamped = kMaxShadowMapSize;
    if (clamped == m_shadowMapSize) return;
    m_shadowMapSize = clamped;
    ReleaseSplitTargets();
    CreateSplitTargets();
}

void RendererShadowManager::ComputeSplitDistances(uint32_t count, float nearZ, float farZ, float out[kSplits]) {
    if (count == 0) return;
    if (count > kSplits) count = kSplits;
    for (uint32_t i = 0; i < count; ++i) {
        const float k = static_cast<float>(i + 1);
        const float exponent = k / static_cast<float>(count);
        double power = 0.0;
        if (std::fabs(nearZ) >= 1e-6f) power = std::pow(static_cast<double>(farZ / nearZ), static_cast<double>(exponent));
        const float d = static_cast<float>(0.5 * k * (farZ - nearZ) / count + 0.5 * nearZ * power);
        out[i] = d > k ? d : k;
    }
}

bool RendererShadowManager::RenderShadowMaps(Object* camera) {
    if (!UsableDevice()) return false;
    m_camera = camera;
    if (!m_record.HasTarget(0)) return false;
    // Casters are drawn only into targets that a device with depth textures or pbuffers made.
    return false;
}

bool RendererShadowManager::RenderShadowReceivers(Object* camera) {
    if (!UsableDevice()) return false;
    if (!m_record.HasTarget(0)) return false;
    m_camera = camera;
    if (m_casters.GetCount() == 0 || m_receivers.GetCount() == 0 || m_lights.GetCount() == 0) return true;
    m_softShadows = (m_softShadows && FitSoftImagesToScreen()) ? 1 : 0;
    return true;
}

}  // namespace EngineCore
