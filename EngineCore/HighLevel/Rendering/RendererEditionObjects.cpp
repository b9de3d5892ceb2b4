// The edition helpers of scene objects: one pass per object kind, the highlights of the selected objects
// (bounding volumes, skeletons, physics bodies and joints) and the tag labels.

#include <cmath>

#include "EngineCore/EditionLevel/Object/ObjectEditionData.h"
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Navigation/NAVController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectOccluderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/RendererEditionManager.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneEditionManager.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Plane.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"

namespace EngineCore {

namespace {

// A quarter turn in radians, with which DrawThreeRings tilts the ring mesh into the other two
// planes.
constexpr float kHalfPi = 1.5707963267948966f;

Vector3 GlobalTranslation(const Object* o) {
    Vector3 p;
    o->GetTransform().ComputeGlobalTranslation(p);
    return p;
}

// An object without edition data counts as not selected, so callers need no null test of their
// own.
bool IsSelected(const Object* o) {
    const ObjectEditionData* data = o->GetEditionData();
    return data && (data->flags & ObjectEditionData::kFlagSelected);
}

// The eight corners of the box lo..hi in the order 0-3 at lo.z (lo.x lo.y, hi.x lo.y, hi.x hi.y, lo.x hi.y),
// 4-7 the same at hi.z.
void BoxCorners(const Vector3& lo, const Vector3& hi, Vector3 out[8]) {
    // The low two bits of i walk round one face and i >= 4 picks the far one. For i = 6, k is 2,
    // which gives (hi.x, hi.y, hi.z); for i = 3 it gives (lo.x, hi.y, lo.z). AddBoxLines depends
    // on this order.
    for (int i = 0; i < 8; ++i) {
        const int k = i & 3;
        out[i] = Vector3(k == 1 || k == 2 ? hi.x : lo.x, k >= 2 ? hi.y : lo.y, i >= 4 ? hi.z : lo.z);
    }
}

// Whether the point lies inside the six planes of the camera's frustum.
bool InCameraFrustum(const Object* camera, const Vector3& p) {
    // A null camera, or an object without camera attributes, sees nothing, so the answer is false.
    // Callers also rely on this as their test that the camera can be used for projection.
    auto* attributes = camera ? static_cast<ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera)) : nullptr;
    if (!attributes) return false;
    // The planes face inwards: a negative value means outside, and a point exactly on a plane
    // still counts as inside.
    for (const Plane& plane : attributes->frustum.planes)
        if (plane.Evaluate(p) < 0.0f) return false;
    return true;
}

// The point projected to screen units by the camera's view-projection matrix.
Vector2 Project(const Object* camera, const Vector3& p) {
    // The attributes are used without a test, so the camera must have them. Both callers in this
    // file ask InCameraFrustum first, which returns false for a camera without attributes.
    auto* attributes = static_cast<ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera));
    const Vector3 s = attributes->viewProjectionMatrix.TransformPoint(p);
    return Vector2(s.x, s.y);
}

}  // namespace

// Changes the material itself, which other helpers share, so callers set the opacity back to 255
// once the object is drawn. An empty material slot is ignored.
void RendererEditionManager::SetOpacityBySelection(uint32_t material, const Object* object) {
    if (m_materials[material]) m_materials[material]->Opacity = IsSelected(object) ? 255 : 127;
}

// Opens a helper pass, and returns true only when the scene has an edition manager, a device
// exists and the display flag is set. After true, a caller may use the scene and Device() without
// further tests. After false, no device state has been touched and the caller must return.
bool RendererEditionManager::BeginPass(Scene* scene, uint32_t flag, const char* name) {
    SceneEditionManager* e = scene ? scene->GetEditionManager() : nullptr;
    GFXDevice* device = Device();
    if (!e || !device || !(e->GetDisplayFlags() & flag)) return false;
    Notify(name);
    device->SetColorWriteEnable(true);
    // The depth test stays on, so scene geometry in front still hides the helpers, but they write
    // no depth and so cannot hide what is drawn after them.
    device->SetDepthTestAndWriteEnable(true, false);
    // The helper meshes are placed by a world matrix alone, so bone matrices left by an earlier
    // skinned draw must not stay on the device.
    device->BoneMatrices.RemoveAll(false);
    return true;
}

// The common filter of the passes: the object must exist, be visible and, when there is a
// renderer, lie in its frustum. Without a renderer the frustum test is skipped rather than failed.
// The scene is read without a test unless allowActiveCamera is true.
bool RendererEditionManager::KeepObject(Scene* scene, Object* object, bool allowActiveCamera) const {
    if (!object || !object->IsVisible()) return false;
    if (m_renderer && !m_renderer->IsObjectInFrustum(object)) return false;
    // The active camera is normally refused because its own marker would sit right at the eye.
    return allowActiveCamera || object != scene->GetActiveCamera();
}

