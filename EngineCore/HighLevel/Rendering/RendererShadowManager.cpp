/*
 * Draws the casters of one light into a shadow map per split of the camera's view, then draws the
 * receivers darkened by those maps. RenderShadowMaps must run before RenderShadowReceivers in a
 * frame: it trims the light and caster lists, fits the splits and fills the light record that the
 * receiver pass reads. Init creates the targets beforehand, as depth textures where the device has
 * them and pixel buffers otherwise. Both passes share the current camera, the caster, receiver and
 * light lists and the record. With soft shadows on, the receiver pass goes through screen-sized
 * images that are blurred and then projected onto the receivers.
 */
#include "EngineCore/HighLevel/Rendering/RendererShadowManager.h"

#include <cmath>
#include <cstring>

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/BoundingSphere.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Plane.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceColors.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXPBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {

constexpr int kCategoryRendering = 2;
// The largest finite float, used both as "no limit" for a split and as the start value of running
// minima, which the first real distance replaces.
constexpr float kFarDistance = 3.4028235e38f;

bool MakeDepth16(GFXTexture& texture, uint16_t size) {
    return texture.CreateDepth16(size, size, GFXTexture::kUsageRenderMap, 0);
}

bool MakePBuffer(uint16_t size, GFXPBuffer*& out) { return GFXPBuffer::Create(size, size, false, out); }

// Process-wide, so a replacement set through SetTargetMakers applies to every manager, and only to
// targets created after it.
RendererShadowManager::DepthTextureMaker g_depthTextureMaker = MakeDepth16;
RendererShadowManager::PBufferMaker g_pbufferMaker = MakePBuffer;

// Gives up one reference and clears the pointer, so a second Drop of the same slot does nothing.
template <typename T> void Drop(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

// Returns null when there is no kernel or no factory, so callers check the result before use. What
// they get is theirs to release.
Resource* NewTemporary(uint32_t type) {
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel ? kernel->GetResourceFactory() : nullptr;
    return factory ? factory->CreateTemporaryResource(type) : nullptr;
}

Vector3 GlobalPosition(const Object* o) {
    Vector3 p;
    if (o) o->GetTransform().ComputeGlobalTranslation(p);
    return p;
}

// Null for a null object and for one without shape attributes, which lets the draw loops skip such
// objects by testing the mesh.
GFXMeshInstance* MeshInstanceOf(const Object* o) {
    auto* shape = o ? static_cast<ObjectShapeAttributes*>(o->GetAttributes(Object::kTypeShape)) : nullptr;
    return shape ? shape->GetMeshInstance() : nullptr;
}

// The light's direction: its global Z axis negated and normalised (zero stays zero).
Vector3 LightDirection(const Object* light) {
    Vector3 z;
    light->GetTransform().ComputeGlobalZAxis(z);
    // The small term keeps the root above zero, so a zero axis is divided by 1e-5 instead of by
    // zero and comes out as a zero vector.
    const float length = std::sqrt(z.x * z.x + z.y * z.y + z.z * z.z + 1e-10f);
    return length > 0.0f ? z * (-1.0f / length) : Vector3();
}

// The bits of the corner number choose the high side: bit 0 for x, bit 1 for y, bit 2 for z.
// Corner 5 is therefore (hi.x, lo.y, hi.z). ShadowReachesView relies on this numbering to find the
// edges.
void BoxCorners(const Vector3& lo, const Vector3& hi, Vector3 out[8]) {
    for (uint32_t c = 0; c < 8; ++c)
        out[c] = Vector3((c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z);
}

void Grow(Vector3& lo, Vector3& hi, const Vector3& p) {
    lo = Vector3(std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z));
    hi = Vector3(std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z));
}

// The two extreme corners are enough, because Grow treats the axes separately.
void GrowBox(Vector3& lo, Vector3& hi, const BoundingBox& box) {
    Grow(lo, hi, box.min);
    Grow(lo, hi, box.max);
}

// The point common to three planes (Cramer's rule); out keeps its value for a determinant below 1e-6.
void IntersectPlanes(const Plane& p, const Plane& q, const Plane& r, Vector3& out) {
    // The planes satisfy ax + by + cz + d = 0, so the right-hand side of the system is -d. Planes
    // with normals along x, y and z and d of -1, -2 and -3 have determinant 1 and meet in (1, 2,
    // 3).
    const float det = p.a * (q.b * r.c - q.c * r.b) - p.b * (q.a * r.c - q.c * r.a) + p.c * (q.a * r.b - q.b * r.a);
    if (std::fabs(det) < 1e-6f) return;
    const float dx = -p.d * (q.b * r.c - q.c * r.b) + p.b * (q.d * r.c - q.c * r.d) - p.c * (q.d * r.b - q.b * r.d);
    const float dy = p.a * (-q.d * r.c + q.c * r.d) + p.d * (q.a * r.c - q.c * r.a) + p.c * (q.a * -r.d + q.d * r.a);
    const float dz = p.a * (q.b * -r.d + q.d * r.b) - p.b * (q.a * -r.d + q.d * r.a) - p.d * (q.a * r.b - q.b * r.a);
    out = Vector3(dx / det, dy / det, dz / det);
}

void SetViewport(GFXRenderTarget& target, float x, float y, float w, float h) {
    target.Viewport[0] = x;
    target.Viewport[1] = y;
    target.Viewport[2] = w;
    target.Viewport[3] = h;
}

}  // namespace

