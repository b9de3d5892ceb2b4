/*
 * Fills the reflection and refraction maps of reflectors by rendering the scene again from a
 * private camera. Render first collects the reflectors worth drawing, the ocean's included, then
 * calls RenderPass for each map that has a texture. RenderPass places the camera relative to the
 * reflector's plane, copies the reflector's distances, colours and fog, and has the renderer draw
 * the scene with that plane. The passes work on the renderer's own frustum, fog and pass flags, so
 * these are put back or cleared afterwards. The active camera and a current render target must
 * exist beforehand.
 */
#include "EngineCore/HighLevel/Rendering/RendererReflectionManager.h"

#include <cmath>

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/RendererOcclusionManager.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneOcean.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"

namespace EngineCore {

namespace {

// A vector too short to have a direction gives zero instead of a division by almost zero.
Vector3 UnitOrZero(const Vector3& v) {
    const float length = std::sqrt(v.SquaredLength());
    if (length < 1e-10f) return Vector3(0.0f, 0.0f, 0.0f);
    return Vector3(v.x / length, v.y / length, v.z / length);
}

Vector3 GlobalPosition(const Object* o) {
    Vector3 p;
    o->GetTransform().ComputeGlobalTranslation(p);
    return p;
}

// Axis 0 is X, 1 is Y and any other value Z, in global space and scaled to unit length.
Vector3 GlobalAxis(const Object* o, int axis) {
    Vector3 v;
    const Transform& t = o->GetTransform();
    if (axis == 0) t.ComputeGlobalXAxis(v);
    else if (axis == 1) t.ComputeGlobalYAxis(v);
    else t.ComputeGlobalZAxis(v);
    return UnitOrZero(v);
}

// Whether a reflector is worth a pass this frame.
bool Listed(Object* o, const Frustum& frustum, RendererOcclusionManager& occlusion) {
    // Objects that are switched off, faded out, outside the view or reported hidden by the
    // occlusion queries cost no pass.
    if (!o->IsVisible() || o->IsFadedOutAlongItsParents()) return false;
    if (!o->IsInFrustum(frustum)) return false;
    return !occlusion.IsHidden(o);
}

}  // namespace

RendererReflectionManager::RendererReflectionManager() {
    Kernel* kernel = Kernel::GetInstance();
    ObjectFactory* objects = kernel ? kernel->GetObjectFactory() : nullptr;
    // Stays null without a kernel or object factory, and Render then does nothing.
    m_camera = objects ? objects->CreateObject(Object::kTypeCamera, 0) : nullptr;
}

RendererReflectionManager::~RendererReflectionManager() {
    if (m_camera) m_camera->Release();
    m_camera = nullptr;
    m_reflectors.RemoveAll(true);
    m_spare.RemoveAll(true);
}

void RendererReflectionManager::Render() {
    Renderer* r = m_renderer;
    if (!r || !r->m_scene || !r->m_device || !r->m_device->GetCaps().HardwareRenderingSupport || !m_camera) return;
    Object* active = r->m_scene->GetActiveCamera();
    auto* lens = active ? static_cast<ObjectCameraAttributes*>(active->GetAttributes(Object::kTypeCamera)) : nullptr;
    GFXRenderTarget* target = nullptr;
    if (!lens || !r->m_device->GetRenderTarget(target) || !target) return;
    // The visibility tests below need the active camera's frustum, so it is set before any
    // reflector is collected.
    r->m_frustum = lens->frustum;
    const float w = target->GetWidth(), h = target->GetHeight();
    // Width over height of the visible area: a 1280 by 720 target with equal viewport shares gives
    // about 1.78. An empty height falls back to 1.
    const float aspect = target->Viewport[3] > 0.0f && h > 0.0f ? (target->Viewport[2] * w) / (target->Viewport[3] * h) : 1.0f;

    m_reflectors.RemoveAll(false);
    SceneOcean* ocean = r->m_scene->GetOcean();
    // The ocean's reflector is added without the visibility tests that the scene's other
    // reflectors must pass.
    if (ocean && ocean->surface && ocean->reflector) m_reflectors.Add(ocean->reflector);
    const Scene::ObjectTable& objects = r->m_scene->GetObjects();
    for (uint32_t i = 0; i < objects.GetCount(); ++i) {
        Object* o = objects.GetAt(i);
        if (o->IsKindOf(Object::kTypeReflector) && Listed(o, r->m_frustum, r->GetOcclusionManager())) m_reflectors.Add(o);
    }
    for (uint32_t i = 0; i < m_reflectors.GetCount(); ++i) {
        Object* reflector = m_reflectors[i];
        auto* block = static_cast<ObjectReflectorAttributes*>(reflector->GetAttributes(Object::kTypeReflector));
        if (!block) continue;
        // A reflector may have either map, both or neither; each one with a texture gets its own
        // pass.
        if (block->GetReflectionRenderMap() && block->GetReflectionRenderMap()->GetTexture()) RenderPass(reflector, true, aspect);
        if (block->GetRefractionRenderMap() && block->GetRefractionRenderMap()->GetTexture()) RenderPass(reflector, false, aspect);
        // A pass may leave its own frustum in the renderer, so the active camera's is restored
        // before the next reflector and after the last.
        r->m_frustum = lens->frustum;
    }
}

void RendererReflectionManager::RenderPass(Object* reflector, bool reflection, float aspect) {
    Renderer& r = *m_renderer;
    GFXDevice& device = *r.m_device;
    Object* active = r.m_scene->GetActiveCamera();
    auto* lens = static_cast<ObjectCameraAttributes*>(active->GetAttributes(Object::kTypeCamera));
    auto* camera = static_cast<ObjectCameraAttributes*>(m_camera->GetAttributes(Object::kTypeCamera));
    auto* block = static_cast<ObjectReflectorAttributes*>(reflector->GetAttributes(Object::kTypeReflector));
    GFXRenderMap* map = reflection ? block->GetReflectionRenderMap() : block->GetRefractionRenderMap();
    GFXRenderTarget* target = nullptr;
    if (!camera || !device.GetRenderTarget(target) || !target) return;

    // The plane: normal along the reflector's negated Z axis, through its position.
    const Vector3 n = UnitOrZero(-GlobalAxis(reflector, 2));
    // Chosen so that n.p + d is 0 on the plane. For a surface at height 2 facing up, n is (0, 1,
    // 0) and d is -2.
    const float d = -n.DotProduct(GlobalPosition(reflector));
    const Vector3 c = GlobalPosition(active);
    const float side = n.DotProduct(c) + d;
    // The active camera must be in front of the plane. Behind it, on it, or with a zero normal,
    // the pass ends here before anything has begun.
    if (!(side > 1e-6f)) return;

    Renderer::RenderMapPass pass;
    pass.map = map;
    pass.target = target;
    // Once this succeeds, every path must reach EndRenderMapPass at the bottom.
    if (!r.BeginRenderMapPass(pass, true)) return;
    m_lastScale[0] = target->Viewport[2];
    m_lastScale[1] = target->Viewport[3];

    Transform& t = m_camera->GetTransform();
    float plane[4];
    if (reflection) {
        auto mirror = [&n](const Vector3& v) { return v - n * (2.0f * v.DotProduct(n)); };
        const Vector3 x = UnitOrZero(mirror(GlobalAxis(active, 0)));
        // Mirroring all three axes would turn a right-handed set into a left-handed one, which no
        // rotation can express. Negating Y restores the handedness, so the picture comes out
        // vertically flipped compared with a true mirror image.
        const Vector3 y = UnitOrZero(-mirror(GlobalAxis(active, 1)));
        const Vector3 z = UnitOrZero(mirror(GlobalAxis(active, 2)));
        Quaternion rotation;
        rotation.SetAxes(x, y, z);
        // Moves the camera to its mirror point. With the surface at height 2 and the camera at
        // height 5, side is 3 and the new height is 5 - 6 = -1.
        t.SetTranslation(c - n * (2.0f * side), kGlobalSpace);
        t.SetRotation(rotation, kGlobalSpace);
        plane[0] = n.x, plane[1] = n.y, plane[2] = n.z, plane[3] = d;
    } else {
        Quaternion rotation;
        active->GetTransform().ComputeGlobalRotation(rotation);
        t.SetTranslation(c, kGlobalSpace);
        t.SetRotation(rotation, kGlobalSpace);
        float m = n.SquaredLength();
        const float k = std::fabs(m - 1.0f) >= 1e-6f && m > 0.0f ? 1.0f / std::sqrt(m) : 1.0f;
        // Refraction looks from the active camera's own position, with the plane turned round so
        // that its positive side lies beyond the surface. The example above becomes (0, -1, 0, 2),
        // which gives 2 for a point at height 0.
        plane[0] = -n.x * k, plane[1] = -n.y * k, plane[2] = -n.z * k, plane[3] = -d * k;
    }
    // The matrix, the update notice and the bounding volumes follow the new position and rotation,
    // so they come after both branches.
    t.ComputeGlobalMatrix();
    m_camera->NotifyUpdate();
    m_camera->UpdateBoundingVolumes();
    // Only the field of view comes from the active camera: the pass camera keeps its own near distance,
    // which is also where the pass's fog starts.
    camera->fieldOfView = lens->fieldOfView;
    // The inverse of the aspect, about 0.56 for 1280 by 720, except for a direct pass, which uses
    // 1. An aspect near 0 gives 0 rather than a huge number.
    camera->aspectRatioScale = pass.direct ? 1.0f : (std::fabs(aspect) < 1e-6f ? 0.0f : 1.0f / aspect);
    m_lastAspectScale = camera->aspectRatioScale;
    // Has to be set before the fog below, which takes its end distance from here.
    camera->maxViewDistance = reflection ? block->reflectionViewDistance : block->refractionViewDistance;
    device.SetClearColor(reflection ? block->reflectionClearColour : block->refractionClearColour);

    // When the frame cannot begin, drawing is skipped but the pass is still ended below.
    if (r.BeginRenderMapFrame(pass, true)) {
        device.FogColor = reflection ? block->reflectionFogColour : block->refractionFogColour;
        device.FogDensity = reflection ? block->reflectionFogDensity : block->refractionFogDensity;
        device.FogHeight = reflection ? block->reflectionFogLevel : block->refractionFogLevel;
        device.FogStart = camera->minViewDistance;
        device.FogEnd = camera->maxViewDistance;
        const uint32_t levelFog = reflection ? ObjectReflectorAttributes::kFlagReflectionLevelFog
                                             : ObjectReflectorAttributes::kFlagRefractionLevelFog;
        r.m_heightFog = (block->passFlags & levelFog) ? 1 : 0;
        r.m_fogHeight = device.FogHeight;
        (reflection ? r.m_reflectionPass : r.m_refractionPass) = 1;
        // The pass flags are raised only around RenderScene. DrawOcean, for one, tests them and
        // draws nothing, so the ocean does not appear in its own maps.
        r.m_fogPreset = 1;
        // The pass camera carries the map only while the scene is drawn, so no pointer to a
        // reflector's map remains in it.
        camera->SetRenderMap(map);
        r.RenderScene(m_camera, plane);
        camera->SetRenderMap(nullptr);
        // Clears both pass flags whichever one was set, so the main view afterwards is not taken
        // for a map pass.
        r.m_reflectionPass = r.m_refractionPass = r.m_fogPreset = 0;
    }
    r.EndRenderMapPass(pass);
}

}  // namespace EngineCore