// Outlines a sphere by drawing mesh 8 three times round one centre: turned about -Y, turned about
// X, and unturned. Callers pass a radius as the scale, so the mesh is taken to have radius 1. The
// lights stay cleared afterwards, which also covers meshes that callers draw straight after the
// rings.
void RendererEditionManager::DrawThreeRings(const Vector3& centre, float scale, uint32_t material) {
    Quaternion aboutMinusY, aboutX;
    aboutMinusY.SetAxisAngle(Vector3(0, -1, 0), kHalfPi);
    aboutX.SetAxisAngle(Vector3(1, 0, 0), kHalfPi);
    const Quaternion turns[3] = {aboutMinusY, aboutX, Quaternion()};
    if (GFXDevice* device = Device()) device->ClearLights();
    for (const Quaternion& q : turns) {
        Matrix44 world;
        world.Set(centre, q, scale);
        DrawMesh(8, 0, material, world);
    }
}

// Expects the corner order of BoxCorners: four edges round the first face, four round the second,
// then four joining corner i to i + 4. The corners may already be transformed, so a rotated box
// comes out right.
void RendererEditionManager::AddBoxLines(const Vector3 c[8], GFXColor color) {
    static constexpr int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                          {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& edge : kEdges) AddLine(c[edge[0]], c[edge[1]], color);
}

// Gives the world length that covers the same share of the screen at whatever distance the point
// has, by growing linearly with that distance. With tan(fieldOfView) = 0.5, a distance of 10 and a
// fraction of 0.1 the result is 0.1 * 2 * 0.5 * 10 = 1. It is 0 when there is no usable camera.
float RendererEditionManager::GetConstantScreenSize(const Object* camera, const Vector3& point, float fraction) {
    auto* attributes = camera ? static_cast<ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera)) : nullptr;
    if (!attributes) return 0.0f;
    return fraction * 2.0f * std::tan(attributes->fieldOfView) * (point - GlobalTranslation(camera)).Length();
}

// Passes -------------------------------------------------------------------------------------------------

void RendererEditionManager::DrawColliderHelpers(Object* camera, Scene* scene) {
    if (!BeginPass(scene, kHelperColliders, "colliders")) return;
    SetupHelperLight();
    // Set after SetupHelperLight, so that this pass's own ambient colour is the one in force while
    // the colliders are drawn.
    Device()->AmbientColor = 0x302020FFu;
    const Scene::ObjectSet& table = scene->GetFastAccessTable(Scene::kTableColliders);
    for (uint32_t i = 0; i < table.GetCount(); ++i) {
        Object* o = table.GetAt(i);
        // Unlike the passes that draw helper meshes, this one has the renderer redraw the object
        // itself in a flat colour, so nothing appears without a renderer.
        if (!KeepObject(scene, o, false) || !m_renderer) continue;
        m_renderer->DrawObjectWithColor(camera, o, 0x804040FFu, false, false, true, false, false, 3.0f, nullptr);
    }
}

void RendererEditionManager::DrawReflectorHelpers(Object* camera, Scene* scene) {
    (void)camera;
    if (!BeginPass(scene, kHelperReflectors, "reflectors")) return;
    SetupHelperLight();
    Device()->AmbientColor = 0x202030FFu;
    const Scene::ObjectSet& table = scene->GetFastAccessTable(Scene::kTableReflectors);
    for (uint32_t i = 0; i < table.GetCount(); ++i) {
        Object* o = table.GetAt(i);
        if (!KeepObject(scene, o, false)) continue;
        // The scale serves as the half size of a rectangle in the object's local plane z = 0. With
        // scale (2, 1, 1) the corners run from (-2, -1, 0) to (2, 1, 0) before the global matrix
        // places them.
        const Vector3 s = o->GetTransform().scale;
        const Matrix44& m = o->GetTransform().globalMatrix;
        const Vector3 c[4] = {m.TransformAffinePoint(Vector3(-s.x, -s.y, 0)), m.TransformAffinePoint(Vector3(s.x, -s.y, 0)),
                              m.TransformAffinePoint(Vector3(s.x, s.y, 0)), m.TransformAffinePoint(Vector3(-s.x, s.y, 0))};
        // Colours are written as red, green, blue, alpha from the high byte down. Selection
        // changes just the alpha here, from 80 to FF.
        const GFXColor colour = IsSelected(o) ? 0x2020FFFFu : 0x2020FF80u;
        // The mask wraps the index, so the last line joins corner 3 back to corner 0 and closes
        // the outline.
        for (int k = 0; k < 4; ++k) AddLine(c[k], c[(k + 1) & 3], colour);
    }
}