// A null maker brings back the built-in one, so the two pointers can be called without a check.
void RendererShadowManager::SetTargetMakers(DepthTextureMaker depth, PBufferMaker pbuffer) {
    g_depthTextureMaker = depth ? depth : MakeDepth16;
    g_pbufferMaker = pbuffer ? pbuffer : MakePBuffer;
}

// Puts the record into a defined state before any pass has run: the plane values are placeholders
// that SetupSplit overwrites, and the split distances start without a limit.
RendererShadowManager::LightRecord::LightRecord() {
    for (uint32_t s = 0; s < kSplits; ++s) {
        Matrix44& b = biases[s];
        // Half scale plus half offset takes clip coordinates from -1..1 to texture coordinates
        // 0..1: -1 becomes 0, 0 becomes 0.5 and 1 becomes 1.
        b.m[0] = b.m[5] = b.m[10] = 0.5f;
        b.m[12] = b.m[13] = b.m[14] = 0.5f;
        for (Frustum* f : {&lightFrustums[s], &splitFrustums[s]})
            for (Plane& p : f->planes) p = Plane(0.0f, 1.0f, 0.0f, 0.0f);
        splitFar[s] = kFarDistance;
    }
}

RendererShadowManager::RendererShadowManager() {
    m_clipWork.Reserve(32);
    m_clipResult.Reserve(32);
}

RendererShadowManager::~RendererShadowManager() {
    Drop(m_casterMaterial);
    ReleaseSplitTargets();
    ReleaseSoftImages();
    m_casters.RemoveAll(true);
    m_receivers.RemoveAll(true);
    m_lights.RemoveAll(true);
}

// Null until a renderer is set, even if the kernel already has a device; the methods that create
// targets depend on this to do nothing before Init.
GFXDevice* RendererShadowManager::Device() const {
    Kernel* kernel = Kernel::GetInstance();
    return m_renderer && kernel ? kernel->GetGraphicDevice() : nullptr;
}

bool RendererShadowManager::UsableDevice() const {
    const GFXDevice* device = Device();
    return m_enabled && device && device->GetCaps().HardwareRenderingSupport;
}

// Can be called repeatedly: once split 0 has a target, only the renderer pointer is updated and
// nothing is created again.
void RendererShadowManager::Init(Renderer* renderer) {
    if (renderer != m_renderer) m_renderer = renderer;
    if (!m_renderer || m_record.HasTarget(0)) return;
    CreateSplitTargets();
    CreateCasterMaterial();
    CreateSoftImages();
}

// Makes the target of one split, replacing an earlier one. A device with depth textures gets one
// of the current map size, and a failure there is final, without trying a pixel buffer.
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
        // Pixel buffers have a fixed size, and the member is overwritten so that it tells the real
        // size. A size set earlier is lost on such devices.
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

// All or nothing: one failing split releases the ones made before it, so a test of split 0 speaks
// for the whole set.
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

// One material serves all casters. DrawCaster rewrites its cut-out settings for each subset, while
// the colours and opacity set here stay as they are.
void RendererShadowManager::CreateCasterMaterial() {
    if (m_casterMaterial) return;
    m_casterMaterial = static_cast<GFXMaterial*>(NewTemporary(Resource::kMaterial));
    if (!m_casterMaterial) return;
    GFXMaterial& m = *m_casterMaterial;
    m.Emissive = m.Ambient = m.Diffuse = m.Specular = 0x000000FFu;
    m.Flags |= 0x20u;
    m.Opacity = 255;
}

// The result tells whether soft shadows may stay switched on. A device without depth shadow
// textures answers true without making images; the first receiver pass then finds none and
// switches the option off.
bool RendererShadowManager::CreateSoftImages() {
    if (!m_softShadows) return false;
    const GFXDevice* device = Device();
    if (!device || !device->GetCaps().DynamicShadowsSupport || !device->GetCaps().DepthTextureSupport) return true;
    // Only a starting size: FitSoftImagesToScreen makes the images again in the screen's size at
    // the first soft receiver pass.
    return MakeSoftImages(64, 64);
}

// Images 0 and 1 are the colour images of the blur, image 2 is a depth image. A texture that can't
// be created is released at once and leaves its slot null; the others stay, so users must test all
// three slots.
bool RendererShadowManager::MakeSoftImages(uint16_t width, uint16_t height) {
    ReleaseSoftImages();
    for (uint32_t i = 0; i < 3; ++i) {
        auto* texture = static_cast<GFXTexture*>(NewTemporary(Resource::kTexture));
        if (!texture) continue;
        const bool made = i < 2 ? texture->CreateRGBA(width, height, GFXTexture::kUsageRenderMap, 0, nullptr, 3, false)
                                : texture->CreateDepth24(width, height, GFXTexture::kUsageRenderTarget, 0);
        if (made) {
            m_softImages[i] = texture;
        } else {
            texture->Release();
        }
    }
    if (!m_softImages[0] || !m_softImages[1] || !m_softImages[2]) return false;
    Log::MessageF(kCategoryRendering, "Created Soft Shadow Textures : %dx%d", width, height);
    return true;
}

void RendererShadowManager::ReleaseSoftImages() {
    for (GFXTexture*& image : m_softImages) Drop(image);
}

