/*
 * Turns a camera's lens settings and its owner's pose into the matrices and frustum, and stores,
 * loads and copies the settings. ComputeProjectionMatrix builds the projection from the lens, then
 * calls OnObjectUpdate, which places the view and derives everything that depends on both. A moved
 * owner needs only OnObjectUpdate; a changed lens needs ComputeProjectionMatrix, because the
 * update reuses the projection it finds.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"

#include <cmath>

namespace EngineCore {

ObjectCameraAttributes::ObjectCameraAttributes() {
    // Gives the planes a definite value until the first OnObjectUpdate with an owner sets the real
    // ones.
    for (Plane& plane : frustum.planes) plane = Plane(0.0f, 1.0f, 0.0f, 0.0f);
}

ObjectCameraAttributes::~ObjectCameraAttributes() { SetRenderMap(nullptr); }

void ObjectCameraAttributes::SetRenderMap(GFXRenderMap* map) { ReplaceReference(m_renderMap, map); }

bool ObjectCameraAttributes::Load(File& file, uint8_t version) {
    if (!file.BeginReadChunk()) return false;
    // Each test matches a chunk version that added fields, and fields missing from an older chunk
    // keep their present values. Version 30, for example, has the lens and the render map name but
    // no post-effect settings.
    if (version > 18) file >> fieldOfView >> minViewDistance >> maxViewDistance;
    if (version > 26) LoadRenderMap(file, m_renderMap);
    if (version > 35)
        file >> motionBlurFactor >> depthBlurFactor >> depthBlurFocusRangeMin >> depthBlurFocusRangeMax >>
            distortionFactor >> distortionAmplitude >> distortionFrequency >> distortionTiling;
    file.EndReadChunk();
    return true;
}

bool ObjectCameraAttributes::Save(File& file) {
    if (!file.BeginWriteChunk()) return false;
    // The order must stay that of Load, which reads these fields one after another with nothing to
    // tell them apart.
    file << fieldOfView << minViewDistance << maxViewDistance << (m_renderMap ? m_renderMap->GetName() : String());
    file << motionBlurFactor << depthBlurFactor << depthBlurFocusRangeMin << depthBlurFocusRangeMax
         << distortionFactor << distortionAmplitude << distortionFrequency << distortionTiling;
    file.EndWriteChunk();
    return true;
}

bool ObjectCameraAttributes::Copy(const Object& source) {
    const auto* other = static_cast<const ObjectCameraAttributes*>(source.GetAttributes(Object::kTypeCamera));
    if (!other) return true;
    fieldOfView = other->fieldOfView;
    minViewDistance = other->minViewDistance;
    maxViewDistance = other->maxViewDistance;
    // Goes through the setter so that the reference to the old map is given up and one to the new
    // map is held.
    SetRenderMap(other->m_renderMap);
    motionBlurFactor = other->motionBlurFactor;
    depthBlurFactor = other->depthBlurFactor;
    depthBlurFocusRangeMin = other->depthBlurFocusRangeMin;
    depthBlurFocusRangeMax = other->depthBlurFocusRangeMax;
    distortionFactor = other->distortionFactor;
    distortionAmplitude = other->distortionAmplitude;
    distortionFrequency = other->distortionFrequency;
    distortionTiling = other->distortionTiling;
    return true;
}

bool ObjectCameraAttributes::SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references,
                                                       bool onlyModified, bool) const {
    return AddRenderMapReference(m_renderMap, kind, references, onlyModified);
}

void ObjectCameraAttributes::OnObjectUpdate() {
    if (!m_object) return;
    const Transform& transform = m_object->GetTransform();
    Quaternion q = transform.rotation;
    Vector3 t = transform.translation;
    // Under a parent the local pose is not the place in the world, so both parts are replaced by
    // their global values.
    if (transform.HasParent()) {
        transform.ComputeGlobalRotation(q);
        transform.ComputeGlobalTranslation(t);
    }
    // The inverse placement: the transform turns vectors the way of the inverse quaternion, so undoing q
    // is q's own TransformVector.
    const Quaternion inverse = q.GetInverse();
    // With no rotation, a camera at (0, 0, 5) gets the translation (0, 0, -5).
    viewMatrix.Set(-q.TransformVector(t), inverse, transform.scale);
    viewProjectionMatrix = projectionMatrix * viewMatrix;
    inverseViewProjectionMatrix = viewProjectionMatrix;
    inverseViewProjectionMatrix.Invert();
    projectionWidthFactor = 2.0f * std::tan(fieldOfView);
    // A field of view near zero would divide by almost nothing, so the inverse becomes 0 instead.
    inverseProjectionWidthFactor = std::fabs(projectionWidthFactor) >= 1e-6f ? 1.0f / projectionWidthFactor : 0.0f;
    frustum.Set(viewMatrix, projectionMatrix);
}

void ObjectCameraAttributes::ComputeProjectionMatrix(float aspect, float rotation) {
    // A quarter turn swaps width and height: 0.5625 becomes about 1.778. An aspect near zero gives
    // 0 rather than a division by zero.
    if (std::fabs(rotation) == 90.0f) aspect = std::fabs(aspect) < 1e-6f ? 0.0f : 1.0f / aspect;
    const float n = minViewDistance, f = maxViewDistance, tanFov = std::tan(fieldOfView);
    Matrix44 p;
    for (float& e : p.m) e = 0.0f;
    p.m[0] = aspect * aspectRatioScale / tanFov;
    p.m[5] = 1.0f / tanFov;
    // Needs maxViewDistance to differ from minViewDistance. With 0.1 and 1000 this is about
    // -1.0002, and m[14] about -0.20002.
    p.m[10] = -(f + n) / (f - n);
    p.m[11] = -1.0f;
    p.m[14] = -2.0f * f * n / (f - n);
    float angle = 0.0f;
    // Only exactly 180, 90 and -90 turn the picture; other values leave the projection unturned.
    if (rotation == 180.0f) angle = 3.14159265f;
    if (rotation == 90.0f) angle = 1.5707963f;
    if (rotation == -90.0f) angle = -1.5707963f;
    if (angle != 0.0f) {
        Quaternion turn;
        turn.SetEulerAngles(0.0f, 0.0f, angle);
        Matrix44 r;
        r.Set(Vector3(0.0f, 0.0f, 0.0f), turn);
        p = r * p;
    }
    projectionMatrix = p;
    OnObjectUpdate();
}

bool ObjectCameraAttributes::ComputeBoundingBox(BoundingBox& box) const {
    box = BoundingBox(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
    return true;
}

}  // namespace EngineCore