void RendererEditionManager::DrawCameraHelpers(Scene* scene) {
    if (!BeginPass(scene, kHelperCameras, "cameras")) return;
    GFXMaterial* m18 = m_materials[18];
    const Scene::ObjectSet& table = scene->GetFastAccessTable(Scene::kTableCameras);
    for (uint32_t i = 0; i < table.GetCount(); ++i) {
        Object* o = table.GetAt(i);
        if (!KeepObject(scene, o, false)) continue;
        Device()->ClearLights();
        Quaternion rotation;
        o->GetTransform().ComputeGlobalRotation(rotation);
        Matrix44 world;
        // Built from translation and rotation with a fixed size of 0.5, so the camera object's own
        // scale does not change its marker.
        world.Set(GlobalTranslation(o), rotation, 0.5f);
        const bool selected = IsSelected(o);
        // A selected camera uses material 17 as it is. The others use material 18, made half
        // transparent and kept from writing depth for the length of this draw.
        if (!selected && m18) {
            m18->Opacity = 127;
            m18->SetDepthWrite(false);
        }
        // The camera model may have several subsets, and all are drawn with the same material. A
        // missing mesh gives a count of 0, so nothing is drawn.
        const uint32_t count = m_meshes[1] ? m_meshes[1]->GetSubsetCount() : 0;
        for (uint32_t s = 0; s < count; ++s) DrawMesh(1, s, selected ? 17 : 18, world);
        // Material 18 is put back after each camera, because its changed settings would otherwise
        // carry over into later draws that use it.
        if (m18) {
            m18->SetDepthWrite(true);
            m18->Opacity = 255;
        }
    }
}

void RendererEditionManager::DrawPlainObjectHelpers(Scene* scene) {
    if (!BeginPass(scene, kHelperPlainObjects, "plain objects")) return;
    const Object* camera = scene->GetActiveCamera();
    const Scene::ObjectTable& objects = scene->GetObjects();
    // Goes through the whole object table instead of a fast access table, and picks the objects
    // whose type mask is 0, that is, those with no type bit set.
    for (uint32_t i = 0; i < objects.GetCount(); ++i) {
        Object* o = objects.GetAt(i);
        if (!o || o->GetTypeMask() != 0 || !KeepObject(scene, o, true)) continue;
        const Vector3 p = GlobalTranslation(o);
        // The cube keeps a size on screen, and a least size right at the camera.
        float scale = 0.025f * (camera ? (p - GlobalTranslation(camera)).Length() : 0.0f);
        // At a distance of 10 the scale is 0.25. The floor takes over below a distance of 0.04: at
        // 0.02 the product would be 0.0005 and becomes 0.001. Without an active camera the
        // distance counts as 0, so the floor applies there too.
        if (scale < 0.001f) scale = 0.001f;
        Quaternion rotation;
        o->GetTransform().ComputeGlobalRotation(rotation);
        Matrix44 world;
        world.Set(p, rotation, scale);
        Device()->ClearLights();
        SetOpacityBySelection(7, o);
        DrawMesh(0, 0, 7, world);
        if (m_materials[7]) m_materials[7]->Opacity = 255;
    }
}

void RendererEditionManager::DrawLightHelpers(Scene* scene) {
    if (!BeginPass(scene, kHelperLights, "lights")) return;
    const Scene::ObjectSet& table = scene->GetFastAccessTable(Scene::kTableLights);
    for (uint32_t i = 0; i < table.GetCount(); ++i) {
        Object* o = table.GetAt(i);
        if (!KeepObject(scene, o, false)) continue;
        auto* light = static_cast<ObjectLightAttributes*>(o->GetAttributes(Object::kTypeLight));
        if (!light) continue;
        // Bit 0 of the light's flags chooses between the two materials. The same index must be
        // used for the opacity, the draws and the reset at the end of the loop body.
        const uint32_t material = (light->flags & 0x1) ? 7 : 11;
        SetOpacityBySelection(material, o);
        const Vector3 p = GlobalTranslation(o);
        if (light->kind == ObjectLightAttributes::kKindPoint) {
            // The rings show how far the light reaches, while the small mesh at fixed size 0.2
            // marks where it stands even when the range is very large or very small.
            DrawThreeRings(p, light->GetGlobalRange(), material);
            Matrix44 world;
            world.Set(p, Quaternion(), 0.2f);
            DrawMesh(5, 0, material, world);
        } else if (light->kind == ObjectLightAttributes::kKindDirectional) {
            Device()->ClearLights();
            Quaternion rotation;
            o->GetTransform().ComputeGlobalRotation(rotation);
            Matrix44 shaft;
            // The negative z scale points the shaft down the object's -Z axis, with a length of
            // 0.7 that does not depend on the object's scale.
            shaft.Set(p, rotation, Vector3(0.1f, 0.1f, -0.7f));
            DrawMesh(10, 0, material, shaft);
            Vector3 z;
            o->GetTransform().ComputeGlobalZAxis(z);
            // Without this, a scaled object could give an axis of another length, and the head
            // would no longer sit at the end of the shaft.
            z.Normalize();
            Matrix44 head;
            // The head starts 0.7 along -Z, where the shaft ends, and its own negative z scale
            // keeps it pointing the same way.
            head.Set(p - z * 0.7f, rotation, Vector3(0.2f, 0.2f, -0.3f));
            DrawMesh(12, 0, material, head);
        }
        // Reached for all light kinds, also those for which nothing was drawn, so the opacity set
        // above never outlives the object.
        if (m_materials[material]) m_materials[material]->Opacity = 255;
    }
}