// Called for each soft receiver pass, but makes new images only when the wanted size has changed.
// False means that soft shadows can't be drawn.
bool RendererShadowManager::FitSoftImagesToScreen() {
    if (!m_softImages[0] || !m_softImages[1] || !m_softImages[2]) return false;
    GFXDevice* device = Device();
    GFXRenderTarget* target = nullptr;
    if (!device || !device->GetDefaultRenderTarget(target) || !target) return false;
    // The largest power of two within the screen on each side, at most the largest shadow map.
    auto side = [](uint32_t v) {
        const uint32_t p = ImageUtils::FloorPowerOfTwo(v);
        return static_cast<uint16_t>(p < kMaxShadowMapSize ? p : kMaxShadowMapSize);
    };
    // For a 1920x1080 target both sides become 1024, unless the largest shadow map is smaller.
    const uint16_t w = side(target->GetWidth()), h = side(target->GetHeight());
    // Comparing image 0 is enough, since MakeSoftImages gives the three images the same size.
    if (m_softImages[0]->Width == w && m_softImages[0]->Height == h) return true;
    return MakeSoftImages(w, h);
}

void RendererShadowManager::SetSoftShadowsEnabled(bool enabled) {
    if ((m_softShadows != 0) == enabled) return;
    if (enabled) {
        // The flag has to be set before the call, because CreateSoftImages returns false while it
        // is off. The result then decides whether it stays on.
        m_softShadows = 1;
        m_softShadows = CreateSoftImages() ? 1 : 0;
    } else {
        m_softShadows = 0;
        ReleaseSoftImages();
    }
}

// Ignored before a renderer is set. A changed size releases the maps of all splits and makes them
// anew, so their contents are gone until the next shadow map pass.
void RendererShadowManager::SetShadowMapSize(uint32_t size) {
    if (!m_renderer) return;
    uint16_t clamped = static_cast<uint16_t>(size);
    if (clamped > kMaxShadowMapSize) clamped = kMaxShadowMapSize;
    if (clamped == m_shadowMapSize) return;
    m_shadowMapSize = clamped;
    ReleaseSplitTargets();
    CreateSplitTargets();
}

// Each far distance is the sum of half an even division of the range and half a logarithmic one,
// so near splits are shorter. Near 1, far 100 and count 2 give 24.75 + 5 = 29.75 and 49.5 + 50 =
// 99.5. Entries from count on keep their values, and a count of 0 writes nothing.
void RendererShadowManager::ComputeSplitDistances(uint32_t count, float nearZ, float farZ, float out[kSplits]) {
    if (count == 0) return;
    if (count > kSplits) count = kSplits;
    for (uint32_t i = 0; i < count; ++i) {
        const float k = static_cast<float>(i + 1);
        const float exponent = k / static_cast<float>(count);
        double power = 0.0;
        // A near distance of about zero would divide by zero, so the logarithmic half is then left
        // out and the even half remains.
        if (std::fabs(nearZ) >= 1e-6f) power = std::pow(static_cast<double>(farZ / nearZ), static_cast<double>(exponent));
        const float d = static_cast<float>(0.5 * k * (farZ - nearZ) / count + 0.5 * nearZ * power);
        // Split i ends no nearer than i + 1 units, which keeps the distances rising for a tiny or
        // empty range. A power that is not a number also ends here, as the comparison is then
        // false.
        out[i] = d > k ? d : k;
    }
}

// The first value caps the depth range in ComputeDepthRange and goes to the device together with
// the second; the third is the projected size below which FilterCasters drops a caster.
void RendererShadowManager::SetDistances(float maxDistance, float fadeDistance, float minCasterSize) {
    m_maxDistance = maxDistance;
    m_fadeDistance = fadeDistance;
    m_minCasterSize = minCasterSize;
}

// Gives the part of the target, from its lower-left corner, that a map of this size covers. Size
// 512 on 1024x768 gives 0.5 by about 0.667. A map larger than the target is cut to 1, and a side
// of zero counts as 1.
void RendererShadowManager::ComputeShadowViewport(uint32_t size, uint32_t width, uint32_t height, float out[4]) {
    auto fraction = [size](uint32_t side) {
        const float f = side ? static_cast<float>(size) / static_cast<float>(side) : 1.0f;
        return f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f;
    };
    out[0] = out[1] = 0.0f;
    out[2] = fraction(width);
    out[3] = fraction(height);
}

// Needs m_camera to be set. The value serves two ends: FilterCasters compares it with the smallest
// caster size, and BindSubset chooses the index buffer by it.
float RendererShadowManager::ProjectedSize(const Object* object) const {
    return Renderer::ScreenSize(object->GetBoundingBox(), GlobalPosition(m_camera), Renderer::LODScale(m_camera));
}

// Sweeps each edge of the caster's box 10000 units along the light and clips the resulting quad
// against the camera's frustum. One quad with something left inside is enough, so a caster outside
// the view stays when its shadow falls into it.
bool RendererShadowManager::ShadowReachesView(const Object* caster, const Object* light) {
    const auto* lens = static_cast<const ObjectCameraAttributes*>(m_camera->GetAttributes(Object::kTypeCamera));
    if (!lens) return false;
    const Vector3 d = LightDirection(light) * 10000.0f;
    const BoundingBox& b = caster->GetBoundingBox();
    Vector3 corners[8];
    BoxCorners(b.min, b.max, corners);
    // The twelve edges of the box: corner pairs that differ in one axis bit.
    for (uint32_t i = 0; i < 8; ++i) {
        for (uint32_t bit = 1; bit < 8; bit <<= 1) {
            // Visits an edge from its lower corner only: of the 24 pairs of corner and bit, half
            // have the bit set, which leaves the 12 edges.
            if (i & bit) continue;
            const Vector3& p0 = corners[i];
            const Vector3& p1 = corners[i | bit];
            m_polygon.RemoveAll(false);
            // The points go round the outline of the quad; in another order its sides would cross
            // and the clipping would work on a twisted shape.
            m_polygon.Add(p0);
            m_polygon.Add(p0 + d);
            m_polygon.Add(p1 + d);
            m_polygon.Add(p1);
            if (lens->frustum.ClipPolygon(m_clipWork, m_polygon, m_clipResult) && m_clipResult.GetCount() > 0) return true;
        }
    }
    return false;
}

