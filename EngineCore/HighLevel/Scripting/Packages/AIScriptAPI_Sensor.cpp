/*
 * Lets scripts add, remove, switch on or off and reshape the sensor volumes of an object. A
 * handler takes the object from the handle at argument 1, finds its sensor block, checks the index
 * where one is used, and then reads or writes the block; a bad handle or index changes nothing and
 * gives nil, zero or false. Spheres and boxes share one record: `a` is the sphere's centre or one
 * box corner, `b` the other corner, both in the object's local space. Points given or wanted in
 * global or parent space are converted on the way in and out.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Sensor.h"

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"

#include <lua5.1/lua.h>

#include <cmath>

namespace EngineCore {

namespace {

using ScriptArguments::ReadU32;

// A null result is allowed here: the callers pass it to SensorsOf or test it before they touch the
// object.
Object* ReadObject(lua_State* L) {
    return static_cast<Object*>(ScriptPackage::ReadHandle(L, 1, Handle::kObject));
}

// Takes null and gives null, so it can be chained straight onto ReadObject. The kind is tested
// before the block is fetched, because the cast relies on the block being a sensor block.
ObjectSensorAttributes* SensorsOf(const Object* object) {
    return object && object->IsKindOf(Object::kTypeSensor)
               ? static_cast<ObjectSensorAttributes*>(object->GetAttributes(Object::kTypeSensor))
               : nullptr;
}

// The sensor block of the object at argument 1 and the index at argument 2, when both are good.
ObjectSensorAttributes* ReadEntry(lua_State* L, uint32_t& index) {
    // The index is written even when there is no block, so callers must test the returned pointer
    // and not the index.
    ObjectSensorAttributes* sensors = SensorsOf(ReadObject(L));
    index = ReadU32(L, 2);
    // With three sensors the indices 0 to 2 pass and 3 gives null.
    return sensors && index < sensors->GetSensorCount() ? sensors : nullptr;
}

// A point given in space (0 global, 1 parent, else local) taken into the object's space.
Vector3 IntoLocal(const Object* object, Vector3 p, uint32_t space) {
    // `p` is a copy that the transform changes in place. A space that is neither global nor parent
    // leaves it untouched, which makes local the default.
    if (space == kGlobalSpace) object->GetTransform().GlobalToLocal(p, true, true, true, true);
    else if (space == kParentSpace) object->GetTransform().ParentToLocal(p, true, true, true);
    return p;
}

// The counterpart of IntoLocal for the getters: it takes a stored local point out to the space the
// script asked for.
Vector3 OutOfLocal(const Object* object, Vector3 p, uint32_t space) {
    if (space == kGlobalSpace) object->GetTransform().LocalToGlobal(p, true, true, true, true);
    else if (space == kParentSpace) object->GetTransform().LocalToParent(p, true, true, true, true);
    return p;
}

// Keeps the number of results fixed when a getter fails, so a script that assigns x, y and z gets
// three nils.
int PushNils(lua_State* L, int count) {
    for (int i = 0; i < count; ++i) lua_pushnil(L);
    return count;
}

// An object without a sensor block counts as having 0 sensors, not nil, so a script can loop up to
// the count without a test.
int GetCount(lua_State* L) {
    const ObjectSensorAttributes* sensors = SensorsOf(ReadObject(L));
    lua_pushnumber(L, sensors ? sensors->GetSensorCount() : 0);
    return 1;
}

int SetActiveAt(lua_State* L) {
    uint32_t index = 0;
    if (ObjectSensorAttributes* sensors = ReadEntry(L, index))
        sensors->SetSensorActiveAt(index, ScriptArguments::ReadBoolean(L, 3));
    return 0;
}

int SetAllActive(lua_State* L) {
    if (ObjectSensorAttributes* sensors = SensorsOf(ReadObject(L))) {
        // Read once before the loop, since the same flag goes to each sensor.
        const bool active = ScriptArguments::ReadBoolean(L, 2);
        for (uint32_t i = 0; i < sensors->GetSensorCount(); ++i) sensors->SetSensorActiveAt(i, active);
    }
    return 0;
}

int RemoveAll(lua_State* L) {
    // The object is kept beside its block because the block is taken off through the object.
    Object* object = ReadObject(L);
    if (ObjectSensorAttributes* sensors = SensorsOf(object)) {
        sensors->RemoveAllSensors();
        // The block leaves the object here, so `sensors` must not be used after this call.
        object->RemoveAttributes(Object::kTypeSensor);
    }
    return 0;
}

// A bad index removes nothing, but an empty list still loses its block.
int RemoveAt(lua_State* L) {
    Object* object = ReadObject(L);
    if (ObjectSensorAttributes* sensors = SensorsOf(object)) {
        // The index goes through unchecked, unlike in the handlers that use ReadEntry; the count
        // is read afterwards to see what is left.
        sensors->RemoveSensorAt(ReadU32(L, 2));
        // With two sensors the first removal leaves a count of 1 and the block stays; the second
        // brings it to 0 and the block goes too.
        if (sensors->GetSensorCount() == 0) object->RemoveAttributes(Object::kTypeSensor);
    }
    return 0;
}

// Any shape byte is stored; only spheres (1) and boxes (2) are shapes.
int Add(lua_State* L) {
    Object* object = ReadObject(L);
    // The block must exist before SensorsOf looks for it. A null object skips this step and then
    // fails in SensorsOf, so the script gets false.
    if (object && !object->IsKindOf(Object::kTypeSensor)) object->AddAttributes(Object::kTypeSensor);
    ObjectSensorAttributes* sensors = SensorsOf(object);
    uint32_t index = 0;
    // `index` is set by AddSensor and means something only when `added` is true.
    const bool added = sensors && sensors->AddSensor(index);
    // The cast keeps the low 8 bits, so 257 would be stored as 1.
    if (added) sensors->SetSensorShapeTypeAt(index, static_cast<uint8_t>(ReadU32(L, 2)));
    lua_pushboolean(L, added);
    return 1;
}

int GetIDAt(lua_State* L) {
    uint32_t index = 0;
    const ObjectSensorAttributes* sensors = ReadEntry(L, index);
    if (!sensors) return PushNils(L, 1);
    lua_pushnumber(L, sensors->GetSensorAt(index).id);
    return 1;
}

// The identifier is cut to a byte: 300 is stored as 44. Nothing here checks whether another sensor
// already has it.
int SetIDAt(lua_State* L) {
    uint32_t index = 0;
    if (ObjectSensorAttributes* sensors = ReadEntry(L, index))
        sensors->SetSensorIDAt(index, static_cast<uint8_t>(ReadU32(L, 3)));
    return 0;
}

// Pushes the stored byte as it is, to be compared with kShapeTypeSphere and kShapeTypeBox.
int GetShapeTypeAt(lua_State* L) {
    uint32_t index = 0;
    const ObjectSensorAttributes* sensors = ReadEntry(L, index);
    if (!sensors) return PushNils(L, 1);
    lua_pushnumber(L, sensors->GetSensorAt(index).shapeType);
    return 1;
}

int SetSphereCenterAt(lua_State* L) {
    uint32_t index = 0;
    if (ObjectSensorAttributes* sensors = ReadEntry(L, index)) {
        // The point is at arguments 3 to 5 and its space at 6; it is converted first because the
        // block holds local coordinates.
        const Vector3 centre = IntoLocal(sensors->GetObject(), ScriptArguments::ReadVector3(L, 3), ReadU32(L, 6));
        // Centre and radius are set together, so the present radius is handed back to keep it.
        sensors->SetSensorSphereAt(index, centre, sensors->GetSensorAt(index).radius);
    }
    return 0;
}

// Changes the radius and hands back the stored centre. The radius has no space argument and is
// stored unscaled.
int SetSphereRadiusAt(lua_State* L) {
    uint32_t index = 0;
    if (ObjectSensorAttributes* sensors = ReadEntry(L, index))
        sensors->SetSensorSphereAt(index, sensors->GetSensorAt(index).a, ScriptArguments::ReadFloat(L, 3));
    return 0;
}

int GetSphereCenterAt(lua_State* L) {
    uint32_t index = 0;
    const ObjectSensorAttributes* sensors = ReadEntry(L, index);
    if (!sensors) return PushNils(L, 3);
    ScriptArguments::PushVector3(L, OutOfLocal(sensors->GetObject(), sensors->GetSensorAt(index).a, ReadU32(L, 3)));
    return 3;
}

// The radius comes back as stored, in the object's own units, without the object's scale.
int GetSphereRadiusAt(lua_State* L) {
    uint32_t index = 0;
    const ObjectSensorAttributes* sensors = ReadEntry(L, index);
    if (!sensors) return PushNils(L, 1);
    lua_pushnumber(L, sensors->GetSensorAt(index).radius);
    return 1;
}

// The midpoint of the two corners, whichever is the greater: (0, 0, 0) and (2, 4, 6) give (1, 2,
// 3).
Vector3 BoxCentre(const ObjectSensorAttributes::Sensor& sensor) { return (sensor.a + sensor.b) * 0.5f; }

int SetBoxCenterAt(lua_State* L) {
    uint32_t index = 0;
    if (ObjectSensorAttributes* sensors = ReadEntry(L, index)) {
        const ObjectSensorAttributes::Sensor& sensor = sensors->GetSensorAt(index);
        const Vector3 p = IntoLocal(sensors->GetObject(), ScriptArguments::ReadVector3(L, 3), ReadU32(L, 6));
        // Both corners move by the same offset, which keeps the size: a box from 0 to 2 on x has
        // its centre at 1, so a new centre of 5 gives an offset of 4 and a box from 4 to 6.
        const Vector3 d = p - BoxCentre(sensor);
        sensors->SetSensorBoxAt(index, sensor.a + d, sensor.b + d);
    }
    return 0;
}

// A negative size leaves the minimum above the maximum.
int SetBoxSizeAt(lua_State* L) {
    uint32_t index = 0;
    if (ObjectSensorAttributes* sensors = ReadEntry(L, index)) {
        const Vector3 c = BoxCentre(sensors->GetSensorAt(index));
        // The box grows or shrinks around its centre: centre 1 and size 4 on x give -1 to 3. The
        // size runs along the object's own axes.
        const Vector3 half = ScriptArguments::ReadVector3(L, 3) * 0.5f;
        sensors->SetSensorBoxAt(index, c - half, c + half);
    }
    return 0;
}

int GetBoxCenterAt(lua_State* L) {
    uint32_t index = 0;
    const ObjectSensorAttributes* sensors = ReadEntry(L, index);
    if (!sensors) return PushNils(L, 3);
    ScriptArguments::PushVector3(L, OutOfLocal(sensors->GetObject(), BoxCentre(sensors->GetSensorAt(index)), ReadU32(L, 3)));
    return 3;
}

int GetBoxSizeAt(lua_State* L) {
    uint32_t index = 0;
    const ObjectSensorAttributes* sensors = ReadEntry(L, index);
    if (!sensors) return PushNils(L, 3);
    const ObjectSensorAttributes::Sensor& sensor = sensors->GetSensorAt(index);
    // The absolute value gives a positive size even when the corners are swapped: 3 and 1 on x
    // give 2.
    ScriptArguments::PushVector3(L, Vector3(std::fabs(sensor.b.x - sensor.a.x), std::fabs(sensor.b.y - sensor.a.y),
                                            std::fabs(sensor.b.z - sensor.a.z)));
    return 3;
}

const ScriptAPIPackage::Constant s_constants[] = {
    SCRIPT_NUMBER_CONSTANT("kShapeTypeBox", 2),
    SCRIPT_NUMBER_CONSTANT("kShapeTypeSphere", 1),
    {nullptr, 0, 0, nullptr},
};

// The argument texts must list the arguments in the order in which the handlers read them by stack
// index.
const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("getCount", GetCount, "nCount", "hObject"),
    SCRIPT_ENTRY("setActiveAt", SetActiveAt, "", "hObject, nIndex, bActive"),
    SCRIPT_ENTRY("setAllActive", SetAllActive, "", "hObject, bActive"),
    SCRIPT_ENTRY("removeAll", RemoveAll, "", "hObject"),
    SCRIPT_ENTRY("removeAt", RemoveAt, "", "hObject, nIndex"),
    SCRIPT_ENTRY("add", Add, "bOK", "hObject, kShapeType"),
    SCRIPT_ENTRY("getIDAt", GetIDAt, "nID", "hObject, nIndex"),
    SCRIPT_ENTRY("setIDAt", SetIDAt, "", "hObject, nIndex, nID"),
    SCRIPT_ENTRY("getShapeTypeAt", GetShapeTypeAt, "kShapeType", "hObject, nIndex"),
    SCRIPT_ENTRY("setSphereCenterAt", SetSphereCenterAt, "", "hObject, nIndex, x, y, z, kSpace"),
    SCRIPT_ENTRY("setSphereRadiusAt", SetSphereRadiusAt, "", "hObject, nIndex, nRadius"),
    SCRIPT_ENTRY("getSphereCenterAt", GetSphereCenterAt, "x, y, z", "hObject, nIndex, kSpace"),
    SCRIPT_ENTRY("getSphereRadiusAt", GetSphereRadiusAt, "nRadius", "hObject, nIndex"),
    SCRIPT_ENTRY("setBoxCenterAt", SetBoxCenterAt, "", "hObject, nIndex, x, y, z, kSpace"),
    SCRIPT_ENTRY("setBoxSizeAt", SetBoxSizeAt, "", "hObject, nIndex, sx, sy, sz"),
    SCRIPT_ENTRY("getBoxCenterAt", GetBoxCenterAt, "x, y, z", "hObject, nIndex, kSpace"),
    SCRIPT_ENTRY("getBoxSizeAt", GetBoxSizeAt, "sx, sy, sz", "hObject, nIndex"),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

}  // namespace

// 17 and 2 count the rows without the closing null row, so they must change together with the
// tables.
AIScriptAPI_Sensor::AIScriptAPI_Sensor() : ScriptPackage("sensor", s_functions, 17, s_constants, 2) {}

// Built on the first call and kept until the program ends.
AIScriptAPI_Sensor& AIScriptAPI_Sensor::GetInstance() {
    static AIScriptAPI_Sensor instance;
    return instance;
}

}  // namespace EngineCore