void RendererEditionManager::DrawSensorHelpers(Scene* scene) {
    if (!BeginPass(scene, kHelperSensors, "sensors")) return;
    GFXMaterial* m13 = m_materials[13];
    const Scene::ObjectSet& table = scene->GetFastAccessTable(Scene::kTableSensors);
    for (uint32_t i = 0; i < table.GetCount(); ++i) {
        Object* o = table.GetAt(i);
        if (!KeepObject(scene, o, false)) continue;
        auto* sensors = static_cast<ObjectSensorAttributes*>(o->GetAttributes(Object::kTypeSensor));
        if (!sensors) continue;
        const Matrix44& m = o->GetTransform().globalMatrix;
        // An object may carry several sensors. Boxes are drawn as lines, spheres as rings and
        // shape type 3 as a mesh; an active box or sphere also gets a faint filled body.
        for (uint32_t k = 0; k < sensors->GetSensorCount(); ++k) {
            const ObjectSensorAttributes::Sensor& s = sensors->GetSensorAt(k);
            const bool active = (s.flags & ObjectSensorAttributes::kFlagActive) != 0;
            if (s.shapeType == ObjectSensorAttributes::kShapeTypeBox) {
                Vector3 lo, hi;
                sensors->GetSensorScaledBoxAt(k, lo, hi);
                Vector3 c[8];
                BoxCorners(lo, hi, c);
                // The box is given in the object's local space. Moving the eight corners one by
                // one, instead of moving lo and hi and building the box afterwards, lets the
                // outline turn with the object.
                for (Vector3& v : c) v = m.TransformAffinePoint(v);
                AddBoxLines(c, IsSelected(o) ? 0xFF00FFFFu : 0xFF00FF80u);
                if (active && m13) {
                    Quaternion rotation;
                    o->GetTransform().ComputeGlobalRotation(rotation);
                    Matrix44 world;
                    // The scale is the full extent of the box, so mesh 13 is taken as a cube of
                    // side 1 round its origin. For lo (-1, 0, -1) and hi (1, 2, 1) the local
                    // centre is (0, 1, 0) and the scale (2, 2, 2).
                    world.Set(m.TransformAffinePoint((lo + hi) * 0.5f), rotation, hi - lo);
                    Device()->ClearLights();
                    // About a quarter of full opacity, so that the scene stays visible through the
                    // fill.
                    m13->Opacity = 63;
                    DrawMesh(13, 0, 13, world);
                }
            } else if (s.shapeType == ObjectSensorAttributes::kShapeTypeSphere) {
                Vector3 centre;
                float radius = 0.0f;
                // This sphere already comes in world space, unlike the box above, so the object's
                // matrix is not applied to it.
                sensors->GetSensorGlobalSphereAt(k, centre, radius);
                // An earlier active sensor of the same object may have left the opacity at 63,
                // which would make these rings nearly vanish.
                if (m13) m13->Opacity = 255;
                DrawThreeRings(centre, radius, 13);
                if (active && m13) {
                    Matrix44 world;
                    world.Set(centre, Quaternion(), radius);
                    m13->Opacity = 63;
                    DrawMesh(5, 0, 13, world);
                }
            } else if (s.shapeType == 3) {
                // A cylinder along the object's Z axis, centred on it: radius its x scale, length its z scale.
                const Vector3 scale = o->GetTransform().scale;
                Vector3 z;
                o->GetTransform().ComputeGlobalZAxis(z);
                z.Normalize();
                // Steps back half the length from the object's position, since the mesh is drawn
                // from its base onwards. With scale.z = 4 the base lies 2 units behind the centre.
                const Vector3 base = GlobalTranslation(o) - z * (scale.z * 0.5f);
                Matrix44 world;
                // The up vector must not run along the viewing direction, or the look-at matrix
                // has no defined sideways axis. Y is therefore swapped for Z once the cylinder's
                // axis is almost vertical.
                world.SetLookAt(base, base + z, std::fabs(z.y) > 0.99f ? Vector3(0, 0, 1) : Vector3(0, 1, 0));
                // Scales the three axis rows in place: the first two by the radius, the third,
                // along the cylinder, by the length. Elements 12 to 14 hold the translation and
                // are left alone, so the base stays where it was put.
                for (int row = 0; row < 3; ++row)
                    for (int q = 0; q < 3; ++q) world.m[4 * row + q] *= row < 2 ? scale.x : scale.z;
                Device()->ClearLights();
                DrawMesh(10, 0, 13, world);
            } else {
                break;
            }
        }
        if (m13) m13->Opacity = 255;
    }
}