// Removes casters from the shared list itself, so RenderSplit draws only the rest and
// RenderShadowReceivers sees an empty list when none is left.
void RendererShadowManager::FilterCasters(const Object* light) {
    for (uint32_t i = 0; i < m_casters.GetCount();) {
        const Object* caster = m_casters[i];
        if (!(ProjectedSize(caster) < m_minCasterSize) && ShadowReachesView(caster, light)) {
            ++i;
        } else {
            // The index stays where it is, because another caster now occupies this position.
            m_casters.RemoveAt(i);
        }
    }
}

// Finds how deep the receivers lie in the view and narrows the range to be split to that. Needs
// the receivers' box from ShadowMapPass, and a camera with camera attributes.
void RendererShadowManager::ComputeDepthRange() {
    const auto* lens = static_cast<const ObjectCameraAttributes*>(m_camera->GetAttributes(Object::kTypeCamera));
    Vector3 corners[8];
    BoxCorners(m_receiverMin, m_receiverMax, corners);
    const Plane& farPlane = lens->frustum.planes[Frustum::kFar];
    const Plane& nearPlane = lens->frustum.planes[Frustum::kNear];
    float toFar = kFarDistance, toNear = kFarDistance;
    for (const Vector3& c : corners) {
        toFar = std::fmin(toFar, farPlane.Evaluate(c));
        toNear = std::fmin(toNear, nearPlane.Evaluate(c));
    }
    // With view distances 1 and 1000 and receivers between depths 51 and 301, toFar is 699 and the
    // far end is 301. toNear is 50, so the range becomes 51 to 351. The cap by m_maxDistance comes
    // before that shift, so the end may exceed it by toNear.
    float shadowFar = lens->maxViewDistance - toFar;
    if (shadowFar > m_maxDistance) shadowFar = m_maxDistance;
    float shadowNear = lens->minViewDistance;
    if (toNear > 0.0f) {
        shadowNear += toNear;
        shadowFar += toNear;
    }
    m_record.shadowNear = shadowNear;
    m_record.shadowFar = shadowFar;
}

// Cuts the camera's frustum at the split's distance and fits an orthographic light view around the
// piece. Needs splitFar and the casters' box to be filled in. False for a light that is not
// directional, which makes ShadowMapPass stop after this split; the light matrices are then left
// untouched.
bool RendererShadowManager::SetupSplit(uint32_t s, const Object* light) {
    const auto* lens = static_cast<const ObjectCameraAttributes*>(m_camera->GetAttributes(Object::kTypeCamera));
    LightRecord& r = m_record;
    // Every split starts at the camera's near plane and ends at its own far distance.
    Frustum& f = r.splitFrustums[s];
    f = lens->frustum;
    Plane& farPlane = f.planes[Frustum::kFar];
    const Plane& nearPlane = f.planes[Frustum::kNear];
    // The normal times -d is a point on the far plane. As near and far planes are parallel, its
    // distance from the near plane is the distance between the two.
    const Vector3 onFar = farPlane.GetNormal() * -farPlane.d;
    const float e = nearPlane.Evaluate(onFar);
    // The normals point into the frustum, so a smaller d moves the far plane inwards. With 1000
    // between the planes and a split distance of 100, d drops by 900 and 100 remain. A frustum
    // already shorter than the split is not stretched.
    if (e > r.splitFar[s]) farPlane.d -= e - r.splitFar[s];
    // The three planes that meet in each corner, the four near corners first and then the four far
    // ones in the same order.
    static const uint32_t kCornerPlanes[8][3] = {
        {Frustum::kLeft, Frustum::kBottom, Frustum::kNear}, {Frustum::kRight, Frustum::kBottom, Frustum::kNear},
        {Frustum::kRight, Frustum::kTop, Frustum::kNear},   {Frustum::kLeft, Frustum::kTop, Frustum::kNear},
        {Frustum::kLeft, Frustum::kBottom, Frustum::kFar},  {Frustum::kRight, Frustum::kBottom, Frustum::kFar},
        {Frustum::kRight, Frustum::kTop, Frustum::kFar},    {Frustum::kLeft, Frustum::kTop, Frustum::kFar}};
    Vector3 lo(999999.0f, 999999.0f, 999999.0f), hi(-999999.0f, -999999.0f, -999999.0f);
    for (uint32_t c = 0; c < 8; ++c) {
        IntersectPlanes(f.planes[kCornerPlanes[c][0]], f.planes[kCornerPlanes[c][1]], f.planes[kCornerPlanes[c][2]],
                        r.corners[s][c]);
        Grow(lo, hi, r.corners[s][c]);
    }
    r.splitMin[s] = lo;
    r.splitMax[s] = hi;
    const auto* attributes = static_cast<const ObjectLightAttributes*>(light->GetAttributes(Object::kTypeLight));
    if (!attributes || attributes->kind != ObjectLightAttributes::kKindDirectional) return false;

    // Undoes the negation in LightDirection, giving the direction back towards the light.
    const Vector3 z = LightDirection(light) * -1.0f;
    // Sixteen box diagonals back from the middle, so the split lies well in front of the light's
    // eye: with a diagonal of 10 the eye is 160 away and the split's box spans depths of about 155
    // to 165.
    const Vector3 eye = (lo + hi) * 0.5f + z * (16.0f * (hi - lo).Length());
    Quaternion rotation;
    light->GetTransform().ComputeGlobalRotation(rotation);
    Matrix44 placed;
    placed.Set(eye, rotation);
    Matrix44& view = r.lightViews[s];
    view.SetInverse(placed);
    Vector3 corners[8];
    BoxCorners(m_casterMin, m_casterMax, corners);
    Vector2 windowMin(kFarDistance, kFarDistance), windowMax(-kFarDistance, -kFarDistance);
    float nearest = kFarDistance, farthest = -kFarDistance;
    for (uint32_t k = 0; k < 16; ++k) {
        const Vector3 p = view.TransformAffinePoint(k < 8 ? r.corners[s][k] : corners[k - 8]);
        // Only the split's corners set the width and height of the window, to spend the map on
        // what the camera sees. The casters' corners widen just the depth, so a caster between the
        // light and the split is not clipped away.
        if (k < 8) {
            windowMin = Vector2(std::fmin(windowMin.x, p.x), std::fmin(windowMin.y, p.y));
            windowMax = Vector2(std::fmax(windowMax.x, p.x), std::fmax(windowMax.y, p.y));
        }
        // The view looks down its negative z axis, so the depth is -z.
        nearest = std::fmin(nearest, -p.z);
        farthest = std::fmax(farthest, -p.z);
    }
    const float span = farthest - nearest;
    // The far end gets a margin of 2 units, or of half the span when that is 4 or less: a span of
    // 100 adds 2, a span of 3 adds 1.5.
    r.lightProjections[s].SetOrthoOffCenter(windowMin, windowMax, nearest, farthest + (span > 4.0f ? 2.0f : span * 0.5f));
    // Applied from right to left: world to light view, to clip space, to 0..1 in the map.
    // DrawReceiver adds the object's own matrix on the right.
    r.textureMatrices[s] = r.biases[s] * r.lightProjections[s] * view;
    r.lightFrustums[s].Set(view, r.lightProjections[s]);
    return true;
}

