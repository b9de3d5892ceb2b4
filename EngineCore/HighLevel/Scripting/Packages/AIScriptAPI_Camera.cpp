/*
 * Answers the script calls of the `camera` package, which work on the camera block of the object
 * handle in argument 1. Plain settings are read and written straight in that block through two
 * templates, one instance per field. The point and frustum calls first rebuild the camera's
 * projection for the current target, then use its matrices or planes, so they take in settings
 * changed just before. Points are also turned to match the device's viewport rotation. With a bad
 * handle, setters do nothing and the other calls still push their full number of results.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Camera.h"

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/BoundingSphere.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"

#include <lua5.1/lua.h>

namespace EngineCore {

namespace {

using ScriptArguments::ReadFloat;

// Scripts give and receive angles in degrees, while the camera block holds radians.
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.29578f;

// The camera block of the object handle at argument 1; null for a bad handle and for an object that is no
// camera.
ObjectCameraAttributes* ReadCamera(lua_State* L) {
    // The kind is checked before the cast below, because the attributes may be treated as a camera
    // block only for an object that is a camera.
    const Object* object = static_cast<const Object*>(ScriptPackage::ReadHandle(L, 1, Handle::kObject));
    return object && object->IsKindOf(Object::kTypeCamera)
               ? static_cast<ObjectCameraAttributes*>(object->GetAttributes(Object::kTypeCamera))
               : nullptr;
}

// In degrees; the switches below act on 90, 180 and -90 and leave points as they are for every
// other value. Without a device it is 0.
int16_t ViewportRotation() {
    const GFXDevice* device = Kernel::GetInstance()->GetGraphicDevice();
    return device ? device->ViewportRotation : 0;
}

// Rebuilds the projection: square for a camera that renders into a render map (render maps are always
// square), else for the current render target's aspect; without a usable target the block keeps the
// matrices it holds.
void UpdateCameraProjection(ObjectCameraAttributes& camera) {
    if (camera.GetRenderMap()) {
        camera.ComputeProjectionMatrix(1.0f, static_cast<float>(ViewportRotation()));
        return;
    }
    const GFXDevice* device = Kernel::GetInstance()->GetGraphicDevice();
    GFXRenderTarget* target = nullptr;
    if (!device || !device->GetRenderTarget(target) || !target) return;
    const uint16_t width = target->GetWidth();
    const uint16_t height = target->GetHeight();
    const float horizontal = target->Viewport[2];
    const float vertical = target->Viewport[3];
    // Guards the division below. The negated comparison also turns away a viewport width that is
    // not a number, which a plain `<` would let through.
    if (width == 0 || height == 0 || !(horizontal >= 0.001f)) return;
    // The ratio is height over width, the inverse of
    // application.getCurrentUserViewportAspectRatio. A full viewport on an 800 by 600 target gives
    // 600 / 800 = 0.75.
    camera.ComputeProjectionMatrix(vertical * static_cast<float>(height) / (horizontal * static_cast<float>(width)),
                                   static_cast<float>(ViewportRotation()));
}

// Takes a world point through the view-projection matrix and then turns x and y by the viewport
// rotation. At 90 degrees a projected (0.5, 0.2) becomes (-0.2, 0.5); z is not touched.
int ProjectPoint(lua_State* L) {
    ObjectCameraAttributes* camera = ReadCamera(L);
    Vector3 p;
    if (camera) {
        UpdateCameraProjection(*camera);
        p = camera->viewProjectionMatrix.TransformPoint(ScriptArguments::ReadVector3(L, 2));
        // Copies are needed because the cases overwrite p.x before p.y is computed from the old x.
        const float x = p.x, y = p.y;
        switch (ViewportRotation()) {
        case 90: p.x = -y; p.y = x; break;
        case 180: p.x = -x; p.y = -y; break;
        case -90: p.x = y; p.y = -x; break;
        default: break;
        }
    }
    ScriptArguments::PushVector3(L, p);
    return 3;
}

// Reverses projectPoint, so the steps run in the opposite order: the rotation is undone first,
// then the inverse matrix is applied. At 90 degrees (-0.2, 0.5) goes back to (0.5, 0.2). A change
// to one switch needs the matching change in the other.
int UnprojectPoint(lua_State* L) {
    ObjectCameraAttributes* camera = ReadCamera(L);
    Vector3 p;
    if (camera) {
        UpdateCameraProjection(*camera);
        p = ScriptArguments::ReadVector3(L, 2);
        const float x = p.x, y = p.y;
        switch (ViewportRotation()) {
        case 90: p.x = y; p.y = -x; break;
        case 180: p.x = -x; p.y = -y; break;
        case -90: p.x = -y; p.y = x; break;
        default: break;
        }
        p = camera->inverseViewProjectionMatrix.TransformPoint(p);
    }
    ScriptArguments::PushVector3(L, p);
    return 3;
}

// A point on a plane is inside.
int IsPointInFrustum(lua_State* L) {
    ObjectCameraAttributes* camera = ReadCamera(L);
    // Starts as true for a valid camera, and a single plane can turn it to false; a bad handle
    // gives false at once.
    bool inside = camera != nullptr;
    if (camera) {
        UpdateCameraProjection(*camera);
        const Vector3 p = ScriptArguments::ReadVector3(L, 2);
        for (const Plane& plane : camera->frustum.planes) {
            // The planes face inward, so a negative value means outside. For a plane with c = 1, d
            // = -1 and a = b = 0, a point at z = 0.5 gives -0.5 and is out, while z = 1 gives 0
            // and is in.
            if (plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d < 0.0f) {
                inside = false;
                break;
            }
        }
    }
    lua_pushboolean(L, inside);
    return 1;
}

int IsSphereInFrustum(lua_State* L) {
    ObjectCameraAttributes* camera = ReadCamera(L);
    bool inside = false;
    if (camera) {
        UpdateCameraProjection(*camera);
        // The centre takes arguments 2 to 4, which puts the radius at 5.
        const BoundingSphere sphere(ScriptArguments::ReadVector3(L, 2), ReadFloat(L, 5));
        // Any class other than kOutside counts, so a sphere need not lie wholly within the
        // frustum.
        inside = camera->frustum.ClassifySphere(sphere) != Frustum::kOutside;
    }
    lua_pushboolean(L, inside);
    return 1;
}

int SetFieldOfView(lua_State* L) {
    // An angle of 60 is stored as about 1.047. No range is enforced and the projection is not
    // rebuilt here; the point and frustum calls do that when they run.
    if (ObjectCameraAttributes* camera = ReadCamera(L)) camera->fieldOfView = ReadFloat(L, 2) * kDegreesToRadians;
    return 0;
}

int GetFieldOfView(lua_State* L) {
    const ObjectCameraAttributes* camera = ReadCamera(L);
    lua_pushnumber(L, camera ? camera->fieldOfView * kRadiansToDegrees : 0.0f);
    return 1;
}

// How a setter stores its number.
enum Store { kUnchanged, kUnit, kNotNegative };

// One setter for all plain float fields: the field and the storing rule are template arguments, so
// each table row gets its own function with the signature Lua needs.
template <float ObjectCameraAttributes::*field, Store store>
int SetField(lua_State* L) {
    ObjectCameraAttributes* camera = ReadCamera(L);
    if (!camera) return 0;
    float v = ReadFloat(L, 2);
    if (store == kUnit) v = ScriptArguments::Clamp(v, 1.0f);
    // Written as a negated `>` so that a value that is not a number becomes 0 as well: -3 gives 0,
    // and 2.5 stays.
    if (store == kNotNegative && !(v > 0.0f)) v = 0.0f;
    camera->*field = v;
    return 0;
}

// The aspect-ratio scale of a bad handle reads as 1, every other value as 0.
template <float ObjectCameraAttributes::*field>
int GetField(lua_State* L) {
    const ObjectCameraAttributes* camera = ReadCamera(L);
    // Compares the template's field, not a value in the camera, so the result is fixed for each
    // instance. A scale of 1 is neutral because it changes nothing.
    const float neutral = field == &ObjectCameraAttributes::aspectRatioScale ? 1.0f : 0.0f;
    lua_pushnumber(L, camera ? camera->*field : neutral);
    return 1;
}

using C = ObjectCameraAttributes;

// Writes the setter and getter rows of one field together, so the pair cannot drift apart. The
// setter stands in parentheses because the comma between its template arguments would otherwise
// split it into two macro arguments.
#define CAMERA_FIELD(setName, getName, field, store)                                   \
    SCRIPT_ENTRY(setName, (SetField<&C::field, store>), "", "hObject, nValue"),        \
    SCRIPT_ENTRY(getName, GetField<&C::field>, "nValue", "hObject")

// Each CAMERA_FIELD line makes two rows, so the 10 single entries and 9 pairs give the 28 passed
// to the constructor. The null row at the end is not counted.
const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("setFieldOfView", SetFieldOfView, "", "hObject, nAngle"),
    SCRIPT_ENTRY("getFieldOfView", GetFieldOfView, "nAngle", "hObject"),
    SCRIPT_ENTRY("setMinViewDistance", (SetField<&C::minViewDistance, kUnchanged>), "", "hObject, nDistance"),
    SCRIPT_ENTRY("getMinViewDistance", GetField<&C::minViewDistance>, "nDistance", "hObject"),
    SCRIPT_ENTRY("setMaxViewDistance", (SetField<&C::maxViewDistance, kUnchanged>), "", "hObject, nDistance"),
    SCRIPT_ENTRY("getMaxViewDistance", GetField<&C::maxViewDistance>, "nDistance", "hObject"),
    SCRIPT_ENTRY("projectPoint", ProjectPoint, "x, y, z", "hObject, x, y, z"),
    SCRIPT_ENTRY("unprojectPoint", UnprojectPoint, "x, y, z", "hObject, x, y, z"),
    SCRIPT_ENTRY("isPointInFrustum", IsPointInFrustum, "bInFrustum", "hObject, x, y, z"),
    SCRIPT_ENTRY("isSphereInFrustum", IsSphereInFrustum, "bInFrustum", "hObject, x, y, z, nRadius"),
    CAMERA_FIELD("setAspectRatioScale", "getAspectRatioScale", aspectRatioScale, kUnchanged),
    CAMERA_FIELD("setMotionBlurFactor", "getMotionBlurFactor", motionBlurFactor, kUnit),
    CAMERA_FIELD("setDepthBlurFactor", "getDepthBlurFactor", depthBlurFactor, kUnit),
    CAMERA_FIELD("setDepthBlurFocusRangeMin", "getDepthBlurFocusRangeMin", depthBlurFocusRangeMin, kNotNegative),
    CAMERA_FIELD("setDepthBlurFocusRangeMax", "getDepthBlurFocusRangeMax", depthBlurFocusRangeMax, kNotNegative),
    CAMERA_FIELD("setDistortionFactor", "getDistortionFactor", distortionFactor, kUnit),
    CAMERA_FIELD("setDistortionAmplitude", "getDistortionAmplitude", distortionAmplitude, kUnit),
    CAMERA_FIELD("setDistortionFrequency", "getDistortionFrequency", distortionFrequency, kUnchanged),
    CAMERA_FIELD("setDistortionTiling", "getDistortionTiling", distortionTiling, kUnchanged),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

#undef CAMERA_FIELD

}  // namespace

// This package has no constants, hence the null table with count 0. A new CAMERA_FIELD line raises
// the 28 by two.
AIScriptAPI_Camera::AIScriptAPI_Camera() : ScriptPackage("camera", s_functions, 28, nullptr, 0) {}

AIScriptAPI_Camera& AIScriptAPI_Camera::GetInstance() {
    static AIScriptAPI_Camera instance;
    return instance;
}

}  // namespace EngineCore