void RendererEditionManager::DrawGroupHelpers(Scene* scene) {
    if (!BeginPass(scene, kHelperGroups, "groups")) return;
    const Scene::ObjectSet& table = scene->GetFastAccessTable(Scene::kTableGroups);
    for (uint32_t i = 0; i < table.GetCount(); ++i) {
        Object* o = table.GetAt(i);
        if (!KeepObject(scene, o, false)) continue;
        const Vector3 p = GlobalTranslation(o);
        SetOpacityBySelection(3, o);
        // A group has a mark of fixed size 0.1 at its position; the extent of its members is not
        // shown.
        DrawThreeRings(p, 0.1f, 3);
        Matrix44 world;
        world.Set(p, Quaternion(), 0.1f);
        // The fill has the same faint opacity for all groups, so selection shows in the rings
        // alone. It has to be set after the rings are drawn and reset before the next object.
        if (m_materials[3]) m_materials[3]->Opacity = 63;
        DrawMesh(5, 0, 3, world);
        if (m_materials[3]) m_materials[3]->Opacity = 255;
    }
}

void RendererEditionManager::DrawOccluderHelpers(Scene* scene) {
    if (!BeginPass(scene, kHelperOccluders, "occluders")) return;
    const Scene::ObjectSet& table = scene->GetFastAccessTable(Scene::kTableOccluders);
    for (uint32_t i = 0; i < table.GetCount(); ++i) {
        Object* o = table.GetAt(i);
        if (!KeepObject(scene, o, false)) continue;
        auto* occluder = static_cast<ObjectOccluderAttributes*>(o->GetAttributes(Object::kTypeOccluder));
        if (!occluder) continue;
        const Matrix44& m = o->GetTransform().globalMatrix;
        // Both colours have full alpha; a selected occluder stands out by being brighter, not by
        // being more opaque.
        const GFXColor colour = IsSelected(o) ? 0xFF00FFFFu : 0x640064FFu;
        // The triangles are in local space and their three edges are added separately, so an edge
        // shared by two triangles is added twice.
        for (uint32_t t = 0; t < occluder->GetTriangleCount(); ++t) {
            const ObjectOccluderAttributes::Triangle& tri = occluder->GetTriangleAt(t);
            const Vector3 a = m.TransformAffinePoint(tri.vertices[0]), b = m.TransformAffinePoint(tri.vertices[1]),
                          c = m.TransformAffinePoint(tri.vertices[2]);
            AddLine(a, b, colour);
            AddLine(b, c, colour);
            AddLine(c, a, colour);
        }
    }
}