// Draws the casters into the map of one split from the light's view. The viewport, view and
// projection are saved first and put back at the end, because the camera's passes that follow use
// the same device and target.
void RendererShadowManager::RenderSplit(uint32_t s) {
    GFXDevice* device = Device();
    GFXRenderTarget* target = nullptr;
    if (!device || !device->GetRenderTarget(target) || !target) return;
    Matrix44 view, projection;
    device->GetViewMatrix(view);
    device->GetProjectionMatrix(projection);
    float viewport[4];
    std::memcpy(viewport, target->Viewport, sizeof(viewport));
    LightRecord& r = m_record;
    const GFXColor white(0xFFFFFFFFu);
    if (r.pbuffers[s]) {
        // This kind of map holds colour only: casters are drawn over a white background without a
        // depth test, so their order doesn't matter.
        device->BeginPBufferRendering(r.pbuffers[s]);
        device->ClearWithColor(true, true, true, white);
        device->SetColorWriteEnable(true);
        device->SetDepthTestAndWriteEnable(false, false);
        SetViewport(*target, 0.0f, 0.0f, 1.0f, 1.0f);
    } else {
        // When rendering into the texture can't begin, the flag stays 0 and the map is drawn into
        // a corner of the current target and copied from there.
        if (device->GetCaps().DynamicShadowsSupport) m_renderToTexture = device->BeginRenderToTexture();
        const bool depth = r.depthTextures[s] != nullptr;
        // A depth map needs only the depth cleared and written, a colour map only the colour.
        device->ClearWithColor(!depth, depth, depth, white);
        device->SetColorWriteEnable(!depth);
        device->SetDepthTestAndWriteEnable(depth, depth);
        float shadowViewport[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        if (!m_renderToTexture) ComputeShadowViewport(m_shadowMapSize, target->GetWidth(), target->GetHeight(), shadowViewport);
        SetViewport(*target, shadowViewport[0], shadowViewport[1], shadowViewport[2], shadowViewport[3]);
    }
    device->SetViewMatrix(r.lightViews[s]);
    device->SetProjectionMatrix(r.lightProjections[s]);
    for (uint32_t i = 0; i < m_casters.GetCount(); ++i) DrawCaster(s, m_casters[i]);
    if (r.pbuffers[s]) {
        device->EndPBufferRendering();
    } else {
        if (m_renderToTexture) {
            device->EndRenderToTexture();
        } else {
            target->CopyToTexture(r.depthTextures[s] ? r.depthTextures[s] : r.colourTextures[s]);
        }
    }
    SetViewport(*target, viewport[0], viewport[1], viewport[2], viewport[3]);
    // The copy path has left the map's picture in the frame, so the frame is wiped before anything
    // else is drawn into it.
    if (!r.pbuffers[s] && !m_renderToTexture) device->Clear(true, true, true);
    // Reset for the next split, which sets the flag only on devices with dynamic shadow support
    // and would otherwise read a stale value.
    m_renderToTexture = 0;
    device->SetViewMatrix(view);
    device->SetProjectionMatrix(projection);
}

// Scales the material's 0..255 opacity to 0..1 and blends it with the instance's override by the
// override's factor. Opacity 255 with an override of 0.2 at factor 0.5 gives 0.5 + 0.1 = 0.6. The
// material must not be null.
float RendererShadowManager::SubsetOpacity(const GFXMeshInstance* instance, uint32_t subset, const GFXMaterial* material) {
    const float a = material->Opacity * 0.003921569f;
    const GFXMeshInstance::SubsetMaterialOverride* o =
        (instance->StateFlags & GFXMeshInstance::kStateOverrides) ? instance->FindSubsetMaterialOverride(subset) : nullptr;
    return o ? a * (1.0f - o->OpacityFactor) + o->Opacity * o->OpacityFactor : a;
}

// Shared by casters and receivers, which have checked that the subset exists. Skinning is updated
// before the vertex buffer is chosen and bound.
void RendererShadowManager::BindSubset(GFXMesh* mesh, GFXMeshInstance* instance, uint32_t i, float factor) {
    GFXDevice* device = Device();
    GFXMeshSubset* subset = mesh->GetSubset(i);
    m_renderer->UpdateSkinning(mesh, instance, subset);
    const bool combined = device->GetCaps().InstanceBufferSupport != 0;
    device->SetPrimitiveType(subset->PrimitiveType);
    device->SetVertexBuffer(combined ? instance->GetSubsetVertexBuffer(i) : subset->VertexBuffer);
    device->SetIndexBuffer(Renderer::SelectIndexBuffer(*subset, factor));
    // Shadows need none of these inputs; clearing them keeps those of an earlier draw from staying
    // bound.
    device->SetVertexColorBuffer(nullptr);
    device->SetTangentBuffer(nullptr);
    device->SetLightMapUVBuffer(nullptr);
    device->SetLightMapTexture(nullptr);
}

// Returns true whether the caster was drawn, culled or had nothing to draw.
bool RendererShadowManager::DrawCaster(uint32_t s, Object* caster) {
    GFXDevice* device = Device();
    const Frustum& frustum = m_record.lightFrustums[s];
    // The sphere is tested first, and the box then rejects casters whose sphere only touches the
    // frustum. The frustum's depth covers the casters' whole box, so culling here is by the
    // split's window.
    if (frustum.ClassifySphere(caster->GetBoundingSphere()) == Frustum::kOutside ||
        frustum.ClassifyBox(caster->GetBoundingBox()) == Frustum::kOutside)
        return true;
    const Transform& t = caster->GetTransform();
    device->SetWorldMatrix(t.globalMatrix, &t.inverseGlobalMatrix);
    const float factor = ProjectedSize(caster);
    device->OptionByte0 = 0;
    GFXMaterial* cm = m_casterMaterial;
    if (!cm) return true;
    device->SetMaterial(cm);
    GFXMeshInstance* instance = MeshInstanceOf(caster);
    GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
    for (uint32_t i = 0; mesh && i < mesh->GetSubsetCount(); ++i) {
        GFXMaterial* material = instance->GetSubsetMaterial(i);
        if (!material || !(material->Flags & GFXMaterial::kFlagCastShadows) || !mesh->GetSubset(i)) continue;
        // Fully transparent subsets cast no shadow. Written as a negated comparison, the test also
        // skips an opacity that is not a number.
        if (!(SubsetOpacity(instance, i, material) > 1e-6f)) continue;
        const GFXMeshInstance::SubsetMaterialOverride* o =
            (instance->StateFlags & GFXMeshInstance::kStateOverrides) ? instance->FindSubsetMaterialOverride(i) : nullptr;
        GFXTexture* alpha = nullptr;
        // An override's map of kind 1 goes before the material's own effect map.
        if (o && o->EffectMap0 && o->EffectMap0Kind == 1) {
            alpha = static_cast<GFXTexture*>(o->EffectMap0);
        } else if (material->Flags & (GFXMaterial::kFlagEffectMap0Texture | GFXMaterial::kFlagEffectMap0TextureClip |
                                      GFXMaterial::kFlagEffectMap0RenderMap | GFXMaterial::kFlagEffectMap0Movie)) {
            alpha = material->GetEffectMap0Texture();
        }
        // The map is used only to cut holes into the shadow, which a format without alpha can't
        // do.
        if (alpha && !GFXDeviceColors::FormatHasAlpha(alpha->PixelFormat)) alpha = nullptr;
        // The caster material still carries the values of the previous subset, so everything that
        // differs between subsets is written again, also when there is no map.
        cm->Flags = (cm->Flags & ~GFXMaterial::kFlagTwoSided) | (material->Flags & GFXMaterial::kFlagTwoSided);
        cm->OpacityThreshold = material->OpacityThreshold;
        cm->SetEffectMap0Texture(alpha);
        cm->SetEffectMapBlendMode(alpha ? 1 : 0);
        cm->FilteringMode = material->FilteringMode;
        GFXMaterial::TextureMappingModifier* source = material->GetEffectMap0Modifier();
        if (alpha && source && (material->Flags & GFXMaterial::kFlagEffectMap0Modifier)) {
            if (!cm->GetEffectMap0Modifier()) cm->CreateEffectMap0TextureMappingModifier();
            if (GFXMaterial::TextureMappingModifier* target = cm->GetEffectMap0Modifier()) *target = *source;
        } else if (GFXMaterial::TextureMappingModifier* target = cm->GetEffectMap0Modifier()) {
            // A modifier made for an earlier subset is kept but switched off, so that its texture
            // movement does not reach this one.
            target->TexCoordGenMode = 0;
            target->AnimatedChannels = 0;
        }
        BindSubset(mesh, instance, i, factor);
        device->DrawPrimitives(false, m_casterDrawFlag != 0, 15, instance->Opacity * 0.003921569f,
                               m_casterDrawFlag ? -1.0f : -2.0f, 1.0f);
    }
    return true;
}

bool Renderer::EditionDrawStubA(GFXDevice*, float, float, bool) { return false; }

bool Renderer::EditionDrawStubB(GFXDevice*, const Vector3*, uint32_t, uint32_t) { return false; }

// The camera is kept in m_camera, which ProjectedSize, the culling and the split setup read, so it
// has to be stored before the pass starts.
bool RendererShadowManager::RenderShadowMaps(Object* camera) {
    if (!UsableDevice()) return false;
    m_camera = camera;
    return ShadowMapPass();
}

// The order is fixed: the receivers' box feeds the depth range, the range feeds the split
// distances, and SetupSplit needs those and the box of the casters that survived the filter. True
// means that at least one split was processed.
bool RendererShadowManager::ShadowMapPass() {
    if (!m_record.HasTarget(0) || !m_camera || !m_camera->GetAttributes(Object::kTypeCamera)) return false;
    m_receiverMin = Vector3(999999.0f, 999999.0f, 999999.0f);
    m_receiverMax = Vector3(-999999.0f, -999999.0f, -999999.0f);
    for (uint32_t i = 0; i < m_receivers.GetCount(); ++i) GrowBox(m_receiverMin, m_receiverMax, m_receivers[i]->GetBoundingBox());
    // Leaving because of an empty list keeps the old split data in the record.
    // RenderShadowReceivers tests the same three lists, so it does not draw with that data as long
    // as the lists are unchanged.
    if (m_receivers.GetCount() == 0) return false;
    while (m_lights.GetCount() > 1) m_lights.RemoveLast();
    // The record holds the maps of a single light, so the list has been cut to its first entry,
    // and the receiver pass sees it that way too.
    if (m_lights.GetCount() == 0) return false;
    const Object* light = m_lights[0];
    FilterCasters(light);
    if (m_casters.GetCount() == 0) return false;
    m_casterMin = Vector3(999999.0f, 999999.0f, 999999.0f);
    m_casterMax = Vector3(-999999.0f, -999999.0f, -999999.0f);
    // Measured after the filter, so dropped casters do not stretch the depth of the light's
    // projection.
    for (uint32_t i = 0; i < m_casters.GetCount(); ++i) GrowBox(m_casterMin, m_casterMax, m_casters[i]->GetBoundingBox());
    GFXDevice* device = Device();
    device->ClearLights();
    device->OptionByte0 = 0;
    ComputeDepthRange();
    ComputeSplitDistances(m_splitCount, m_record.shadowNear, m_record.shadowFar, m_record.splitFar);
    m_record.splitsRendered = 0;
    for (uint32_t s = 0; s < m_splitCount && s < kSplits; ++s) {
        const bool directional = SetupSplit(s, light);
        RenderSplit(s);
        ++m_record.splitsRendered;
        // Further splits are set up for directional lights only.
        if (!directional) break;
    }
    return true;
}

// False means that shadows can't be drawn on this device or without a target; having nothing to
// draw counts as success. The shadow colour comes from the current scene, with a mid grey when
// there is none.
bool RendererShadowManager::RenderShadowReceivers(Object* camera) {
    if (!UsableDevice()) return false;
    if (!m_record.HasTarget(0)) return false;
    m_camera = camera;
    if (m_casters.GetCount() == 0 || m_receivers.GetCount() == 0 || m_lights.GetCount() == 0) return true;
    GFXDevice* device = Device();
    device->ClearLights();
    device->OptionByte0 = 0;
    const Scene* scene = m_renderer->GetCurrentScene();
    device->SetShadowColor(scene ? scene->GetSettings().shadowAmbientColor : GFXColor(0x7F7F7FFFu));
    for (uint32_t i = 0; i < m_lights.GetCount(); ++i) DrawLightReceivers();
    return true;
}

// Either the splits drawn in the last map pass or split 0 alone. DrawLightReceivers and
// DrawReceiver both use it, so maps and texture matrices are set for the same stages.
uint32_t RendererShadowManager::ReceiverStageCount() const { return m_allSplitReceivers ? m_record.splitsRendered : 1u; }

// Binds the split maps and draws the receivers with them, straight into the current target or, for
// soft shadows, into an image that is blurred and projected afterwards.
void RendererShadowManager::DrawLightReceivers() {
    GFXDevice* device = Device();
    const LightRecord& r = m_record;
    for (uint32_t i = 0; i < ReceiverStageCount() && i < kSplits; ++i) {
        const uint8_t stage = static_cast<uint8_t>(i);
        // A split is bound through the call that fits its kind of target: C for pixel buffers, A
        // for colour textures, B for depth textures.
        if (r.pbuffers[i]) {
            device->SetShadowSplitMapC(stage, r.pbuffers[i]);
        } else if (r.colourTextures[i]) {
            device->SetShadowSplitMapA(stage, r.colourTextures[i]);
        } else if (r.depthTextures[i]) {
            device->SetShadowSplitMapB(stage, r.depthTextures[i]);
        }
        device->SetShadowSplitDistance(stage, r.splitFar[i]);
    }
    device->SetShadowDistance0(m_maxDistance);
    device->SetShadowDistance1(m_fadeDistance);
    const bool soft = m_softShadows && FitSoftImagesToScreen();
    // A failure here switches soft shadows off for later frames as well, until
    // SetSoftShadowsEnabled turns them on again.
    m_softShadows = soft ? 1 : 0;
    bool intoSoftImage = false;
    if (soft && device->BeginRenderToTexture()) {
        intoSoftImage = true;
        device->ClearWithColor(true, true, true, GFXColor(0xFFFFFF00u));
    }
    if (device->BeginSplitShadowReceiving()) {
        device->SetMaterial(nullptr);
        if (soft) {
            // Lays down the receivers' depth without colour, so the colour pass below shades only
            // the surface nearest to the camera.
            device->SetColorWriteEnable(false);
            device->SetDepthTestAndWriteEnable(true, true);
            for (uint32_t i = 0; i < m_receivers.GetCount(); ++i) DrawReceiver(m_receivers[i], 0, true);
        }
        device->SetColorWriteEnable(true);
        device->SetDepthTestAndWriteEnable(true, false);
        for (uint32_t i = 0; i < m_receivers.GetCount(); ++i) DrawReceiver(m_receivers[i], 0, false);
        device->EndSplitShadowReceiving();
    }
    if (intoSoftImage) device->EndRenderToTexture();
    // Clears all stages, not only those used above, so no split map stays bound for later draws.
    for (uint8_t stage = 0; stage < kSplits; ++stage) {
        device->SetShadowSplitMapA(stage, nullptr);
        device->SetShadowSplitMapB(stage, nullptr);
        device->SetShadowSplitMapC(stage, nullptr);
    }
    if (!soft) return;
    // Saved around the full-screen blur drawing, because the receivers are drawn once more with
    // the camera's matrices afterwards.
    Matrix44 view, projection;
    device->GetViewMatrix(view);
    device->GetProjectionMatrix(projection);
    const struct {
        GFXTexture* source;
        bool horizontal;
    } blurs[2] = {{m_softImages[0], true}, {m_softImages[1], false}};
    for (const auto& blur : blurs) {
        // A direction that can't begin is skipped, and the other one is still tried.
        if (!device->BeginRenderToTexture()) continue;
        if (device->BeginPostRenderEffectDrawing()) {
            if (blur.horizontal) {
                device->DrawHorizontalBlur(blur.source, 0, 1.0f);
            } else {
                device->DrawVerticalBlur(blur.source, 0, 1.0f);
            }
            device->EndPostRenderEffectDrawing();
        }
        device->EndRenderToTexture();
    }
    device->SetViewMatrix(view);
    device->SetProjectionMatrix(projection);
    // After both blurs the shadow is read from image 0 through stage 0, and the receivers are
    // drawn again in mode 1 to project it onto them.
    device->SetShadowSplitMapA(0, m_softImages[0]);
    if (device->BeginShadowReceiving()) {
        device->SetColorWriteEnable(true);
        device->SetDepthTestAndWriteEnable(true, false);
        for (uint32_t i = 0; i < m_receivers.GetCount(); ++i) DrawReceiver(m_receivers[i], 1, false);
        device->EndShadowReceiving();
    }
    device->SetShadowSplitMapA(0, nullptr);
}

// Mode 0 compares the receiver with the split maps, where depthOnly selects the depth pass; mode 1
// projects the blurred image. Colour maps hold no depth to compare, so with them a subset that
// casts would darken itself and is left out.
void RendererShadowManager::DrawReceiver(Object* receiver, uint32_t passMode, bool depthOnly) {
    GFXDevice* device = Device();
    const LightRecord& r = m_record;
    // Without this test, 0 - 1 would wrap round and index far beyond the frustums.
    if (m_allSplitReceivers && r.splitsRendered == 0) return;
    // The splits share the near plane and the last one reaches farthest, so its frustum stands for
    // all of them.
    const uint32_t cullSplit = m_allSplitReceivers ? r.splitsRendered - 1u : 0u;
    if (r.lightFrustums[cullSplit].ClassifySphere(receiver->GetBoundingSphere()) == Frustum::kOutside) return;
    const Transform& t = receiver->GetTransform();
    device->SetWorldMatrix(t.globalMatrix, &t.inverseGlobalMatrix);
    const float factor = ProjectedSize(receiver);
    // With the object's matrix included, vertices go directly from object space to map
    // coordinates. Mode 1 reads no split map and needs no such matrix.
    if (passMode == 0)
        for (uint32_t i = 0; i < ReceiverStageCount() && i < kSplits; ++i)
            device->SetTextureMatrix(static_cast<uint8_t>(i), (r.textureMatrices[i] * t.globalMatrix).Transposed());
    GFXMeshInstance* instance = MeshInstanceOf(receiver);
    GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
    for (uint32_t i = 0; mesh && i < mesh->GetSubsetCount(); ++i) {
        GFXMeshSubset* subset = mesh->GetSubset(i);
        GFXMaterial* material = instance->GetSubsetMaterial(i);
        if (!subset || !subset->VertexBuffer || !material || !(material->Flags & GFXMaterial::kFlagReceiveShadows)) continue;
        if (!(SubsetOpacity(instance, i, material) > 1e-6f)) continue;
        // With colour shadow maps a caster does not receive.
        if (!r.depthTextures[0] && (material->Flags & GFXMaterial::kFlagCastShadows)) continue;
        BindSubset(mesh, instance, i, factor);
        if (passMode == 1) {
            device->DrawProjectedShadow();
        } else {
            device->DrawSplitShadows(depthOnly ? 1 : 0);
        }
    }
}

}  // namespace EngineCore
