/*
 * Gives scripts control over an object's shape block: mesh materials and their per-subset
 * overrides, effect maps and movies, skeleton joints, and curves. Handlers resolve the object at
 * argument 1 to its shape block and then to the mesh instance, skinning data or curve they need,
 * and stop quietly when a link is missing. Templates taking member pointers let one handler serve
 * several colours, maps or fields. Overrides live in the mesh instance, so the shared mesh and
 * materials are not written. Joint setters evaluate the pose at once, and curve point edits
 * refresh the owning object.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Shape.h"

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <lua5.1/lua.h>

namespace EngineCore {

namespace {

using ScriptArguments::PushVector3;
using ScriptArguments::ReadFloat;
using ScriptArguments::ReadU32;
using ScriptArguments::ReadVector3;

// Pi / 180, for the angles that scripts give in degrees.
constexpr float kDegreesToRadians = 0.017453292f;
// 1 / 255, the step back from a colour byte to 0 .. 1.
constexpr float kByteToUnit = 0.003921569f;
// Subset indices up to this one are taken whatever the mesh holds (a material or override may wait for a
// subset the mesh does not have yet); beyond it only the mesh's own subsets are, so that a script cannot
// grow the tables to billions of entries.
constexpr uint32_t kFreeSubsetIndices = 256;

// Takes the stack index as a parameter because AddSkeletonCloneModifier reads a second object at
// argument 2.
Object* ReadObject(lua_State* L, int index) {
    return static_cast<Object*>(ScriptPackage::ReadHandle(L, index, Handle::kObject));
}

// Accepts null and gives null, so lookups can be chained. The kind is tested first because the
// cast depends on it.
ObjectShapeAttributes* ShapeOf(const Object* object) {
    return object && object->IsKindOf(Object::kTypeShape)
               ? static_cast<ObjectShapeAttributes*>(object->GetAttributes(Object::kTypeShape))
               : nullptr;
}

ObjectShapeAttributes* ReadShape(lua_State* L) { return ShapeOf(ReadObject(L, 1)); }

// Null covers a bad handle, an object without a shape block and a shape without a mesh instance;
// callers do not learn which.
GFXMeshInstance* ReadInstance(lua_State* L) {
    const ObjectShapeAttributes* shape = ReadShape(L);
    return shape ? shape->GetMeshInstance() : nullptr;
}

GFXMesh* MeshOf(const GFXMeshInstance* instance) { return instance ? instance->GetMesh() : nullptr; }

// The mesh instance and the subset index at argument 2, when the index is one the instance may grow to.
GFXMeshInstance* ReadSubset(lua_State* L, uint32_t& subset) {
    GFXMeshInstance* instance = ReadInstance(L);
    // Set before the null test, so the caller's variable has a value either way; the returned
    // pointer tells whether it may be used.
    subset = ReadU32(L, 2);
    if (!instance) return nullptr;
    const GFXMesh* mesh = instance->GetMesh();
    const bool meshSubset = mesh && subset < mesh->GetSubsetCount();
    // With a mesh of 2 subsets, 255 is accepted and 256 refused; with a mesh of 300 subsets, 299
    // is accepted and 300 refused.
    return subset < kFreeSubsetIndices || meshSubset ? instance : nullptr;
}

// 0 .. 1 to a byte, clamped: 0.5 gives 127, 1 or more 255, anything else 0.
uint8_t UnitToByte(float v) {
    // Written as a negated comparison so that a not-a-number value also gives 0 and never reaches
    // the cast.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    // Truncates, does not round: 0.999 gives 254.
    return static_cast<uint8_t>(v * 255.0f);
}

// 0 .. 1 to a byte, wrapped: times 255, truncated, low 8 bits (1.5 gives 126).
uint8_t WrappedByte(float v) {
    const float scaled = v * 255.0f;
    // Catches negative and not-a-number values, for which the cast below would be undefined.
    if (!(scaled > 0.0f)) return 0;
    // The literal is 2 to the power 32 once rounded to a float; from there on the value no longer
    // fits the 32-bit cast.
    if (scaled >= 4294967295.0f) return 0xFF;
    return static_cast<uint8_t>(static_cast<uint32_t>(scaled));
}

// The mask lets callers pass a colour that is only shifted: for green, value >> 16 still carries
// the red byte above it.
float ByteToUnit(uint32_t byte) { return static_cast<float>(byte & 0xFFu) * kByteToUnit; }

// A resource named by a script (folder-qualified), with one reference the caller releases; null for a
// missing one (the factory logs that).
Resource* LoadResource(uint32_t type, const char* name) { return ScriptPackage::GetNamedResource(type, name, true); }

// An empty name is a request to clear, which the setters keep apart from a name that cannot be
// loaded.
bool IsEmptyName(const char* name) { return !name || !*name; }

// Meshes and materials -------------------------------------------------------------------------------------

int SetMeshOpacity(lua_State* L) {
    if (GFXMeshInstance* instance = ReadInstance(L)) instance->Opacity = UnitToByte(ReadFloat(L, 2));
    return 0;
}

// The value comes back through a byte, so it can differ a little from the one set: 0.5 is stored
// as 127 and reads as about 0.498.
int GetMeshOpacity(lua_State* L) {
    const GFXMeshInstance* instance = ReadInstance(L);
    lua_pushnumber(L, instance ? ByteToUnit(instance->Opacity) : 0.0f);
    return 1;
}

int GetMeshSubsetCount(lua_State* L) {
    const GFXMesh* mesh = MeshOf(ReadInstance(L));
    lua_pushnumber(L, mesh ? mesh->GetSubsetCount() : 0);
    return 1;
}

int SetMeshSubsetMaterial(lua_State* L) {
    uint32_t subset = 0;
    GFXMeshInstance* instance = ReadSubset(L, subset);
    if (!instance) return 0;
    const char* name = ScriptArguments::ReadString(L, 3);
    // An empty name sets a null material on the subset, while a name that fails to load leaves the
    // present material in place.
    if (IsEmptyName(name)) {
        instance->SetSubsetMaterial(subset, nullptr);
        return 0;
    }
    if (Resource* material = LoadResource(Resource::kMaterial, name)) {
        instance->SetSubsetMaterial(subset, static_cast<GFXMaterial*>(material));
        // Gives back the reference that LoadResource took; it comes after the assignment so that
        // the material is still held during that call.
        material->Release();
    }
    return 0;
}

int GetMeshSubsetMaterialName(lua_State* L) {
    const GFXMeshInstance* instance = ReadInstance(L);
    // The index is not limited by ReadSubset, since a read cannot grow the tables. No material
    // gives nil, not an empty string.
    const GFXMaterial* material = instance ? instance->GetSubsetMaterial(ReadU32(L, 2)) : nullptr;
    if (material) ScriptPackage::PushString(L, material->GetName());
    else lua_pushnil(L);
    return 1;
}

int SetMeshMaterial(lua_State* L) {
    GFXMeshInstance* instance = ReadInstance(L);
    const GFXMesh* mesh = MeshOf(instance);
    const uint32_t count = mesh ? mesh->GetSubsetCount() : 0;
    // Without a mesh or subsets there is nothing to assign, so the name is not even loaded.
    if (count == 0) return 0;
    const char* name = ScriptArguments::ReadString(L, 2);
    Resource* material = IsEmptyName(name) ? nullptr : LoadResource(Resource::kMaterial, name);
    // Stops only when a name was given and could not be loaded. An empty name goes on with a null
    // material, and the loop then clears each subset.
    if (!IsEmptyName(name) && !material) return 0;
    for (uint32_t i = 0; i < count; ++i) instance->SetSubsetMaterial(i, static_cast<GFXMaterial*>(material));
    // One load gives one reference, so there is one release, however many subsets took the
    // material.
    if (material) material->Release();
    return 0;
}

// The stored name is compared as it is, without the running model's folder.
int CompareMeshSubsetMaterial(lua_State* L) {
    const GFXMeshInstance* instance = ReadInstance(L);
    const GFXMaterial* material = instance ? instance->GetSubsetMaterial(ReadU32(L, 2)) : nullptr;
    const char* name = ScriptArguments::ReadString(L, 3);
    // A missing material or name compares as false, not nil.
    lua_pushboolean(L, material && name && material->GetName() == ConstString(name));
    return 1;
}

using ColourOverride = void (GFXMeshInstance::*)(uint32_t, GFXColor);

// The colour and the blend factor at index .. index + 3, each a clamped byte; the factor in the low byte.
uint32_t ReadOverrideColour(lua_State* L, int index) {
    // Red is in the top byte, then green and blue: 1, 0.5, 0 with factor 1 give 0xFF7F00FF.
    return static_cast<uint32_t>(UnitToByte(ReadFloat(L, index))) << 24 |
           static_cast<uint32_t>(UnitToByte(ReadFloat(L, index + 1))) << 16 |
           static_cast<uint32_t>(UnitToByte(ReadFloat(L, index + 2))) << 8 | UnitToByte(ReadFloat(L, index + 3));
}

// The setter is a template argument, so emissive, ambient, diffuse and specular share this body.
// The colour and factor are at arguments 3 to 6, after the subset index.
template <ColourOverride set>
int OverrideSubsetColour(lua_State* L) {
    uint32_t subset = 0;
    if (GFXMeshInstance* instance = ReadSubset(L, subset)) (instance->*set)(subset, ReadOverrideColour(L, 3));
    return 0;
}

// The whole-mesh form has no subset index, so the colour starts at argument 2. It covers the
// subsets the mesh has now; the free indices that ReadSubset allows are not touched.
template <ColourOverride set>
int OverrideMeshColour(lua_State* L) {
    GFXMeshInstance* instance = ReadInstance(L);
    const GFXMesh* mesh = MeshOf(instance);
    if (!mesh) return 0;
    // Packed once before the loop, as the same colour goes to each subset.
    const GFXColor colour = ReadOverrideColour(L, 2);
    for (uint32_t i = 0; i < mesh->GetSubsetCount(); ++i) (instance->*set)(i, colour);
    return 0;
}

// Serves opacity, opacity threshold and effect intensity. The value and its factor are passed on
// as floats, without a clamp here.
template <void (GFXMeshInstance::*set)(uint32_t, float, float)>
int OverrideSubsetValue(lua_State* L) {
    uint32_t subset = 0;
    if (GFXMeshInstance* instance = ReadSubset(L, subset)) (instance->*set)(subset, ReadFloat(L, 3), ReadFloat(L, 4));
    return 0;
}

// A mesh without a name and a shape without a mesh both read as an empty string.
int GetMeshName(lua_State* L) {
    const GFXMesh* mesh = MeshOf(ReadInstance(L));
    if (mesh && !mesh->GetName().IsEmpty()) ScriptPackage::PushString(L, mesh->GetName());
    else lua_pushliteral(L, "");
    return 1;
}

// Every subset counts as a triangle list.
int GetMeshTriangleCount(lua_State* L) {
    const GFXMesh* mesh = MeshOf(ReadInstance(L));
    uint32_t triangles = 0;
    // The mesh is tested in the loop condition, so a missing mesh skips the loop and gives 0.
    for (uint32_t i = 0; mesh && i < mesh->GetSubsetCount(); ++i) {
        const GFXMeshSubset* subset = mesh->GetSubset(i);
        if (!subset) continue;
        // The index buffer decides when there is one, as it says how many corners are drawn;
        // otherwise the vertices are taken in threes. The division drops a remainder: 100 indices
        // count as 33 triangles.
        if (subset->IndexBuffer) triangles += subset->IndexBuffer->IndexCount / 3;
        else if (subset->VertexBuffer) triangles += subset->VertexBuffer->GetVertexCount() / 3;
    }
    lua_pushnumber(L, triangles);
    return 1;
}

// Adds up the vertex buffers subset by subset, so a buffer used by two subsets is counted twice.
int GetMeshVertexCount(lua_State* L) {
    const GFXMesh* mesh = MeshOf(ReadInstance(L));
    uint32_t vertices = 0;
    for (uint32_t i = 0; mesh && i < mesh->GetSubsetCount(); ++i) {
        const GFXMeshSubset* subset = mesh->GetSubset(i);
        if (subset && subset->VertexBuffer) vertices += subset->VertexBuffer->GetVertexCount();
    }
    lua_pushnumber(L, vertices);
    return 1;
}

// The material's colour plus the given one, saturated, with the full factor: never added to an earlier
// override, so repeated calls do not accumulate.
template <GFXColor GFXMaterial::*base, ColourOverride set>
void AddColour(GFXMeshInstance& instance, uint32_t subset, const uint8_t add[3]) {
    const GFXMaterial* material = instance.GetSubsetMaterial(subset);
    // Without a material the sum starts from black. The low byte of `from` is not used: the loop
    // reads the three colour bytes alone.
    const uint32_t from = material ? (material->*base).Value : 0x000000FFu;
    // The low byte is the blend factor, here full; the loop then sets the three bytes above it.
    uint32_t colour = 0xFFu;
    for (int c = 0; c < 3; ++c) {
        // Gives 24 for red, 16 for green and 8 for blue.
        const uint32_t shift = 24 - 8 * c;
        // Added in 32 bits so that the sum can pass 255 before it is capped: 200 + 100 is 300 and
        // becomes 255. In a byte it would wrap to 44.
        uint32_t sum = ((from >> shift) & 0xFFu) + add[c];
        if (sum > 255) sum = 255;
        colour |= sum << shift;
    }
    (instance.*set)(subset, colour);
}

// Reads three components without a factor, because AddColour always uses the full one.
void ReadAddedColour(lua_State* L, int index, uint8_t out[3]) {
    for (int c = 0; c < 3; ++c) out[c] = UnitToByte(ReadFloat(L, index + c));
}

// `base` and `set` must name the same colour, one in the material and one in the override; the
// function table pairs them.
template <GFXColor GFXMaterial::*base, ColourOverride set>
int AddSubsetColour(lua_State* L) {
    uint32_t subset = 0;
    GFXMeshInstance* instance = ReadSubset(L, subset);
    if (!instance) return 0;
    uint8_t add[3];
    ReadAddedColour(L, 3, add);
    AddColour<base, set>(*instance, subset, add);
    return 0;
}

// Each subset starts from its own material's colour, so the results can differ between subsets
// although the added colour is the same.
template <GFXColor GFXMaterial::*base, ColourOverride set>
int AddMeshColour(lua_State* L) {
    GFXMeshInstance* instance = ReadInstance(L);
    const GFXMesh* mesh = MeshOf(instance);
    if (!mesh) return 0;
    uint8_t add[3];
    ReadAddedColour(L, 2, add);
    for (uint32_t i = 0; i < mesh->GetSubsetCount(); ++i) AddColour<base, set>(*instance, i, add);
    return 0;
}

// Effect maps and movies ----------------------------------------------------------------------------------

using MapOverride = void (GFXMeshInstance::*)(uint32_t, Resource*, uint8_t);

// The resource type each map type loads (map types 1 to 5).
uint32_t MapResourceType(uint8_t mapType) {
    // An unknown type gives kTypeNone, which OverrideMaps takes as nothing to load.
    switch (mapType) {
    case GFXMeshInstance::kMapTexture: return Resource::kTexture;
    case GFXMeshInstance::kMapTextureClip: return Resource::kTextureClip;
    case GFXMeshInstance::kMapRenderMap: return Resource::kRenderMap;
    case GFXMeshInstance::kMapMovie: return Resource::kMovie;
    case GFXMeshInstance::kMapPixelMap: return Resource::kPixelMap;
    default: return Resource::kTypeNone;
    }
}

// The map type is read only when it is the last argument; otherwise a texture is meant.
uint8_t ReadMapType(lua_State* L, int index) {
    // The test is for an exact argument count: with index 4, a call with three arguments means a
    // texture, and so does one with five.
    return lua_gettop(L) == index ? static_cast<uint8_t>(ReadU32(L, index)) : GFXMeshInstance::kMapTexture;
}

// Overrides the map of subsets first .. last - 1 with the named resource; an empty name clears them.
template <MapOverride set>
void OverrideMaps(GFXMeshInstance& instance, uint32_t first, uint32_t last, const char* name, uint8_t mapType) {
    // Tested before the map type is looked at, so clearing works whatever type was passed.
    if (IsEmptyName(name)) {
        for (uint32_t i = first; i < last; ++i) (instance.*set)(i, nullptr, GFXMeshInstance::kMapNone);
        return;
    }
    const uint32_t type = MapResourceType(mapType);
    Resource* map = type != Resource::kTypeNone ? LoadResource(type, name) : nullptr;
    // An unknown map type or a resource that cannot be loaded leaves the existing overrides as
    // they are.
    if (!map) return;
    for (uint32_t i = first; i < last; ++i) (instance.*set)(i, map, mapType);
    // The single reference from the load is returned once all the subsets in the range have been
    // given the map.
    map->Release();
}

// Passes a range of one subset to OverrideMaps. The map type is expected at argument 4, after the
// subset index and the name.
template <MapOverride set>
int OverrideSubsetMap(lua_State* L) {
    const uint8_t mapType = ReadMapType(L, 4);
    uint32_t subset = 0;
    if (GFXMeshInstance* instance = ReadSubset(L, subset))
        OverrideMaps<set>(*instance, subset, subset + 1, ScriptArguments::ReadString(L, 3), mapType);
    return 0;
}

// The same for the range from 0 to the mesh's subset count; without a subset index the name is at
// argument 2 and the map type at 3.
template <MapOverride set>
int OverrideMeshMap(lua_State* L) {
    const uint8_t mapType = ReadMapType(L, 3);
    GFXMeshInstance* instance = ReadInstance(L);
    const GFXMesh* mesh = MeshOf(instance);
    if (mesh && mesh->GetSubsetCount() > 0)
        OverrideMaps<set>(*instance, 0, mesh->GetSubsetCount(), ScriptArguments::ReadString(L, 2), mapType);
    return 0;
}

// Serves the offset and the scale of both effect maps; U and V are at arguments 3 and 4 and are
// passed on unchanged.
template <void (GFXMeshInstance::*set)(uint32_t, float, float)>
int SetSubsetUV(lua_State* L) {
    uint32_t subset = 0;
    if (GFXMeshInstance* instance = ReadSubset(L, subset)) (instance->*set)(subset, ReadFloat(L, 3), ReadFloat(L, 4));
    return 0;
}

// Arguments 3 and 4 are the centre of the turn and 5 is the angle, given in degrees and passed on
// in radians.
template <void (GFXMeshInstance::*set)(uint32_t, float, float, float)>
int SetSubsetUVRotation(lua_State* L) {
    uint32_t subset = 0;
    if (GFXMeshInstance* instance = ReadSubset(L, subset))
        (instance->*set)(subset, ReadFloat(L, 3), ReadFloat(L, 4), ReadFloat(L, 5) * kDegreesToRadians);
    return 0;
}

// The movie of subset i's effect map 0: its override when it has one, else its material's; none for a
// subset without a material.
MOVMovie* SubsetMovie(lua_State* L) {
    const GFXMeshInstance* instance = ReadInstance(L);
    const uint32_t subset = ReadU32(L, 2);
    const GFXMaterial* material = instance ? instance->GetSubsetMaterial(subset) : nullptr;
    if (!material) return nullptr;
    // The flag is tested first, so the record is searched for only when the instance has overrides
    // at all.
    const GFXMeshInstance::SubsetMaterialOverride* record =
        (instance->StateFlags & GFXMeshInstance::kStateOverrides) ? instance->FindSubsetMaterialOverride(subset) : nullptr;
    // The kind must be checked before the cast, as the same pointer can hold a texture or another
    // map. With any other kind the material's own flag decides below.
    if (record && record->EffectMap0Kind == GFXMeshInstance::kMapMovie) return static_cast<MOVMovie*>(record->EffectMap0);
    return (material->Flags & GFXMaterial::kFlagEffectMap0Movie) ? material->GetEffectMap0AsMovie() : nullptr;
}

// Play, pause and stop act on the movie object itself, so whatever else shows the same movie is
// affected too.
int PlayMovie(lua_State* L) {
    if (MOVMovie* movie = SubsetMovie(L)) movie->Play();
    return 0;
}

int PauseMovie(lua_State* L) {
    if (MOVMovie* movie = SubsetMovie(L)) movie->Pause();
    return 0;
}

int StopMovie(lua_State* L) {
    if (MOVMovie* movie = SubsetMovie(L)) movie->Stop();
    return 0;
}

// -1 means that there is no movie, which a script can tell from a movie that is still at 0.
template <float (MOVMovie::*get)() const>
int GetMovieValue(lua_State* L) {
    const MOVMovie* movie = SubsetMovie(L);
    lua_pushnumber(L, movie ? (movie->*get)() : -1.0f);
    return 1;
}

// A negative (or not-a-number) tolerance turns the colour key off; the bytes wrap.
int SetMovieTransparentColor(lua_State* L) {
    MOVMovie* movie = SubsetMovie(L);
    if (!movie) return 0;
    const float tolerance = ReadFloat(L, 6);
    // Negated so that a not-a-number tolerance also takes this branch.
    if (!(tolerance >= 0.0f)) {
        movie->ClearTransparentColor();
        return 0;
    }
    // Packs red, green, blue and tolerance from the top byte down. WrappedByte differs from
    // UnitToByte above 1: a red of 1.5 gives 126 here, not 255.
    movie->SetTransparentColor(static_cast<uint32_t>(WrappedByte(ReadFloat(L, 3))) << 24 |
                               static_cast<uint32_t>(WrappedByte(ReadFloat(L, 4))) << 16 |
                               static_cast<uint32_t>(WrappedByte(ReadFloat(L, 5))) << 8 | WrappedByte(tolerance));
    return 0;
}

// Skeleton and joints ------------------------------------------------------------------------------------------

constexpr float kRadiansToDegrees = 57.29578f;

// The skinning data of a skinned shape, or null.
GFXSkinningData* SkinningOf(const Object* object) {
    const ObjectShapeAttributes* shape = ShapeOf(object);
    const GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
    // The state flag says whether the instance has skinning data, so it is tested before the data
    // is asked for.
    if (!instance || !(instance->StateFlags & GFXMeshInstance::kStateSkinningData)) return nullptr;
    return instance->GetSkinningData();
}

// The object at argument 1, its skinning data and the index of the joint named at argument 2; false when the
// object is not skinned or the skeleton has no such joint.
bool ReadJoint(lua_State* L, Object*& object, GFXSkinningData*& skinning, uint8_t& joint) {
    // The outputs are filled one by one: after a false result `joint` may be unset and `skinning`
    // null, so callers must return at once.
    object = ReadObject(L, 1);
    skinning = SkinningOf(object);
    if (!skinning) return false;
    uint32_t length = 0;
    const char* name = ScriptArguments::ReadString(L, 2, &length);
    // Joints are found by the CRC-32 of their name, so the name must match exactly, including
    // case. A missing name is hashed with length 0 and not read through a null pointer.
    joint = skinning->FindJointIndex(CRC32::Compute(name ? length : 0, name ? name : ""));
    return joint != GFXSkeleton::kNoJoint;
}

// Space conversions between a script's space and the object's own, in which the pose is kept; every value
// other than global and parent space is local.
Vector3 PointToLocal(const Transform& t, Vector3 v, uint32_t space) {
    if (space == kGlobalSpace) t.GlobalToLocal(v, true, true, true, true);
    else if (space == kParentSpace) t.ParentToLocal(v, true, true, true);
    return v;
}

// The way back for the getters: from the local space of the pose to the space the script asked
// for.
Vector3 PointFromLocal(const Transform& t, Vector3 v, uint32_t space) {
    if (space == kGlobalSpace) t.LocalToGlobal(v, true, true, true, true);
    else if (space == kParentSpace) t.LocalToParent(v, true, true, true, true);
    return v;
}

// For parent space the object's own rotation is taken off by its inverse, and only when the
// transform has one; global space is left to the transform, which knows the parents.
Quaternion RotationToLocal(const Transform& t, Quaternion q, uint32_t space) {
    if (space == kGlobalSpace) t.GlobalToLocal(q);
    else if (space == kParentSpace && (t.flags & Transform::kHasRotation)) q *= t.rotation.GetInverse();
    return q;
}

// Undoes RotationToLocal: in parent space it multiplies by the rotation where the other multiplies
// by its inverse.
Quaternion RotationFromLocal(const Transform& t, Quaternion q, uint32_t space) {
    if (space == kGlobalSpace) t.LocalToGlobal(q);
    else if (space == kParentSpace && (t.flags & Transform::kHasRotation)) q *= t.rotation;
    return q;
}

// Turns the sign of each angle; GetSkeletonJointRotation turns it back when it reports angles.
Quaternion EulerDegrees(const Vector3& degrees) {
    Quaternion q;
    q.SetEulerAngles(-degrees.x * kDegreesToRadians, -degrees.y * kDegreesToRadians, -degrees.z * kDegreesToRadians);
    return q;
}

// An override factor: above 0 and below 1 as given, 1 or more gives 1, anything else (NaN included) 0.
float OverrideFactor(float f) {
    // The negated test sends not-a-number values to 0 together with zero and negative ones.
    if (!(f > 0.0f)) return 0.0f;
    return f >= 1.0f ? 1.0f : f;
}

// The name comes from the mesh's skeleton, not from the instance's skinning data, so it does not
// depend on the skinning flag that the joint functions need.
int GetSkeletonName(lua_State* L) {
    const GFXMesh* mesh = MeshOf(ReadInstance(L));
    const GFXSkeleton* skeleton = mesh ? mesh->GetSkeleton() : nullptr;
    if (skeleton) ScriptPackage::PushString(L, skeleton->GetName());
    else lua_pushliteral(L, "");
    return 1;
}

// Counts the joints of the instance's skinning data and gives 0 when the shape is not skinned.
int GetSkeletonJointCount(lua_State* L) {
    const GFXSkinningData* skinning = SkinningOf(ReadObject(L, 1));
    lua_pushnumber(L, skinning ? skinning->GetJointCount() : 0);
    return 1;
}

// The setters' frame: the joint is looked up, the data marked changed, write(joint state) runs, the whole
// pose is evaluated at once and the object's bounds are refreshed.
template <typename Write> int SetJoint(lua_State* L, Write write) {
    Object* object = nullptr;
    GFXSkinningData* skinning = nullptr;
    uint8_t joint = 0;
    if (!ReadJoint(L, object, skinning, joint)) return 0;
    skinning->SetState(GFXSkinningData::kStateChanged);
    write(object->GetTransform(), skinning->Joints[joint]);
    // Must follow the write, since it evaluates the pose from the values just stored; getters
    // called afterwards read that pose.
    skinning->Update();
    // Moved joints can carry the mesh outside its old bounds, so they are marked out of date here.
    object->SetState(Object::kStateBoundsOutOfDate, true);
    return 0;
}

// The point is at arguments 3 to 5, its space at 6 and the factor at 7. The space applies at the
// time of the call: the local result is stored, so it does not follow later moves of the object.
int OverrideSkeletonJointTranslation(lua_State* L) {
    return SetJoint(L, [L](const Transform& t, GFXSkinningData::JointState& j) {
        j.TranslationOverride = PointToLocal(t, ReadVector3(L, 3), ReadU32(L, 6));
        j.TranslationOverrideFactor = OverrideFactor(ReadFloat(L, 7));
    });
}

// The angles become a rotation first and are then taken into local space, since the conversion
// works on quaternions.
int OverrideSkeletonJointRotation(lua_State* L) {
    return SetJoint(L, [L](const Transform& t, GFXSkinningData::JointState& j) {
        j.RotationOverride = RotationToLocal(t, EulerDegrees(ReadVector3(L, 3)), ReadU32(L, 6));
        j.RotationOverrideFactor = OverrideFactor(ReadFloat(L, 7));
    });
}

int SetSkeletonJointCustomScale(lua_State* L) {
    return SetJoint(L, [L](const Transform&, GFXSkinningData::JointState& j) { j.CustomScale = ReadVector3(L, 3); });
}

// Writes the same field as the custom scale, with one number for the three axes: 2 gives (2, 2,
// 2). The later of the two calls wins.
int SetSkeletonJointUniformScale(lua_State* L) {
    return SetJoint(L, [L](const Transform&, GFXSkinningData::JointState& j) {
        const float s = ReadFloat(L, 3);
        j.CustomScale = Vector3(s, s, s);
    });
}

// Kept apart from the override: it has its own field, no factor and no space argument, and the
// value is stored as given.
int SetSkeletonJointTranslation(lua_State* L) {
    return SetJoint(L, [L](const Transform&, GFXSkinningData::JointState& j) { j.ExtraTranslation = ReadVector3(L, 3); });
}

// Stored for the script's sake: the pose applies the translation offset and the custom scale only.
int SetSkeletonJointRotation(lua_State* L) {
    return SetJoint(L, [L](const Transform&, GFXSkinningData::JointState& j) {
        j.ExtraRotation = EulerDegrees(ReadVector3(L, 3));
    });
}

// The getters' frame: the pose of the last evaluation (a pending change is dropped, not evaluated), read as
// read(transform, joint state, space); three nils when the object is not skinned or the joint is unknown.
template <typename Read> int GetJoint(lua_State* L, Read read) {
    Object* object = nullptr;
    GFXSkinningData* skinning = nullptr;
    uint8_t joint = 0;
    // Three nils match the three values of a successful call, so the result count does not change.
    if (!ReadJoint(L, object, skinning, joint)) {
        lua_pushnil(L);
        lua_pushnil(L);
        lua_pushnil(L);
        return 3;
    }
    // Set before Update, so that the call below leaves the pose as it is.
    skinning->SetState(GFXSkinningData::kStateFrozen);
    // Copied before Update, so the values returned are those of the last evaluation whatever the
    // call does.
    const GFXSkinningData::JointState state = skinning->Joints[joint];
    skinning->Update();
    PushVector3(L, read(object->GetTransform(), state, ReadU32(L, 3)));
    return 3;
}

int GetSkeletonJointTranslation(lua_State* L) {
    return GetJoint(L, [](const Transform& t, const GFXSkinningData::JointState& j, uint32_t space) {
        return PointFromLocal(t, j.PoseTranslation, space);
    });
}

// The minus sign mirrors EulerDegrees, so angles are reported with the sign that scripts use when
// setting them.
int GetSkeletonJointRotation(lua_State* L) {
    return GetJoint(L, [](const Transform& t, const GFXSkinningData::JointState& j, uint32_t space) {
        Vector3 angles;
        RotationFromLocal(t, j.PoseRotation, space).GetEulerAngles(angles);
        return angles * -kRadiansToDegrees;
    });
}

// Builds one row of the rotation matrix from the pose quaternion, taken to be of unit length: 0 is
// x, 1 is y and 2 is z. No rotation gives (1, 0, 0) for the x axis; a quarter turn about z, with z
// and w about 0.707, gives (0, -1, 0).
template <int Axis> int GetSkeletonJointAxis(lua_State* L) {
    return GetJoint(L, [](const Transform& t, const GFXSkinningData::JointState& j, uint32_t space) {
        const Quaternion q = RotationFromLocal(t, j.PoseRotation, space);
        const float x = q.x, y = q.y, z = q.z, w = q.w;
        if (Axis == 0) return Vector3(w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y));
        if (Axis == 1) return Vector3(2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x));
        return Vector3(2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z);
    });
}

// The object's skeleton follows the master's from then on; a link that would make a skeleton follow itself,
// directly or through other clones, is refused.
int AddSkeletonCloneModifier(lua_State* L) {
    GFXSkinningData* clone = SkinningOf(ReadObject(L, 1));
    GFXSkinningData* master = SkinningOf(ReadObject(L, 2));
    // Both objects must be skinned. The call is made on the master, with the follower as its
    // argument, the reverse of the script's argument order.
    if (clone && master) master->AddCloneModifier(clone);
    return 0;
}

// Curves ------------------------------------------------------------------------------------------------------

// The curve at argument 2 of a shape whose block holds curves (when needed).
GFXCurve* ReadCurve(lua_State* L, bool needCurvesFlag) {
    ObjectShapeAttributes* shape = ReadShape(L);
    // The flag is demanded for removing a point and for evaluating; the other users pass false and
    // rely on the lookup by index alone.
    if (!shape || (needCurvesFlag && !(shape->flags & ObjectShapeAttributes::kFlagCurves))) return nullptr;
    return shape->GetCurveAt(ReadU32(L, 2));
}

// After a point changed: the transform, a group's children, the blocks and the bounds.
void RefreshCurveOwner(Object* object) {
    // The object's matrix is brought up to date before its children are updated, and the bounds
    // come last, once everything else has settled.
    object->GetTransform().ComputeGlobalMatrix();
    if (object->IsKindOf(Object::kTypeGroup))
        for (uint32_t i = 0; i < object->GetChildCount(); ++i) object->GetChildAt(i)->Update(true);
    object->NotifyUpdate();
    object->UpdateBoundingVolumes();
}

// Pushes the new curve's index (the result text says bOK), nil when none could be added.
int AddCurve(lua_State* L) {
    Object* object = ReadObject(L, 1);
    // An object without a shape block gets one here, so a script can turn an empty object into a
    // curve. A null object is skipped and ends in the nil branch.
    if (object && !object->IsKindOf(Object::kTypeShape)) object->AddAttributes(Object::kTypeShape);
    ObjectShapeAttributes* shape = ShapeOf(object);
    GFXCurve* curve = shape ? shape->AddCurve() : nullptr;
    if (!curve) {
        lua_pushnil(L);
        return 1;
    }
    // The type is cut to its low 8 bits; scripts are meant to pass one of the kCurveType
    // constants.
    curve->SetType(static_cast<uint8_t>(ReadU32(L, 2)));
    // The new curve is the last one, so its index is the count less one: 0 for the first. In Lua 0
    // counts as true, so a script that tests the result as a flag still sees success.
    lua_pushnumber(L, shape->GetCurveCount() - 1);
    return 1;
}

int RemoveCurve(lua_State* L) {
    ObjectShapeAttributes* shape = ReadShape(L);
    // The block must hold curves before one can be removed. Later curves may then answer to other
    // indices, so scripts should not keep old ones.
    if (shape && (shape->flags & ObjectShapeAttributes::kFlagCurves)) shape->RemoveCurveAt(ReadU32(L, 2));
    return 0;
}

int GetCurveCount(lua_State* L) {
    const ObjectShapeAttributes* shape = ReadShape(L);
    lua_pushnumber(L, shape ? shape->GetCurveCount() : 0);
    return 1;
}

int AddCurvePoint(lua_State* L) {
    if (GFXCurve* curve = ReadCurve(L, false)) {
        curve->AddPoint(ScriptArguments::ReadVector3(L, 3));
        // The object cannot be null here, since the curve was found through the same handle. The
        // refresh is needed because a new point can change the shape's bounds.
        RefreshCurveOwner(ReadObject(L, 1));
    }
    return 0;
}

int RemoveCurvePoint(lua_State* L) {
    if (GFXCurve* curve = ReadCurve(L, true)) {
        // The point index is passed on without a check here, and the owner is refreshed whether or
        // not a point went away.
        curve->RemovePoint(ReadU32(L, 3));
        RefreshCurveOwner(ReadObject(L, 1));
    }
    return 0;
}

// A curve index out of range has no points.
int GetCurvePointCount(lua_State* L) {
    const GFXCurve* curve = ReadCurve(L, false);
    lua_pushnumber(L, curve ? curve->GetPointCount() : 0);
    return 1;
}

// A curve or point index out of range reads as the origin.
int GetCurvePoint(lua_State* L) {
    const GFXCurve* curve = ReadCurve(L, false);
    const uint32_t point = ReadU32(L, 3);
    // The curve is tested before its point count is read; the default vector stands in for a
    // missing curve or point, so the script gets three numbers and not nil.
    ScriptArguments::PushVector3(L, curve && point < curve->GetPointCount() ? curve->GetPoint(point) : Vector3());
    return 3;
}

// Replaces a point; an index at the end does not append.
int SetCurvePoint(lua_State* L) {
    GFXCurve* curve = ReadCurve(L, false);
    const uint32_t point = ReadU32(L, 3);
    // With four points, the indices 0 to 3 are replaced and 4 does nothing, not even a refresh.
    if (curve && point < curve->GetPointCount()) {
        curve->SetPoint(point, ScriptArguments::ReadVector3(L, 4));
        RefreshCurveOwner(ReadObject(L, 1));
    }
    return 0;
}

// Replaces red, green and blue (wrapped bytes), keeping the opacity byte.
template <GFXColor GFXCurve::*colour>
int SetCurveColour(lua_State* L) {
    if (GFXCurve* curve = ReadCurve(L, false)) {
        // The low byte is left at zero so that the old opacity can be merged in: 1, 0, 0 on
        // 0x11223380 gives 0xFF000080.
        const uint32_t rgb = static_cast<uint32_t>(WrappedByte(ReadFloat(L, 3))) << 24 |
                             static_cast<uint32_t>(WrappedByte(ReadFloat(L, 4))) << 16 |
                             static_cast<uint32_t>(WrappedByte(ReadFloat(L, 5))) << 8;
        (curve->*colour).Value = rgb | ((curve->*colour).Value & 0xFFu);
    }
    return 0;
}

// The other half of SetCurveColour: it replaces the opacity byte and leaves red, green and blue.
// The byte wraps, so 0.5 gives 127 and 1.5 gives 126.
template <GFXColor GFXCurve::*colour>
int SetCurveOpacity(lua_State* L) {
    if (GFXCurve* curve = ReadCurve(L, false)) (curve->*colour).SetA8(WrappedByte(ReadFloat(L, 3)));
    return 0;
}

// Gives red, green and blue without the opacity; a missing curve reads as black.
template <GFXColor GFXCurve::*colour>
int GetCurveColour(lua_State* L) {
    const GFXCurve* curve = ReadCurve(L, false);
    const uint32_t value = curve ? (curve->*colour).Value : 0u;
    lua_pushnumber(L, ByteToUnit(value >> 24));
    lua_pushnumber(L, ByteToUnit(value >> 16));
    lua_pushnumber(L, ByteToUnit(value >> 8));
    return 3;
}

int EvaluateCurve(lua_State* L) {
    const GFXCurve* curve = ReadCurve(L, true);
    // Limited before use, because the same value drives both the point on the curve and the colour
    // mix below.
    const float t = ScriptArguments::Clamp(ReadFloat(L, 3), 1.0f);
    if (!curve) {
        // Seven zeros stand for the point, the colour and the opacity, so the result count is the
        // same with and without a curve.
        for (int i = 0; i < 7; ++i) lua_pushnumber(L, 0);
        return 7;
    }
    ScriptArguments::PushVector3(L, curve->Evaluate(t));
    const uint32_t start = curve->StartColor.Value;
    const uint32_t end = curve->EndColor.Value;
    // Runs through red, green, blue and opacity from the top byte down, the order in which the
    // results are listed in the table.
    for (uint32_t shift : {24u, 16u, 8u, 0u}) {
        const float s = ByteToUnit(start >> shift);
        const float e = ByteToUnit(end >> shift);
        // A straight mix from start to end, whatever the curve type: from 0.2 to 0.6 with a factor
        // of 0.25 gives 0.3.
        lua_pushnumber(L, s + t * (e - s));
    }
    return 7;
}

// The map type numbers are the ones MapResourceType receives, and the curve types go to SetType;
// scripts may have stored them, so the values should stay as they are.
const ScriptAPIPackage::Constant s_constants[] = {
    SCRIPT_NUMBER_CONSTANT("kCurveTypePolyLine", 0),
    SCRIPT_NUMBER_CONSTANT("kCurveTypeBSpline", 1),
    SCRIPT_NUMBER_CONSTANT("kCurveTypeBezier", 2),
    SCRIPT_NUMBER_CONSTANT("kCurveTypeCatmullRom", 3),
    SCRIPT_NUMBER_CONSTANT("kMapTypeTexture", 1),
    SCRIPT_NUMBER_CONSTANT("kMapTypeTextureClip", 2),
    SCRIPT_NUMBER_CONSTANT("kMapTypeRenderMap", 3),
    SCRIPT_NUMBER_CONSTANT("kMapTypePixelMap", 5),
    SCRIPT_NUMBER_CONSTANT("kMapTypeMovie", 4),
    {nullptr, 0, 0, nullptr},
};

using I = GFXMeshInstance;
using M = GFXMaterial;

// A row with 1 in its last field. Handlers with a comma in their template arguments are wrapped in
// parentheses in the table, because the preprocessor would otherwise split them into two macro
// arguments.
#define FLAGGED_ENTRY(name, handler, returns, arguments) \
    { name, ::EngineCore::ScriptPackage::Guarded<handler>, returns, arguments, "", 1 }

// Scripts find handlers by these names, and some names share one: setSkeletonJointScale and
// setSkeletonJointCustomScale run the same function. A template handler must be given member
// pointers that belong together, such as a material's diffuse colour with the diffuse override.
const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("setMeshOpacity", SetMeshOpacity, "", "hObject, nOpacity"),
    SCRIPT_ENTRY("getMeshOpacity", GetMeshOpacity, "nOpacity", "hObject"),
    SCRIPT_ENTRY("getMeshSubsetCount", GetMeshSubsetCount, "nCount", "hObject"),
    SCRIPT_ENTRY("setMeshSubsetMaterial", SetMeshSubsetMaterial, "", "hObject, nSubsetIndex, sMaterialName"),
    SCRIPT_ENTRY("getMeshSubsetMaterialName", GetMeshSubsetMaterialName, "sMaterialName", "hObject, nSubsetIndex"),
    SCRIPT_ENTRY("setMeshMaterial", SetMeshMaterial, "", "hObject, sMaterialName"),
    SCRIPT_ENTRY("compareMeshSubsetMaterial", CompareMeshSubsetMaterial, "bEqual", "hObject, nSubsetIndex, sMaterialName"),
    SCRIPT_ENTRY("overrideMeshSubsetMaterialEmissive", OverrideSubsetColour<&I::OverrideSubsetMaterialEmissive>, "",
                 "hObject, nSubsetIndex, nRed, nGreen, nBlue, nFactor"),
    SCRIPT_ENTRY("overrideMeshSubsetMaterialAmbient", OverrideSubsetColour<&I::OverrideSubsetMaterialAmbient>, "",
                 "hObject, nSubsetIndex, nRed, nGreen, nBlue, nFactor"),
    SCRIPT_ENTRY("overrideMeshSubsetMaterialDiffuse", OverrideSubsetColour<&I::OverrideSubsetMaterialDiffuse>, "",
                 "hObject, nSubsetIndex, nRed, nGreen, nBlue, nFactor"),
    SCRIPT_ENTRY("overrideMeshSubsetMaterialSpecular", OverrideSubsetColour<&I::OverrideSubsetMaterialSpecular>, "",
                 "hObject, nSubsetIndex, nRed, nGreen, nBlue, nFactor"),
    SCRIPT_ENTRY("overrideMeshSubsetMaterialOpacity", OverrideSubsetValue<&I::OverrideSubsetMaterialOpacity>, "",
                 "hObject, nSubsetIndex, nOpacity, nFactor"),
    SCRIPT_ENTRY("overrideMeshSubsetMaterialOpacityThreshold",
                 OverrideSubsetValue<&I::OverrideSubsetMaterialOpacityThreshold>, "",
                 "hObject, nSubsetIndex, nOpacity, nFactor"),
    SCRIPT_ENTRY("overrideMeshSubsetMaterialEffectIntensity",
                 OverrideSubsetValue<&I::OverrideSubsetMaterialEffectIntensity>, "",
                 "hObject, nSubsetIndex, nIntensity, nFactor"),
    SCRIPT_ENTRY("overrideMeshMaterialEmissive", OverrideMeshColour<&I::OverrideSubsetMaterialEmissive>, "",
                 "hObject, nRed, nGreen, nBlue, nFactor"),
    SCRIPT_ENTRY("overrideMeshMaterialAmbient", OverrideMeshColour<&I::OverrideSubsetMaterialAmbient>, "",
                 "hObject, nRed, nGreen, nBlue, nFactor"),
    SCRIPT_ENTRY("overrideMeshMaterialDiffuse", OverrideMeshColour<&I::OverrideSubsetMaterialDiffuse>, "",
                 "hObject, nRed, nGreen, nBlue, nFactor"),
    SCRIPT_ENTRY("overrideMeshMaterialSpecular", OverrideMeshColour<&I::OverrideSubsetMaterialSpecular>, "",
                 "hObject, nRed, nGreen, nBlue, nFactor"),
    SCRIPT_ENTRY("overrideMeshSubsetMaterialEffectMap0", OverrideSubsetMap<&I::OverrideSubsetMaterialEffectMap0>, "",
                 "hObject, nSubsetIndex, kMapName, sMapType"),
    SCRIPT_ENTRY("overrideMeshMaterialEffectMap0", OverrideMeshMap<&I::OverrideSubsetMaterialEffectMap0>, "",
                 "hObject, sMapName, kMapType"),
    SCRIPT_ENTRY("overrideMeshSubsetMaterialEffectMap1", OverrideSubsetMap<&I::OverrideSubsetMaterialEffectMap1>, "",
                 "hObject, nSubsetIndex, kMapName, sMapType"),
    SCRIPT_ENTRY("overrideMeshMaterialEffectMap1", OverrideMeshMap<&I::OverrideSubsetMaterialEffectMap1>, "",
                 "hObject, sMapName, kMapType"),
    SCRIPT_ENTRY("setMeshSubsetMaterialEffectMap0AdditionalUVOffset", SetSubsetUV<&I::SetSubsetEffectMap0AdditionalUVOffset>,
                 "", "hObject, nSubsetIndex, u, v"),
    SCRIPT_ENTRY("setMeshSubsetMaterialEffectMap0AdditionalUVScale", SetSubsetUV<&I::SetSubsetEffectMap0AdditionalUVScale>,
                 "", "hObject, nSubsetIndex, u, v"),
    SCRIPT_ENTRY("setMeshSubsetMaterialEffectMap0AdditionalUVRotation",
                 SetSubsetUVRotation<&I::SetSubsetEffectMap0AdditionalUVRotation>, "",
                 "hObject, nSubsetIndex, nCenterU, nCenterV, nAngle"),
    SCRIPT_ENTRY("setMeshSubsetMaterialEffectMap1AdditionalUVOffset", SetSubsetUV<&I::SetSubsetEffectMap1AdditionalUVOffset>,
                 "", "hObject, nSubsetIndex, u, v"),
    SCRIPT_ENTRY("setMeshSubsetMaterialEffectMap1AdditionalUVScale", SetSubsetUV<&I::SetSubsetEffectMap1AdditionalUVScale>,
                 "", "hObject, nSubsetIndex, u, v"),
    SCRIPT_ENTRY("setMeshSubsetMaterialEffectMap1AdditionalUVRotation",
                 SetSubsetUVRotation<&I::SetSubsetEffectMap1AdditionalUVRotation>, "",
                 "hObject, nSubsetIndex, nCenterU, nCenterV, nAngle"),
    SCRIPT_ENTRY("playMeshSubsetMaterialEffectMap0Movie", PlayMovie, "", "hObject, nSubsetIndex"),
    SCRIPT_ENTRY("pauseMeshSubsetMaterialEffectMap0Movie", PauseMovie, "", "hObject, nSubsetIndex"),
    SCRIPT_ENTRY("stopMeshSubsetMaterialEffectMap0Movie", StopMovie, "", "hObject, nSubsetIndex"),
    SCRIPT_ENTRY("getMeshSubsetMaterialEffectMap0MovieBufferingProgress", GetMovieValue<&MOVMovie::GetBufferingProgress>,
                 "nProgress", "hObject, nSubsetIndex"),
    SCRIPT_ENTRY("getMeshSubsetMaterialEffectMap0MoviePlaybackProgress", GetMovieValue<&MOVMovie::GetPlaybackProgress>,
                 "nProgress", "hObject, nSubsetIndex"),
    SCRIPT_ENTRY("getMeshSubsetMaterialEffectMap0MoviePlaybackCursor", GetMovieValue<&MOVMovie::GetPlaybackCursor>,
                 "nCursor", "hObject, nSubsetIndex"),
    SCRIPT_ENTRY("setMeshSubsetMaterialEffectMap0MovieTransparentColor", SetMovieTransparentColor, "",
                 "hObject, nSubsetIndex, nRed, nGreen, nBlue, nTolerance"),
    SCRIPT_ENTRY("getMeshName", GetMeshName, "sName", "hObject"),
    SCRIPT_ENTRY("getMeshTriangleCount", GetMeshTriangleCount, "nCount", "hObject"),
    SCRIPT_ENTRY("getMeshVertexCount", GetMeshVertexCount, "nCount", "hObject"),
    SCRIPT_ENTRY("getSkeletonName", GetSkeletonName, "sName", "hObject"),
    SCRIPT_ENTRY("getSkeletonJointCount", GetSkeletonJointCount, "nCount", "hObject"),
    SCRIPT_ENTRY("overrideSkeletonJointTranslation", OverrideSkeletonJointTranslation, "", "hObject, sJointName, tx, ty, tz, kSpace, nFactor"),
    SCRIPT_ENTRY("overrideSkeletonJointRotation", OverrideSkeletonJointRotation, "", "hObject, sJointName, rx, ry, rz, kSpace, nFactor"),
    SCRIPT_ENTRY("setSkeletonJointCustomScale", SetSkeletonJointCustomScale, "", "hObject, sJointName, sx, sy, sz"),
    SCRIPT_ENTRY("getSkeletonJointTranslation", GetSkeletonJointTranslation, "x, y, z", "hObject, sJointName, kSpace"),
    SCRIPT_ENTRY("getSkeletonJointRotation", GetSkeletonJointRotation, "x, y, z", "hObject, sJointName, kSpace"),
    SCRIPT_ENTRY("getSkeletonJointXAxis", GetSkeletonJointAxis<0>, "x, y, z", "hObject, sJointName, kSpace"),
    SCRIPT_ENTRY("getSkeletonJointYAxis", GetSkeletonJointAxis<1>, "x, y, z", "hObject, sJointName, kSpace"),
    SCRIPT_ENTRY("getSkeletonJointZAxis", GetSkeletonJointAxis<2>, "x, y, z", "hObject, sJointName, kSpace"),
    {"addSkeletonCloneModifier", ScriptPackage::Guarded<AddSkeletonCloneModifier>, "", "hObject, hMasterObject",
     "Call this function to link the transformations of the skeleton attached to the object with the ones of the "
     "specified master object.",
     0},
    SCRIPT_ENTRY("addCurve", AddCurve, "bOK", "hObject, kCurveType"),
    SCRIPT_ENTRY("removeCurve", RemoveCurve, "", "hObject, nCurveIndex"),
    SCRIPT_ENTRY("getCurveCount", GetCurveCount, "nCount", "hObject"),
    SCRIPT_ENTRY("addCurvePoint", AddCurvePoint, "", "hObject, nCurveIndex, x, y, z"),
    SCRIPT_ENTRY("removeCurvePoint", RemoveCurvePoint, "", "hObject, nCurveIndex, nPointIndex"),
    SCRIPT_ENTRY("getCurvePointCount", GetCurvePointCount, "nCount", "hObject, nCurveIndex"),
    SCRIPT_ENTRY("getCurvePoint", GetCurvePoint, "x, y, z", "hObject, nCurveIndex, nPointIndex"),
    SCRIPT_ENTRY("setCurvePoint", SetCurvePoint, "", "hObject, nCurveIndex, nPointIndex, x, y, z"),
    SCRIPT_ENTRY("setCurveStartColor", SetCurveColour<&GFXCurve::StartColor>, "", "hObject, nCurveIndex, nRed, nGreen, nBlue"),
    SCRIPT_ENTRY("setCurveEndColor", SetCurveColour<&GFXCurve::EndColor>, "", "hObject, nCurveIndex, nRed, nGreen, nBlue"),
    SCRIPT_ENTRY("setCurveStartOpacity", SetCurveOpacity<&GFXCurve::StartColor>, "", "hObject, nCurveIndex, nOpacity"),
    SCRIPT_ENTRY("setCurveEndOpacity", SetCurveOpacity<&GFXCurve::EndColor>, "", "hObject, nCurveIndex, nOpacity"),
    SCRIPT_ENTRY("getCurveStartColor", GetCurveColour<&GFXCurve::StartColor>, "r, g, b", "hObject, nCurveIndex"),
    SCRIPT_ENTRY("getCurveEndColor", GetCurveColour<&GFXCurve::EndColor>, "r, g, b", "hObject, nCurveIndex"),
    SCRIPT_ENTRY("evaluateCurve", EvaluateCurve, "x, y, z, r, g, b, a", "hObject, nCurveIndex, nFactor"),
    FLAGGED_ENTRY("setSkeletonJointTranslation", SetSkeletonJointTranslation, "", "hObject, sJointName, tx, ty, tz"),
    FLAGGED_ENTRY("setSkeletonJointRotation", SetSkeletonJointRotation, "", "hObject, sJointName, rx, ry, rz"),
    FLAGGED_ENTRY("setSkeletonJointUniformScale", SetSkeletonJointUniformScale, "", "hObject, sJointName, nScale"),
    FLAGGED_ENTRY("setSkeletonJointScale", SetSkeletonJointCustomScale, "", "hObject, sJointName, sx, sy, sz"),
    FLAGGED_ENTRY("setMeshSubsetAdditionalEmissive", (AddSubsetColour<&M::Emissive, &I::OverrideSubsetMaterialEmissive>),
                  "", "hObject, nSubsetIndex, nRed, nGreen, nBlue"),
    FLAGGED_ENTRY("setMeshSubsetAdditionalAmbient", (AddSubsetColour<&M::Ambient, &I::OverrideSubsetMaterialAmbient>),
                  "", "hObject, nSubsetIndex, nRed, nGreen, nBlue"),
    FLAGGED_ENTRY("setMeshSubsetAdditionalDiffuse", (AddSubsetColour<&M::Diffuse, &I::OverrideSubsetMaterialDiffuse>),
                  "", "hObject, nSubsetIndex, nRed, nGreen, nBlue"),
    FLAGGED_ENTRY("setMeshAdditionalEmissive", (AddMeshColour<&M::Emissive, &I::OverrideSubsetMaterialEmissive>), "",
                  "hObject, nRed, nGreen, nBlue"),
    FLAGGED_ENTRY("setMeshAdditionalAmbient", (AddMeshColour<&M::Ambient, &I::OverrideSubsetMaterialAmbient>), "",
                  "hObject, nRed, nGreen, nBlue"),
    FLAGGED_ENTRY("setMeshAdditionalDiffuse", (AddMeshColour<&M::Diffuse, &I::OverrideSubsetMaterialDiffuse>), "",
                  "hObject, nRed, nGreen, nBlue"),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

#undef FLAGGED_ENTRY

}  // namespace

// 74 functions, the flagged ones included, and 9 constants, both without the closing null row; a
// new row needs a new count here.
AIScriptAPI_Shape::AIScriptAPI_Shape() : ScriptPackage("shape", s_functions, 74, s_constants, 9) {}

// The instance is built on the first call, and later calls return the same one.
AIScriptAPI_Shape& AIScriptAPI_Shape::GetInstance() {
    static AIScriptAPI_Shape instance;
    return instance;
}

}  // namespace EngineCore