void RendererEditionManager::DrawSfxHelpers(Scene* scene) {
    if (!BeginPass(scene, kHelperSfx, "sfx")) return;
    const Scene::ObjectSet& table = scene->GetFastAccessTable(Scene::kTableSfx);
    for (uint32_t i = 0; i < table.GetCount(); ++i) {
        Object* o = table.GetAt(i);
        if (!KeepObject(scene, o, false)) continue;
        auto* sfx = static_cast<ObjectSfxAttributes*>(o->GetAttributes(Object::kTypeSfx));
        if (!sfx) continue;
        const Matrix44& m = o->GetTransform().globalMatrix;
        SetOpacityBySelection(5, o);
        for (uint32_t k = 0; k < sfx->GetParticleSystemCount(); ++k) {
            GFXParticleSystemInstance* instance = sfx->GetParticleSystemAt(k);
            // An instance can be missing or have no particle system behind it; both cases are
            // skipped before the system's emitter is read.
            GFXParticleSystem* system = instance ? instance->GetParticleSystem() : nullptr;
            if (!system) continue;
            const Vector3 p = m.TransformAffinePoint(instance->Translation);
            DrawThreeRings(p, 0.1f, 5);
            // The first shape parameter is taken as the emitter's radius: one ring for discs and
            // ring emitters, three for spheres. Other emitter kinds show just the small mark at
            // their position.
            const float size = system->ShapeParameters[0];
            if (system->EmitterKind == GFXParticleSystem::kEmitterDisc || system->EmitterKind == GFXParticleSystem::kEmitterRing) {
                Matrix44 world;
                world.Set(p, Quaternion(), size);
                DrawMesh(8, 0, 5, world);
            } else if (system->EmitterKind == GFXParticleSystem::kEmitterSphere) {
                DrawThreeRings(p, size, 5);
            }
        }
        for (uint32_t k = 0; k < sfx->GetPolygonTrailCount(); ++k) {
            GFXPolygonTrailInstance* trail = sfx->GetPolygonTrailAt(k);
            if (!trail) continue;
            const Vector3 a = m.TransformAffinePoint(trail->AnchorA), b = m.TransformAffinePoint(trail->AnchorB);
            Matrix44 world;
            // The diagonal holds b - a and the translation holds a, so the mesh's point (0, 0, 0)
            // lands on a and (1, 1, 1) on b. For a = (1, 0, 0) and b = (3, 2, 5) the diagonal is
            // 2, 2, 5. The other elements keep the values of a default matrix.
            world.m[0] = b.x - a.x, world.m[5] = b.y - a.y, world.m[10] = b.z - a.z;
            world.m[12] = a.x, world.m[13] = a.y, world.m[14] = a.z;
            DrawMesh(9, 0, 5, world);
        }
        if (m_materials[5]) m_materials[5]->Opacity = 255;
    }
}

void RendererEditionManager::DrawPreTerrainHelper(Scene* scene) {
    SceneEditionManager* e = scene ? scene->GetEditionManager() : nullptr;
    GFXDevice* device = Device();
    if (!e || !device || !(e->GetDisplayFlags() & kHelperPreTerrain)) return;
    Notify("pre-terrain");
    device->SetWorldMatrix(Matrix44());
    device->SetColorWriteEnable(true);
    device->SetDepthTestAndWriteEnable(true, true);
    device->SetMaterial(nullptr);
    device->FogInput = 0;
    device->ClearLights();
    device->BoneMatrices.RemoveAll(false);
    device->SetVertexBuffer(nullptr);
    device->SetIndexBuffer(nullptr);
    // The renderer's pre-terrain helper (a grid of GetSettings().terrainValueA steps of terrainValueB)
    // draws nothing in this system.
}

// Selected objects ---------------------------------------------------------------------------------------

void RendererEditionManager::DrawBoundingSphere(Object* object) {
    const BoundingSphere& sphere = object->GetBoundingSphere();
    // A sphere this small is treated as empty, and no rings are drawn for it.
    if (sphere.radius < 1e-6f) return;
    // This helper does not depend on selection, so it asks for full opacity itself instead of
    // calling SetOpacityBySelection.
    if (m_materials[5]) m_materials[5]->Opacity = 255;
    DrawThreeRings(sphere.centre, sphere.radius, 5);
}

void RendererEditionManager::AddBoundingBoxLines(Object* object) {
    const BoundingBox& box = object->GetBoundingBox();
    const Vector3 centre = (box.min + box.max) * 0.5f;
    // Taking absolute extents keeps lo below hi even when the box has min and max swapped. On one
    // axis, min 3 and max 1 give centre 2 and half size 1, so the corners run from 1 to 3.
    const Vector3 half((std::fabs(box.max.x - box.min.x)) * 0.5f, std::fabs(box.max.y - box.min.y) * 0.5f,
                       std::fabs(box.max.z - box.min.z) * 0.5f);
    Vector3 c[8];
    BoxCorners(centre - half, centre + half, c);
    AddBoxLines(c, 0x008080FFu);
}

void RendererEditionManager::DrawSkeletonHelper(Object* object) {
    SceneEditionManager* e = Edition();
    auto* shape = static_cast<ObjectShapeAttributes*>(object->GetAttributes(Object::kTypeShape));
    GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
    GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
    GFXSkinningData* skinning = instance ? instance->GetSkinningData() : nullptr;
    // Only a skinned mesh with skinning data has joints to show; anything else ends here before
    // its state is touched.
    if (!e || !mesh || !(mesh->Flags & GFXMesh::kFlagSkinned) || !skinning) return;
    // The state is marked as changed and updated before the loop reads Joints, so the lines follow
    // the pose as it stands after this update.
    skinning->SetState(GFXSkinningData::kStateChanged);
    skinning->Update();
    const uint32_t flags = e->GetDisplayFlags();
    const Object* camera = m_scene ? m_scene->GetActiveCamera() : nullptr;
    const GFXSkeleton* skeleton = skinning->GetSkeleton();
    const Matrix44& m = object->GetTransform().globalMatrix;
    const uint32_t count = skinning->GetJointCount();
    for (uint32_t j = 0; j < count; ++j) {
        const GFXSkinningData::JointState& joint = skinning->Joints[j];
        const Vector3 p = m.TransformAffinePoint(joint.PoseTranslation);
        // 255 marks a joint without a parent, so the root gets no bone line. The test against the
        // count keeps any other index inside Joints.
        if ((flags & kHelperSkeletonBones) && joint.ParentIndex != 255 && joint.ParentIndex < count)
            AddLine(p, m.TransformAffinePoint(skinning->Joints[joint.ParentIndex].PoseTranslation), 0xFF00FFFFu);
        // Names and axes need a camera that sees the joint. The bone line above is added before
        // this test, so it appears even when the joint itself is out of view.
        if (!(flags & kHelperSkeletonJoints) || !camera || !InCameraFrustum(camera, p)) continue;
        // The skeleton may be missing or have fewer joints than the skinning data; such joints get
        // an empty name but still get their axes.
        const char* name = skeleton && j < skeleton->GetJointCount() ? skeleton->GetJointAt(j).Name.GetBuffer() : "";
        AddText(name, Project(camera, p), 0.03f, 0xFFFFFFFFu);
        const float length = GetConstantScreenSize(camera, p, 0.1f);
        static constexpr uint32_t kAxisColors[3] = {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu};
        const Vector3 axes[3] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
        for (int a = 0; a < 3; ++a) {
            // The joint's rotation is applied first and the object's matrix second. Normalizing
            // then removes any scale in the matrix, so the length on screen is set by
            // GetConstantScreenSize alone. X, Y and Z are red, green and blue.
            Vector3 d = m.TransformVector(joint.PoseRotation.TransformVector(axes[a]));
            d.Normalize();
            AddLine(p, p + d * length, kAxisColors[a]);
        }
    }
}

void RendererEditionManager::AddDynamicsHelpers(Object* object) {
    // The flag is asked before the controller is fetched; an object without it adds no lines.
    DYNController* dyn = (object->GetFlags() & Object::kFlagHasDYNController) ? object->GetDYNController() : nullptr;
    if (!dyn) return;
    const Matrix44& m = object->GetTransform().globalMatrix;
    const bool idle = dyn->HasOption(DYNController::kOptionIdle);
    if (dyn->GetBodyKind() == DYNController::kBodySphere) {
        // The x component of the body size serves as the sphere's radius. Idle bodies are reddish
        // and the others greenish, in both body shapes.
        AddSphere(m.TransformAffinePoint(dyn->GetOffset()), dyn->GetBodySize().x, idle ? 0xFF404088u : 0x40FF4088u);
    } else if (dyn->GetBodyKind() == DYNController::kBodyBox) {
        // For a box the body size is the full extent, hence the half. The corners are built round
        // the offset in local space and transformed afterwards, so the box turns with the object.
        const Vector3 half = dyn->GetBodySize() * 0.5f;
        Vector3 c[8];
        BoxCorners(dyn->GetOffset() - half, dyn->GetOffset() + half, c);
        for (Vector3& v : c) v = m.TransformAffinePoint(v);
        AddBoxLines(c, idle ? 0xFF4040FFu : 0x40FF40FFu);
    }
    const Vector3 position = GlobalTranslation(object);
    const BoundingBox& box = object->GetBoundingBox();
    // The hinge marks are sized from the object's bounding box, so they stay in proportion to it.
    const float diagonal = (box.max - box.min).Length();
    for (uint32_t j = 0; j < dyn->GetJointCount(); ++j) {
        const DYNController::Joint* joint = dyn->GetJointAt(j);
        if (!joint) continue;
        const Vector3 anchor = m.TransformAffinePoint(joint->a);
        if (joint->kind == DYNController::kJointBall) {
            AddLine(position, anchor, 0x40FF40FFu);
            // The other end of a ball joint is stored as a token. When it no longer gives an
            // object, just the line to the anchor is drawn.
            if (const Object* other = Object::FromToken(joint->otherObject)) AddLine(anchor, GlobalTranslation(other), 0x40FF40FFu);
        } else if (joint->kind == DYNController::kJointHinge2) {
            AddSphere(anchor, 0.025f * diagonal, 0x40FF40FFu);
            // A sixth of the diagonal. For a diagonal of 6 the axes are 1 long and the sphere at
            // the anchor has radius 0.15.
            const float length = diagonal * 0.5f / 3.0f;
            // The first axis is stored in b and the second in the first three values. Both are in
            // the object's local space and are normalized after the transform, so that its scale
            // does not change their drawn length.
            Vector3 axis1 = m.TransformVector(joint->b), axis2 = m.TransformVector(Vector3(joint->values[0], joint->values[1], joint->values[2]));
            axis1.Normalize();
            axis2.Normalize();
            AddLine(anchor, anchor + axis1 * length, 0x40FF40FFu);
            AddLine(anchor, anchor + axis2 * length, 0x40FF40FFu);
        }
    }
}

void RendererEditionManager::AddTagLabels(Scene* scene) {
    const Object* camera = scene ? scene->GetActiveCamera() : nullptr;
    if (!camera) return;
    Notify("tag labels");
    for (uint32_t i = 0; i < scene->GetTagCount(); ++i) {
        const Object* o = scene->GetTaggedObjectAt(i);
        if (!o) continue;
        const BoundingBox& box = o->GetBoundingBox();
        const Vector3 middle = (box.min + box.max) * 0.5f;
        // The middle of the bounding box decides: a label disappears once that point leaves the
        // view, even if part of the object can still be seen.
        if (!InCameraFrustum(camera, middle)) continue;
        AddText(scene->GetTagAt(i).GetBuffer(), Project(camera, middle), 0.03f, 0xFFFFFFFFu);
    }
}

void RendererEditionManager::DrawNavigationHelpers(Scene* scene) {
    // The navigation manager is tested before BeginPass, so that a scene without one leaves the
    // device state unchanged.
    if (!scene || !scene->GetNavigationManager() || !BeginPass(scene, kHelperNavigation, "navigation")) return;
    GFXDevice* device = Device();
    if (m_materials[3]) device->SetMaterial(m_materials[3]);
    device->FogInput = 0;
    device->ClearLights();
    device->SetWorldMatrix(Matrix44());
    // The nodes themselves are not drawn: the renderer has no point-list drawing.
    const Scene::ObjectSet& table = scene->GetFastAccessTable(Scene::kTableNavigation);
    // AddNavigationPath works on m_scene, not on this parameter, so the two must be the same
    // scene. It also tests for null, so table entries are passed on unchecked.
    for (uint32_t i = 0; i < table.GetCount(); ++i) AddNavigationPath(table.GetAt(i));
}

void RendererEditionManager::AddNavigationPath(Object* object) {
    SceneEditionManager* e = Edition();
    const SceneNavigationManager* mesh = m_scene ? m_scene->GetNavigationManager() : nullptr;
    const NAVController* nav = object && (object->GetFlags() & Object::kFlagHasNAVController) ? object->GetNAVController() : nullptr;
    if (!e || !mesh || !nav || !(e->GetDisplayFlags() & kHelperNavigation)) return;
    // The path holds node indices, not positions, so each one has to be looked up in the
    // navigation mesh.
    const Array<uint32_t, 0>& path = nav->GetPath();
    const uint32_t n = path.GetCount();
    if (n < 2) return;
    // Returns false and leaves out untouched when the index lies beyond the mesh's nodes.
    auto position = [&](uint32_t i, Vector3& out) {
        if (path[i] >= mesh->GetNodeCount()) return false;
        out = mesh->GetNode(path[i]).position;
        return true;
    };
    for (uint32_t i = 0; i + 1 < n; ++i) {
        Vector3 p, a, b, q;
        // A segment with an unusable end is left out, and the rest of the path is still drawn.
        if (!position(i, a) || !position(i + 1, b)) continue;
        // The curve needs a point on either side of the segment. At the ends of the path, or next
        // to an unusable node, the segment's own end is used twice. A path of two nodes therefore
        // has p = a and q = b.
        if (i == 0 || !position(i - 1, p)) p = a;
        if (i + 2 >= n || !position(i + 2, q)) q = b;
        auto at = [&](float t) {
            // X and Z follow a smooth curve through the nodes, while the height runs straight from
            // a.y to b.y and so cannot overshoot either node.
            return Vector3(Math::EvaluateCatmullRom(p.x, a.x, b.x, q.x, t), a.y + t * (b.y - a.y),
                           Math::EvaluateCatmullRom(p.z, a.z, b.z, q.z, t));
        };
        Vector3 previous = at(0.0f);
        // Five lines per segment, at t = 0.2 to 1.0. The curve starts at a and ends at b, so
        // neighbouring segments meet; a path of 4 usable nodes gives 15 lines.
        for (int k = 1; k <= 5; ++k) {
            const Vector3 point = at(0.2f * static_cast<float>(k));
            AddLine(previous, point, 0xFF00FFFFu);
            previous = point;
        }
    }
}

}  // namespace EngineCore
