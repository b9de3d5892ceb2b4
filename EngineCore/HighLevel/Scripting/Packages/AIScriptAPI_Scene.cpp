/*
 * Exposes scenes to Lua as the `scene` package: a table of C functions and a table of named
 * numbers that the AIScriptAPI_Scene constructor hands to ScriptPackage. A typical call turns the
 * handle in argument 1 into a Scene pointer, goes on to its physics, ocean or terrain if needed,
 * reads the other arguments by fixed position, then pushes its results and returns how many there
 * are. A handle that yields no scene is not raised as an error: setters do nothing, and getters
 * push a neutral value, keeping the number of results the same. Texture setters release the
 * reference that ReadTexture gave them.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Scene.h"

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Scene/SceneOcean.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Ray3.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <lua5.1/lua.h>

#include <cfloat>
#include <cmath>

namespace EngineCore {

namespace {

using ScriptArguments::PushColour;
using ScriptArguments::ReadFloat;
using ScriptArguments::ReadU32;

// The message number SendEventToAllUsers passes to SendMessage, together with the scene as the
// target.
constexpr uint8_t kSceneUsersEvent = 34;
// The physics step a scene starts with, as scripts read it on a bad handle.
constexpr float kDefaultTimeStep = 1.0f / 120.0f;

// Nearly all functions here start with this. The cast from the untyped handle target holds because
// the kind asked for is kScene, so the two must change together. Callers test the result for null
// before using it.
Scene* ReadScene(lua_State* L) { return static_cast<Scene*>(ScriptPackage::ReadHandle(L, 1, Handle::kScene)); }

// The same for objects, with the position left to the caller, since the object is usually argument
// 2, after the scene.
Object* ReadObject(lua_State* L, int index) {
    return static_cast<Object*>(ScriptPackage::ReadHandle(L, index, Handle::kObject));
}

// Pushes the result list of a failed call, nils first and zeros after them, and returns how many
// values that makes, so that a caller can pass the number straight back to Lua. PushNils(L, 1, 2)
// gives nil, 0, 0 and returns 3.
int PushNils(lua_State* L, int nils, int zeros) {
    for (int i = 0; i < nils; ++i) lua_pushnil(L);
    for (int i = 0; i < zeros; ++i) lua_pushnumber(L, 0);
    return nils + zeros;
}

// A texture named by a script (folder-qualified), with one reference the caller releases; null for nil,
// "" and a missing texture (the factory logs that).
GFXTexture* ReadTexture(lua_State* L, int index) {
    const char* name = ScriptArguments::ReadString(L, index);
    // Stopping here keeps an empty name from reaching the resource lookup, so clearing a texture
    // from a script is not treated as a failed load.
    if (!name || !*name) return nullptr;
    return static_cast<GFXTexture*>(ScriptPackage::GetNamedResource(Resource::kTexture, name, true));
}

// Objects, users, tags ------------------------------------------------------------------------------------

int GetName(lua_State* L) {
    // A bad handle gives an empty string rather than nil, so scripts can concatenate the result
    // without a test.
    const Scene* scene = ReadScene(L);
    if (scene) ScriptPackage::PushString(L, scene->GetName());
    else lua_pushliteral(L, "");
    return 1;
}

int GetUserCount(lua_State* L) {
    const Scene* scene = ReadScene(L);
    lua_pushnumber(L, scene ? scene->GetUserIDCount() : 0);
    return 1;
}

int GetUserAt(lua_State* L) {
    const Scene* scene = ReadScene(L);
    const uint32_t index = ReadU32(L, 2);
    const Game* game = ScriptPackage::GetGame();
    // Indices start at 0 and end at getUserCount minus 1. The range test comes before GetUserIDAt
    // in the same condition, so the scene is not asked for an entry it does not have. The scene
    // holds user IDs, and the game turns an ID into the player the handle refers to.
    GamePlayer* user = scene && game && index < scene->GetUserIDCount() ? game->GetPlayer(scene->GetUserIDAt(index))
                                                                        : nullptr;
    ScriptPackage::PushNewHandle(L, Handle::kUser, user);
    return 1;
}

// Like object.sendEvent, addressed to the users of the scene; a model or event name that is no text
// drops the event.
int SendEventToAllUsers(lua_State* L) {
    Scene* scene = ReadScene(L);
    MessageManager* messages = ScriptPackage::GetMessageManager();
    // Everything that can drop the event is tested before the first argument is queued, so no
    // stray arguments are left in the message manager for the next message. lua_isstring also
    // accepts numbers, which Lua converts to text.
    if (!scene || !messages || !lua_isstring(L, 2) || !lua_isstring(L, 3)) return 0;
    // The event name goes in first and the script's own arguments, from position 4 on, follow it.
    // SendMessage comes last because it sends what has been queued, and it takes the model name
    // from argument 2 separately.
    messages->PushStringArgument(ScriptArguments::ReadString(L, 3));
    ScriptPackage::PushEventArguments(L, 4, *messages, ScriptPackage::kUserArguments);
    messages->SendMessage(scene, ConstString(ScriptArguments::ReadString(L, 2)), kSceneUsersEvent);
    return 0;
}

int GetTaggedObjectCount(lua_State* L) {
    const Scene* scene = ReadScene(L);
    lua_pushnumber(L, scene ? scene->GetTagCount() : 0);
    return 1;
}

// Walks the tagged objects together with getTaggedObjectTagAt: both test the index against
// GetTagCount, so the same index from 0 to the count minus 1 is valid for both.
int GetTaggedObjectAt(lua_State* L) {
    const Scene* scene = ReadScene(L);
    const uint32_t index = ReadU32(L, 2);
    ScriptPackage::PushNewHandle(L, Handle::kObject,
                                 scene && index < scene->GetTagCount() ? scene->GetTaggedObjectAt(index) : nullptr);
    return 1;
}

int GetTaggedObjectTagAt(lua_State* L) {
    const Scene* scene = ReadScene(L);
    const uint32_t index = ReadU32(L, 2);
    // An index out of range gives nil here, whereas getObjectTag answers an object without a tag
    // with an empty string.
    if (scene && index < scene->GetTagCount()) ScriptPackage::PushString(L, scene->GetTagAt(index));
    else lua_pushnil(L);
    return 1;
}

int GetTaggedObject(lua_State* L) {
    const Scene* scene = ReadScene(L);
    const char* tag = ScriptArguments::ReadString(L, 2);
    // A tag that cannot be read as text skips the lookup and gives the same null object as a bad
    // scene.
    ScriptPackage::PushNewHandle(L, Handle::kObject, scene && tag ? scene->GetTaggedObject(ConstString(tag)) : nullptr);
    return 1;
}

int GetObjectTag(lua_State* L) {
    const Scene* scene = ReadScene(L);
    const Object* object = ReadObject(L, 2);
    // The object must belong to this very scene. One that sits in another scene reads as untagged
    // even if it has a tag there.
    const String* tag = scene && object && object->GetScene() == scene ? scene->GetObjectTag(object) : nullptr;
    if (tag) ScriptPackage::PushString(L, *tag);
    else lua_pushliteral(L, "");
    return 1;
}

// Only run-time objects of this scene take tags from scripts. A tag already in use (the object's own one
// included) is refused; otherwise the object's old tag goes and the new one, if any, takes its place.
int SetRuntimeObjectTag(lua_State* L) {
    Scene* scene = ReadScene(L);
    const Object* object = ReadObject(L, 2);
    const char* tag = ScriptArguments::ReadString(L, 3);
    // Nil and the empty string both mean that the tag is to be removed, not that an empty tag is
    // to be set.
    const bool untag = !tag || !*tag;
    bool ok = false;
    // The whole request is checked before anything changes, so a refusal leaves the old tag in
    // place. If the object is tagged "door" and the script asks for "door" again, GetTaggedObject
    // finds the object itself and the result is false.
    if (scene && object && (object->GetID() & Object::kRuntimeIDBit) && object->GetScene() == scene &&
        (untag || !scene->GetTaggedObject(ConstString(tag)))) {
        if (const String* old = scene->GetObjectTag(object)) {
            // GetObjectTag hands out a pointer to a string, so RemoveTag is given a copy that
            // stays valid whatever happens to that string during the removal.
            const String copy(*old);
            scene->RemoveTag(copy);
        }
        // Removing a tag succeeds even when the object had none. Setting one reports what
        // SetObjectTag says, and by then the old tag is already gone.
        ok = untag || scene->SetObjectTag(ConstString(tag), object->GetID());
    }
    lua_pushboolean(L, ok);
    return 1;
}

// Creates the object in the game first and then adds it to the scene, giving the script a handle
// only if both steps work. Each failure on the way ends in a single nil.
int CreateRuntimeObject(lua_State* L) {
    Scene* scene = ReadScene(L);
    Game* game = ScriptPackage::GetGame();
    if (!scene || !game) {
        lua_pushnil(L);
        return 1;
    }
    const char* name = ScriptArguments::ReadString(L, 2);
    Object* object = nullptr;
    // Without a model name the script gets an object with no model, which is made visible here
    // explicitly. The branch with a model leaves the flags as the game set them.
    if (!name || !*name) {
        object = game->CreateRuntimeObject(nullptr, Object::kRuntimeIDBit);
        if (object) object->SetFlags(Object::kFlagVisible, true);
    } else {
        String modelName;
        // The script's name is first turned into a full resource name, and the factory is asked
        // only if that works. Either failure leaves model null and ends the call before an object
        // exists, so there is nothing to undo.
        ObjectModel* model = ScriptPackage::MakeResourceName(name, true, modelName)
                                 ? Kernel::GetInstance()->GetObjectModelFactory()->GetObjectModel(modelName)
                                 : nullptr;
        if (!model) {
            lua_pushnil(L);
            return 1;
        }
        object = game->CreateRuntimeObject(model, Object::kRuntimeIDBit);
        // Gives back the reference obtained from the factory. It is done before object is tested,
        // so the model is released whether or not the game could create the object.
        model->Release();
    }
    if (object && scene->AddObject(object)) {
        ScriptPackage::PushNewHandle(L, Handle::kObject, object);
        return 1;
    }
    // An object the scene could not take is no object of the game either.
    if (object) {
        Log::Error(1, "Could not create a runtime object : no memory left");
        // Undoes the creation, as no handle will reach the script to do it later. The false
        // differs from the true in DestroyRuntimeObject, where removal waits for the end of the
        // frame.
        game->DestroyRuntimeObject(object->GetID(), false);
    }
    lua_pushnil(L);
    return 1;
}

// Authored objects are left alone; the object disappears at the end of the frame.
int DestroyRuntimeObject(lua_State* L) {
    // The object is argument 2, and the scene in argument 1 is not consulted, so the call works
    // whichever scene the object is in.
    const Object* object = ReadObject(L, 2);
    Game* game = ScriptPackage::GetGame();
    // The bit in the ID is what tells run-time objects from authored ones. CreateRuntimeObject
    // above passes the same bit when it asks the game for an object.
    if (object && game && (object->GetID() & Object::kRuntimeIDBit)) game->DestroyRuntimeObject(object->GetID(), true);
    return 0;
}

int GetObjectCount(lua_State* L) {
    const Scene* scene = ReadScene(L);
    lua_pushnumber(L, scene ? scene->GetObjectCount() : 0);
    return 1;
}

int GetObjectAt(lua_State* L) {
    const Scene* scene = ReadScene(L);
    const uint32_t index = ReadU32(L, 2);
    // Valid indices run from 0 to getObjectCount minus 1, and the list is touched only after that
    // test has passed.
    ScriptPackage::PushNewHandle(L, Handle::kObject,
                                 scene && index < scene->GetObjectCount() ? scene->GetObjects().GetAt(index) : nullptr);
    return 1;
}

// Ray casts -----------------------------------------------------------------------------------------------

// The segment from the start (arguments 2-4) along the direction (5-7) times the length (8), which
// *length receives.
Ray3 ReadSegment(lua_State* L, float* length) {
    const Vector3 start = ScriptArguments::ReadVector3(L, 2);
    const Vector3 direction = ScriptArguments::ReadVector3(L, 5);
    *length = ReadFloat(L, 8);
    // The direction is used as given, without being normalised, so its own length scales the
    // segment. From the origin, direction (0, 0, 1) with length 10 ends at (0, 0, 10), but (0, 0,
    // 2) with the same length ends at (0, 0, 20).
    return Ray3(start, start + direction * *length);
}

// A sensor hit counts only within the length itself, whatever the direction's length.
template <int ranged>
int SensorCast(lua_State* L) {
    const Scene* scene = ReadScene(L);
    // Success gives object, distance and sensor ID, or just object and distance when ranged is 1,
    // because the script named the ID itself. The failure list has the same size: nil and two
    // zeros, or nil and one.
    if (!scene) return PushNils(L, 1, ranged == 1 ? 1 : 2);
    float length = 0.0f;
    const Ray3 segment = ReadSegment(L, &length);
    Object* object = nullptr;
    float squared = 0.0f;
    uint8_t id = 0;
    bool hit = false;
    // The template value picks the search: 0 takes any sensor, 1 the ID in argument 9, and 2 the
    // IDs between arguments 9 and 10. IDs are narrowed to 8 bits, so scripts should stay within 0
    // to 255.
    if (ranged == 0) hit = scene->GetFirstHitSensor(segment, object, squared, id);
    else if (ranged == 1) hit = scene->GetFirstHitSensorWithID(segment, object, squared, static_cast<uint8_t>(ReadU32(L, 9)));
    else
        hit = scene->GetFirstHitSensorWithIDInRange(segment, object, squared, id, static_cast<uint8_t>(ReadU32(L, 9)),
                                                    static_cast<uint8_t>(ReadU32(L, 10)));
    // The scene reports the squared distance, and scripts as well as the length test below need
    // the real one.
    const float distance = std::sqrt(squared);
    // This matters when the direction is longer than 1. With direction (0, 0, 2) and length 10 the
    // segment reaches 20, so a sensor at distance 15 is found but reported as a miss. Writing the
    // test as a negated comparison also turns a NaN length into a miss, and a negative length
    // fails it too.
    if (!hit || !(length >= distance)) return PushNils(L, 1, ranged == 1 ? 1 : 2);
    ScriptPackage::PushNewHandle(L, Handle::kObject, object);
    lua_pushnumber(L, distance);
    if (ranged == 1) return 2;
    lua_pushnumber(L, id);
    return 3;
}

// Gives null both for a bad scene handle and for a scene without a dynamics manager, so callers
// have one test for the two cases.
SceneDynamicsManager* ReadPhysics(lua_State* L) {
    Scene* scene = ReadScene(L);
    return scene ? scene->GetDynamicsManager() : nullptr;
}

// Collider casts: the nearest static collision geometry on the segment, its distance used as found. The
// surface-ID forms leave the surface out of their results; the Ex forms add the point and the normal.
template <bool withID, bool ex>
int ColliderCast(lua_State* L) {
    // The number of results after the object: distance, then the surface unless the script named
    // it, then six numbers for point and normal in the Ex forms. That makes 2 for
    // getFirstHitCollider, 8 for getFirstHitColliderEx, 1 for getFirstHitColliderWithID and 7 for
    // getFirstHitColliderWithIDEx. Both failure returns and the final count use it, so a new
    // result must be added here as well as pushed below.
    const int zeros = (withID ? 1 : 2) + (ex ? 6 : 0);
    SceneDynamicsManager* physics = ReadPhysics(L);
    if (!physics) return PushNils(L, 1, zeros);
    float length = 0.0f;
    const Ray3 segment = ReadSegment(L, &length);
    SceneDynamicsManager::Hit hit;
    // There is no test against the length afterwards, unlike in SensorCast. With direction (0, 0,
    // 2) and length 10, a collider at distance 15 is reported, with 15 as its distance.
    const bool found = withID ? physics->GetFirstHitColliderWithID(segment.start, segment.end,
                                                                   static_cast<uint8_t>(ReadU32(L, 9)), hit)
                              : physics->GetFirstHitCollider(segment.start, segment.end, hit);
    if (!found) return PushNils(L, 1, zeros);
    ScriptPackage::PushNewHandle(L, Handle::kObject, hit.object);
    lua_pushnumber(L, hit.distance);
    if (!withID) lua_pushnumber(L, hit.surface);
    if (ex) {
        ScriptArguments::PushVector3(L, hit.point);
        ScriptArguments::PushVector3(L, hit.normal);
    }
    return 1 + zeros;
}

// The same search as getFirstHitCollider with another result layout: a boolean first, then point,
// normal and distance, and neither object nor surface.
int LaunchRay(lua_State* L) {
    SceneDynamicsManager* physics = ReadPhysics(L);
    SceneDynamicsManager::Hit hit;
    float length = 0.0f;
    const Ray3 segment = ReadSegment(L, &length);
    const bool found = physics && physics->GetFirstHitCollider(segment.start, segment.end, hit);
    lua_pushboolean(L, found);
    // A miss, or a scene without physics, still gives eight results: false and seven zeros. The
    // fields of hit are read only past this point, once a search has succeeded.
    if (!found) return 1 + PushNils(L, 0, 7);
    ScriptArguments::PushVector3(L, hit.point);
    ScriptArguments::PushVector3(L, hit.normal);
    lua_pushnumber(L, hit.distance);
    return 8;
}

// A terrain chunk hit counts only within the length itself.
int TerrainChunkCast(lua_State* L) {
    SceneDynamicsManager* physics = ReadPhysics(L);
    float length = 0.0f;
    const Ray3 segment = ReadSegment(L, &length);
    SceneDynamicsManager::Hit hit;
    // The tests run in this order because hit.distance means something only after a successful
    // search. As in SensorCast, a NaN length counts as a miss.
    if (!physics || !physics->GetFirstHitTerrainChunk(segment.start, segment.end, hit) || !(length >= hit.distance))
        return PushNils(L, 1, 2);
    lua_pushnumber(L, hit.chunk);
    lua_pushnumber(L, hit.distance);
    lua_pushnumber(L, hit.surface);
    return 3;
}

// Environment and render settings ---------------------------------------------------------------------------

template <GFXColor SceneSettings::*colour>
int SetColour(lua_State* L) {
    // The member pointer is a template argument, so one body serves the background, sky box,
    // ambient, shadow ambient and fog colours. The value is written straight into the settings,
    // with no Scene setter in between.
    if (Scene* scene = ReadScene(L)) scene->GetSettings().*colour = ScriptArguments::ReadWrappedColour(L, 2);
    return 0;
}

template <GFXColor SceneSettings::*colour>
int GetColour(lua_State* L) {
    const Scene* scene = ReadScene(L);
    // A bad handle reads as colour value 0, and three components are pushed in either case.
    PushColour(L, scene ? (scene->GetSettings().*colour).Value : 0u);
    return 3;
}

int SetBackgroundTexture(lua_State* L) {
    Scene* scene = ReadScene(L);
    if (!scene) return 0;
    const char* name = ScriptArguments::ReadString(L, 2);
    // An empty name clears the background, which has to be told apart from a name that finds
    // nothing. ReadTexture returns null for both, so the name is examined first.
    if (!name || !*name) {
        scene->SetBackgroundTexture(nullptr);
        return 0;
    }
    // A missing texture keeps the current one.
    if (GFXTexture* texture = ReadTexture(L, 2)) {
        scene->SetBackgroundTexture(texture);
        // Gives back the reference ReadTexture took for this call, now that the scene has been
        // handed the texture.
        texture->Release();
    }
    return 0;
}

int SetBackgroundTextureUVOffset(lua_State* L) {
    if (Scene* scene = ReadScene(L)) scene->SetBackgroundTextureUVOffset(Vector2{ReadFloat(L, 2), ReadFloat(L, 3)});
    return 0;
}

int SetBackgroundTextureUVScale(lua_State* L) {
    if (Scene* scene = ReadScene(L)) scene->SetBackgroundTextureUVScale(Vector2{ReadFloat(L, 2), ReadFloat(L, 3)});
    return 0;
}

int SetBackgroundTextureAddressingMode(lua_State* L) {
    if (Scene* scene = ReadScene(L)) {
        // U and V are set separately, each from its own argument. The numbers go to the scene
        // unchanged apart from being narrowed to 8 bits, so the kAddressingMode constants below
        // must match what the scene expects.
        scene->SetBackgroundTextureAddressingModeU(static_cast<uint8_t>(ReadU32(L, 2)));
        scene->SetBackgroundTextureAddressingModeV(static_cast<uint8_t>(ReadU32(L, 3)));
    }
    return 0;
}

// Faces in script order: front, right, back, left, top, bottom. A missing texture clears the face.
int SetSkyBoxFaceMap(lua_State* L) {
    Scene* scene = ReadScene(L);
    if (!scene) return 0;
    // Translates the script's face numbers into the scene's own slots, so the two numberings need
    // not agree. The position in this array is the script's number, the same as in the kSkyBoxFace
    // constants: 4 is kSkyBoxFaceTop and selects kFaceTop.
    static const uint32_t kSlots[] = {SceneSettings::kFaceFront, SceneSettings::kFaceRight, SceneSettings::kFaceBack,
                                      SceneSettings::kFaceLeft,  SceneSettings::kFaceTop,   SceneSettings::kFaceBottom};
    const uint8_t face = static_cast<uint8_t>(ReadU32(L, 2));
    GFXTexture* texture = ReadTexture(L, 3);
    // A face number such as 9 changes nothing, but the texture has been loaded by then. Its
    // release therefore stands outside this test, or the reference would leak.
    if (face < 6) scene->SetSkyBoxFaceMap(kSlots[face], texture);
    if (texture) texture->Release();
    return 0;
}

int SetFogDensity(lua_State* L) {
    if (Scene* scene = ReadScene(L)) scene->GetSettings().fogDensity = ReadFloat(L, 2);
    return 0;
}

int GetFogDensity(lua_State* L) {
    const Scene* scene = ReadScene(L);
    lua_pushnumber(L, scene ? scene->GetSettings().fogDensity : 0.0f);
    return 1;
}

// The four setters of one colour filter, given the factor first as the scene applies them.
template <void (Scene::*factor)(float), void (Scene::*red)(float), void (Scene::*green)(float),
          void (Scene::*blue)(float)>
int SetFilter(lua_State* L) {
    // Scripts pass red, green, blue and factor as arguments 2 to 5, while the template takes the
    // factor's setter first. The four setters have the same type, so the compiler will not notice
    // two that are swapped in the function table.
    if (Scene* scene = ReadScene(L)) {
        (scene->*factor)(ReadFloat(L, 5));
        (scene->*red)(ReadFloat(L, 2));
        (scene->*green)(ReadFloat(L, 3));
        (scene->*blue)(ReadFloat(L, 4));
    }
    return 0;
}

template <float (SceneSettings::*values)[4]>
int GetFilter(lua_State* L) {
    const Scene* scene = ReadScene(L);
    // Reads the array from the settings directly. The components are picked by named index, so the
    // order of the results does not depend on how the array is laid out. A bad handle gives four
    // zeros.
    const float* v = scene ? scene->GetSettings().*values : nullptr;
    lua_pushnumber(L, v ? v[SceneSettings::kRed] : 0.0f);
    lua_pushnumber(L, v ? v[SceneSettings::kGreen] : 0.0f);
    lua_pushnumber(L, v ? v[SceneSettings::kBlue] : 0.0f);
    lua_pushnumber(L, v ? v[SceneSettings::kFactor] : 0.0f);
    return 4;
}

template <void (Scene::*set)(float)>
int SetClamped(lua_State* L) {
    // Goes through a Scene setter instead of writing the field, so any limits on the value are the
    // setter's. GetValue reads the stored field, which is what a script sees afterwards.
    if (Scene* scene = ReadScene(L)) (scene->*set)(ReadFloat(L, 2));
    return 0;
}

template <float SceneSettings::*value>
int GetValue(lua_State* L) {
    const Scene* scene = ReadScene(L);
    lua_pushnumber(L, scene ? scene->GetSettings().*value : 0.0f);
    return 1;
}

template <uint32_t threshold>
int SetThreshold(lua_State* L) {
    // The thresholds share one array, and the index is fixed at compile time by each entry of the
    // function table.
    if (Scene* scene = ReadScene(L)) scene->GetSettings().renderThresholds[threshold] = ReadFloat(L, 2);
    return 0;
}

// The shadow distances read as the largest float on a bad handle, the screen sizes as 0.
template <uint32_t threshold>
int GetThreshold(lua_State* L) {
    const Scene* scene = ReadScene(L);
    // Settled at compile time for each instance. On a bad handle getDynamicShadowsMaxDistance
    // gives FLT_MAX, while getNormalMappingMinScreenSize gives 0.
    const bool distance = threshold == SceneSettings::kDynamicShadowsFadeDistance ||
                          threshold == SceneSettings::kDynamicShadowsMaxDistance;
    lua_pushnumber(L, scene ? scene->GetSettings().renderThresholds[threshold] : (distance ? FLT_MAX : 0.0f));
    return 1;
}

// Ocean, terrain and physics ------------------------------------------------------------------------------

// The ocean block of the scene whose handle is argument 1, and the same only while the ocean exists.
SceneOcean* ReadOceanBlock(lua_State* L) {
    Scene* scene = ReadScene(L);
    return scene ? scene->GetOcean() : nullptr;
}

// For calls that need a real ocean, such as the height, the normal and the underwater fog. The
// wave settings use ReadOceanBlock instead.
SceneOcean* ReadOcean(lua_State* L) {
    SceneOcean* ocean = ReadOceanBlock(L);
    return ocean && ocean->Exists() ? ocean : nullptr;
}

// The underwater fog is kept in the attributes of the ocean's reflector object, not in the ocean
// block. The cast is right because the attributes are asked for by kTypeReflector. No ocean, no
// reflector or no such attributes all end in null, and the fog functions then write nothing or
// read 0.
ObjectReflectorAttributes* ReadUnderwater(lua_State* L) {
    SceneOcean* ocean = ReadOcean(L);
    return ocean && ocean->reflector
               ? static_cast<ObjectReflectorAttributes*>(ocean->reflector->GetAttributes(Object::kTypeReflector))
               : nullptr;
}

int CreateOcean(lua_State* L) {
    Scene* scene = ReadScene(L);
    // The handle is tested first, so a bad one gives false without a creation attempt. The grid
    // size is narrowed to 16 bits.
    const bool created = scene && scene->CreateOcean(static_cast<uint16_t>(ReadU32(L, 2)), ReadFloat(L, 3), ReadFloat(L, 4));
    lua_pushboolean(L, created);
    return 1;
}

int DestroyOcean(lua_State* L) {
    if (Scene* scene = ReadScene(L)) scene->DestroyOcean();
    return 0;
}

template <float SceneOcean::*setting>
int SetOceanSetting(lua_State* L) {
    // Works on the block whether or not the ocean exists, so scripts can write the amplitude, mean
    // height and frequency while there is none.
    if (SceneOcean* ocean = ReadOceanBlock(L)) ocean->*setting = ReadFloat(L, 2);
    return 0;
}

template <float SceneOcean::*setting>
int GetOceanSetting(lua_State* L) {
    const SceneOcean* ocean = ReadOceanBlock(L);
    // Reads the block under the same condition as the setter, so a value written without an
    // existing ocean can be read back. 0 stands for a bad handle.
    lua_pushnumber(L, ocean ? ocean->*setting : 0.0f);
    return 1;
}

int SetOceanUnderwaterFogDensity(lua_State* L) {
    if (ObjectReflectorAttributes* block = ReadUnderwater(L)) block->refractionFogDensity = ReadFloat(L, 2);
    return 0;
}

int GetOceanUnderwaterFogDensity(lua_State* L) {
    const ObjectReflectorAttributes* block = ReadUnderwater(L);
    lua_pushnumber(L, block ? block->refractionFogDensity : 0.0f);
    return 1;
}

int SetOceanUnderwaterFogColor(lua_State* L) {
    if (ObjectReflectorAttributes* block = ReadUnderwater(L)) block->refractionFogColour = ScriptArguments::ReadWrappedColour(L, 2);
    return 0;
}

int GetOceanUnderwaterFogColor(lua_State* L) {
    const ObjectReflectorAttributes* block = ReadUnderwater(L);
    PushColour(L, block ? block->refractionFogColour.Value : 0u);
    return 3;
}

int GetOceanHeight(lua_State* L) {
    const SceneOcean* ocean = ReadOcean(L);
    // Without an ocean this is 0, which a script cannot tell from a water surface at height 0.
    lua_pushnumber(L, ocean ? ocean->GetHeight(ReadFloat(L, 2), ReadFloat(L, 3)) : 0.0f);
    return 1;
}

int GetOceanNormal(lua_State* L) {
    const SceneOcean* ocean = ReadOcean(L);
    // Without an ocean the normal points straight up, as it would on flat water, so a script can
    // use it without a special case.
    const Vector3 n = ocean ? ocean->GetNormal(ReadFloat(L, 2), ReadFloat(L, 3)) : Vector3(0.0f, 1.0f, 0.0f);
    lua_pushnumber(L, n.x);
    lua_pushnumber(L, n.y);
    lua_pushnumber(L, n.z);
    return 3;
}

// A name that finds no texture clears the foam map.
int SetOceanFoamMap(lua_State* L) {
    Scene* scene = ReadScene(L);
    if (!scene) return 0;
    // ReadTexture gives null for nil, for an empty name and for a missing texture, and that null
    // is passed on. This differs from setBackgroundTexture, which keeps the current texture when
    // the name is not found.
    GFXTexture* texture = ReadTexture(L, 2);
    scene->SetOceanFoamMap(texture);
    if (texture) texture->Release();
    return 0;
}

Terrain* ReadTerrain(lua_State* L) {
    const Scene* scene = ReadScene(L);
    return scene ? scene->GetTerrain() : nullptr;
}

// Nil without a terrain or outside it.
int GetTerrainHeight(lua_State* L) {
    const Terrain* terrain = ReadTerrain(L);
    float height = 0.0f;
    // The terrain is tested before it is asked, and height is pushed only if GetHeight reports
    // success. The nil lets a script tell ground at height 0 from no ground at all.
    if (!terrain || !terrain->GetHeight(ReadFloat(L, 2), ReadFloat(L, 3), height)) {
        lua_pushnil(L);
    } else {
        lua_pushnumber(L, height);
    }
    return 1;
}

// Straight up without a terrain or outside it.
int GetTerrainNormal(lua_State* L) {
    const Terrain* terrain = ReadTerrain(L);
    // Set before the query, because the result of GetNormal is not tested: whatever is in normal
    // afterwards is pushed.
    Vector3 normal(0, 1, 0);
    if (terrain) terrain->GetNormal(ReadFloat(L, 2), ReadFloat(L, 3), normal);
    ScriptArguments::PushVector3(L, normal);
    return 3;
}

int GetTerrainStatus(lua_State* L) {
    const Terrain* terrain = ReadTerrain(L);
    // -1 stands for a scene without terrain, or for a bad handle. Otherwise the terrain's own
    // status is passed on unchanged.
    lua_pushnumber(L, terrain ? terrain->GetStatus() : -1.0f);
    return 1;
}

int SetTerrainLODSwitchThreshold(lua_State* L) {
    if (Terrain* terrain = ReadTerrain(L)) terrain->SetLODSwitchThreshold(ReadFloat(L, 2));
    return 0;
}

int SetTerrainVegetationLayerMaxVisibleInstances(lua_State* L) {
    if (Terrain* terrain = ReadTerrain(L))
        terrain->SetVegetationLayerMaxVisibleInstances(ReadU32(L, 2), ReadU32(L, 3));
    return 0;
}

int SetTerrainVegetationLayerVisible(lua_State* L) {
    if (Terrain* terrain = ReadTerrain(L)) terrain->SetVegetationLayerVisible(ReadU32(L, 2), ScriptArguments::ReadBoolean(L, 3));
    return 0;
}

int SetDynamicsTimeStep(lua_State* L) {
    if (SceneDynamicsManager* physics = ReadPhysics(L)) physics->SetTimeStep(ReadFloat(L, 2));
    return 0;
}

int GetDynamicsTimeStep(lua_State* L) {
    const SceneDynamicsManager* physics = ReadPhysics(L);
    // Without physics a script gets the starting step of 1/120 second, about 0.0083, and not 0, so
    // dividing by the result still works.
    lua_pushnumber(L, physics ? physics->GetTimeStep() : kDefaultTimeStep);
    return 1;
}

int SetPaused(lua_State* L) {
    if (Scene* scene = ReadScene(L)) scene->SetPaused(ScriptArguments::ReadBoolean(L, 2));
    return 0;
}

// The sky box numbers are positions in kSlots of SetSkyBoxFaceMap, so the two lists must be
// changed together. The empty entry closes the table and is not part of the count of 8 given to
// the constructor.
const ScriptAPIPackage::Constant s_constants[] = {
    SCRIPT_NUMBER_CONSTANT("kAddressingModeClamp", 1),
    SCRIPT_NUMBER_CONSTANT("kAddressingModeRepeat", 0),
    SCRIPT_NUMBER_CONSTANT("kSkyBoxFaceFront", 0),
    SCRIPT_NUMBER_CONSTANT("kSkyBoxFaceRight", 1),
    SCRIPT_NUMBER_CONSTANT("kSkyBoxFaceBack", 2),
    SCRIPT_NUMBER_CONSTANT("kSkyBoxFaceLeft", 3),
    SCRIPT_NUMBER_CONSTANT("kSkyBoxFaceTop", 4),
    SCRIPT_NUMBER_CONSTANT("kSkyBoxFaceBottom", 5),
    {nullptr, 0, 0, nullptr},
};

using S = SceneSettings;
// The description of the eight arguments shared by the ray functions, in the order ReadSegment
// takes them. Entries with sensor or surface IDs append their text by joining string literals, and
// those extra arguments start at position 9.
#define RAY "hScene, nRayPosX, nRayPosY, nRayPosZ, nRayDirX, nRayDirY, nRayDirZ, nRayLength"

// Ties each script name to its function and to a text of its results and arguments. The compiler
// does not compare that text with what the function pushes, so both have to be edited together.
// Template functions with a comma in their argument list stand in parentheses, because the
// preprocessor would otherwise split them into two macro arguments.
const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("getName", GetName, "sName", "hScene"),
    SCRIPT_ENTRY("getUserCount", GetUserCount, "nCount", "hScene"),
    SCRIPT_ENTRY("getUserAt", GetUserAt, "hUser", "hScene, nIndex"),
    SCRIPT_ENTRY("sendEventToAllUsers", SendEventToAllUsers, "", "hScene, sAIModel, sEvent, ..."),
    SCRIPT_ENTRY("getTaggedObjectCount", GetTaggedObjectCount, "nCount", "hScene"),
    SCRIPT_ENTRY("getTaggedObjectAt", GetTaggedObjectAt, "hObject", "hScene, nIndex"),
    SCRIPT_ENTRY("getTaggedObjectTagAt", GetTaggedObjectTagAt, "sTag", "hScene, nIndex"),
    SCRIPT_ENTRY("getTaggedObject", GetTaggedObject, "hObject", "hScene, sTag"),
    SCRIPT_ENTRY("getObjectTag", GetObjectTag, "sTag", "hScene, hObject"),
    SCRIPT_ENTRY("setRuntimeObjectTag", SetRuntimeObjectTag, "bOK", "hScene, hObject, sTag"),
    SCRIPT_ENTRY("createRuntimeObject", CreateRuntimeObject, "hObject", "hScene, sModel"),
    SCRIPT_ENTRY("destroyRuntimeObject", DestroyRuntimeObject, "", "hScene, hObject"),
    SCRIPT_ENTRY("setBackgroundColor", SetColour<&S::backgroundColor>, "", "hScene, r, g, b"),
    SCRIPT_ENTRY("getBackgroundColor", GetColour<&S::backgroundColor>, "r, g, b", "hScene"),
    SCRIPT_ENTRY("setBackgroundTexture", SetBackgroundTexture, "", "hScene, sTexture"),
    SCRIPT_ENTRY("setBackgroundTextureUVOffset", SetBackgroundTextureUVOffset, "", "hScene, nOffsetU, nOffsetV"),
    SCRIPT_ENTRY("setBackgroundTextureUVScale", SetBackgroundTextureUVScale, "", "hScene, nScaleU, nScaleV"),
    SCRIPT_ENTRY("setBackgroundTextureAddressingMode", SetBackgroundTextureAddressingMode, "",
                 "hScene, kAddressingModeU, kAddressingModeV"),
    SCRIPT_ENTRY("setSkyBoxColor", SetColour<&S::skyBoxColor>, "", "hScene, r, g, b"),
    SCRIPT_ENTRY("getSkyBoxColor", GetColour<&S::skyBoxColor>, "r, g, b", "hScene"),
    SCRIPT_ENTRY("setSkyBoxFaceMap", SetSkyBoxFaceMap, "", "hScene, kFace, sMapName"),
    SCRIPT_ENTRY("setAmbientColor", SetColour<&S::ambientColor>, "", "hScene, r, g, b"),
    SCRIPT_ENTRY("getAmbientColor", GetColour<&S::ambientColor>, "r, g, b", "hScene"),
    SCRIPT_ENTRY("setShadowAmbientColor", SetColour<&S::shadowAmbientColor>, "", "hScene, r, g, b"),
    SCRIPT_ENTRY("getShadowAmbientColor", GetColour<&S::shadowAmbientColor>, "r, g, b", "hScene"),
    SCRIPT_ENTRY("setFogDensity", SetFogDensity, "", "hScene, nDensity"),
    SCRIPT_ENTRY("getFogDensity", GetFogDensity, "nDensity", "hScene"),
    SCRIPT_ENTRY("setFogColor", SetColour<&S::fogColor>, "", "hScene, r, g, b"),
    SCRIPT_ENTRY("getFogColor", GetColour<&S::fogColor>, "r, g, b", "hScene"),
    SCRIPT_ENTRY("createOcean", CreateOcean, "bOK", "hScene, nGridSize, nUnitSize, nWavesTiling"),
    SCRIPT_ENTRY("destroyOcean", DestroyOcean, "", "hScene"),
    SCRIPT_ENTRY("setOceanWavesAmplitude", SetOceanSetting<&SceneOcean::wavesAmplitude>, "", "hScene, nAmplitude"),
    SCRIPT_ENTRY("getOceanWavesAmplitude", GetOceanSetting<&SceneOcean::wavesAmplitude>, "nAmplitude", "hScene"),
    SCRIPT_ENTRY("setOceanWavesMeanHeight", SetOceanSetting<&SceneOcean::wavesMeanHeight>, "", "hScene, nHeight"),
    SCRIPT_ENTRY("getOceanWavesMeanHeight", GetOceanSetting<&SceneOcean::wavesMeanHeight>, "nHeight", "hScene"),
    SCRIPT_ENTRY("setOceanWavesFrequency", SetOceanSetting<&SceneOcean::wavesFrequency>, "", "hScene, nFrequency"),
    SCRIPT_ENTRY("getOceanWavesFrequency", GetOceanSetting<&SceneOcean::wavesFrequency>, "nFrequency", "hScene"),
    SCRIPT_ENTRY("setOceanUnderwaterFogDensity", SetOceanUnderwaterFogDensity, "", "hScene, nDensity"),
    SCRIPT_ENTRY("getOceanUnderwaterFogDensity", GetOceanUnderwaterFogDensity, "nDensity", "hScene"),
    SCRIPT_ENTRY("setOceanUnderwaterFogColor", SetOceanUnderwaterFogColor, "", "hScene, r, g, b"),
    SCRIPT_ENTRY("getOceanUnderwaterFogColor", GetOceanUnderwaterFogColor, "r, g, b", "hScene"),
    SCRIPT_ENTRY("getOceanHeight", GetOceanHeight, "nHeight", "hScene, x, z"),
    SCRIPT_ENTRY("getOceanNormal", GetOceanNormal, "i, j, k", "hScene, x, z"),
    SCRIPT_ENTRY("setOceanFoamMap", SetOceanFoamMap, "", "hScene, sMapName"),
    SCRIPT_ENTRY("setColorLevels", (SetFilter<&Scene::SetColorLevelsFactor, &Scene::SetColorLevelsRed,
                                              &Scene::SetColorLevelsGreen, &Scene::SetColorLevelsBlue>),
                 "", "hScene, r, g, b, nFactor"),
    SCRIPT_ENTRY("getColorLevels", GetFilter<&S::colorLevels>, "r, g, b, nFactor", "hScene"),
    SCRIPT_ENTRY("setColorSaturation",
                 (SetFilter<&Scene::SetColorSaturationFactor, &Scene::SetColorSaturationRed,
                            &Scene::SetColorSaturationGreen, &Scene::SetColorSaturationBlue>),
                 "", "hScene, r, g, b, nFactor"),
    SCRIPT_ENTRY("getColorSaturation", GetFilter<&S::colorSaturation>, "r, g, b, nFactor", "hScene"),
    SCRIPT_ENTRY("setMonochromeFilter",
                 (SetFilter<&Scene::SetMonochromeFilterFactor, &Scene::SetMonochromeFilterRed,
                            &Scene::SetMonochromeFilterGreen, &Scene::SetMonochromeFilterBlue>),
                 "", "hScene, r, g, b, nFactor"),
    SCRIPT_ENTRY("getMonochromeFilter", GetFilter<&S::monochromeFilter>, "r, g, b, nFactor", "hScene"),
    SCRIPT_ENTRY("setBloomIntensity", SetClamped<&Scene::SetBloomIntensity>, "", "hScene, nIntensity"),
    SCRIPT_ENTRY("getBloomIntensity", GetValue<&S::bloomIntensity>, "nIntensity", "hScene"),
    SCRIPT_ENTRY("setBloomThreshold", SetClamped<&Scene::SetBloomThreshold>, "", "hScene, nThreshold"),
    SCRIPT_ENTRY("getBloomThreshold", GetValue<&S::bloomThreshold>, "nThreshold", "hScene"),
    SCRIPT_ENTRY("setBloomColoring", SetClamped<&Scene::SetBloomColoring>, "", "hScene, nColoring"),
    SCRIPT_ENTRY("getBloomColoring", GetValue<&S::bloomColoring>, "nColoring", "hScene"),
    SCRIPT_ENTRY("setBloomMotionBlurFactor", SetClamped<&Scene::SetBloomMotionBlurFactor>, "", "hScene, nFactor"),
    SCRIPT_ENTRY("getBloomMotionBlurFactor", GetValue<&S::bloomMotionBlurFactor>, "nFactor", "hScene"),
    SCRIPT_ENTRY("getObjectCount", GetObjectCount, "nCount", "hScene"),
    SCRIPT_ENTRY("getObjectAt", GetObjectAt, "hObject", "hScene, nIndex"),
    SCRIPT_ENTRY("getFirstHitCollider", (ColliderCast<false, false>), "hHitObject, nHitDist, nHitSurfaceID", RAY),
    SCRIPT_ENTRY("getFirstHitColliderEx", (ColliderCast<false, true>), "hHitObject, nHitDist, nHitSurfaceID, x, y, z, i, j, k", RAY),
    SCRIPT_ENTRY("getFirstHitColliderWithID", (ColliderCast<true, false>), "hHitObject, nHitDist", RAY ", nSurfaceID"),
    SCRIPT_ENTRY("getFirstHitColliderWithIDEx", (ColliderCast<true, true>), "hHitObject, nHitDist, x, y, z, i, j, k",
                 RAY ", nSurfaceID"),
    SCRIPT_ENTRY("getFirstHitSensor", SensorCast<0>, "hHitObject, nHitDist, nHitSensorID", RAY),
    SCRIPT_ENTRY("getFirstHitSensorWithID", SensorCast<1>, "hHitObject, nHitDist", RAY ", nSensorID"),
    SCRIPT_ENTRY("getFirstHitSensorWithIDInRange", SensorCast<2>, "hHitObject, nHitDist, nHitSensorID",
                 RAY ", nMinSensorID, nMaxSensorID"),
    SCRIPT_ENTRY("getFirstHitTerrainChunk", TerrainChunkCast, "nHitChunk, nHitDist, nHitSurfaceID", RAY),
    SCRIPT_ENTRY("getTerrainHeight", GetTerrainHeight, "nHeight", "hScene, x, z"),
    SCRIPT_ENTRY("getTerrainNormal", GetTerrainNormal, "i, j, k", "hScene, x, z"),
    SCRIPT_ENTRY("getTerrainStatus", GetTerrainStatus, "nStatus", "hScene"),
    SCRIPT_ENTRY("setTerrainLODSwitchThreshold", SetTerrainLODSwitchThreshold, "", "hScene, nThreshold"),
    SCRIPT_ENTRY("setTerrainVegetationLayerMaxVisibleInstances", SetTerrainVegetationLayerMaxVisibleInstances, "",
                 "hScene, nLayer, nCount"),
    SCRIPT_ENTRY("setTerrainVegetationLayerVisible", SetTerrainVegetationLayerVisible, "", "hScene, nLayer, bVisible"),
    SCRIPT_ENTRY("setDynamicsTimeStep", SetDynamicsTimeStep, "", "hScene, nTimeStep"),
    SCRIPT_ENTRY("getDynamicsTimeStep", GetDynamicsTimeStep, "nTimeStep", "hScene"),
    SCRIPT_ENTRY("setPaused", SetPaused, "", "hScene, bPaused"),
    SCRIPT_ENTRY("setPerPixelLightingMinScreenSize", SetThreshold<S::kPerPixelLightingMinScreenSize>, "", "hScene, nSize"),
    SCRIPT_ENTRY("getPerPixelLightingMinScreenSize", GetThreshold<S::kPerPixelLightingMinScreenSize>, "nSize", "hScene"),
    SCRIPT_ENTRY("setNormalMappingMinScreenSize", SetThreshold<S::kNormalMappingMinScreenSize>, "", "hScene, nSize"),
    SCRIPT_ENTRY("getNormalMappingMinScreenSize", GetThreshold<S::kNormalMappingMinScreenSize>, "nSize", "hScene"),
    SCRIPT_ENTRY("setNormalMappingFadeScreenSize", SetThreshold<S::kNormalMappingFadeScreenSize>, "", "hScene, nSize"),
    SCRIPT_ENTRY("getNormalMappingFadeScreenSize", GetThreshold<S::kNormalMappingFadeScreenSize>, "nSize", "hScene"),
    SCRIPT_ENTRY("setSpecularLightingMinScreenSize", SetThreshold<S::kSpecularLightingMinScreenSize>, "", "hScene, nSize"),
    SCRIPT_ENTRY("getSpecularLightingMinScreenSize", GetThreshold<S::kSpecularLightingMinScreenSize>, "nSize", "hScene"),
    SCRIPT_ENTRY("setSpecularLightingFadeScreenSize", SetThreshold<S::kSpecularLightingFadeScreenSize>, "", "hScene, nSize"),
    SCRIPT_ENTRY("getSpecularLightingFadeScreenSize", GetThreshold<S::kSpecularLightingFadeScreenSize>, "nSize", "hScene"),
    SCRIPT_ENTRY("setDynamicShadowsFadeDistance", SetThreshold<S::kDynamicShadowsFadeDistance>, "", "hScene, nDistance"),
    SCRIPT_ENTRY("getDynamicShadowsFadeDistance", GetThreshold<S::kDynamicShadowsFadeDistance>, "nDistance", "hScene"),
    SCRIPT_ENTRY("setDynamicShadowsMaxDistance", SetThreshold<S::kDynamicShadowsMaxDistance>, "", "hScene, nDistance"),
    SCRIPT_ENTRY("getDynamicShadowsMaxDistance", GetThreshold<S::kDynamicShadowsMaxDistance>, "nDistance", "hScene"),
    {"launchRay", ScriptPackage::Guarded<LaunchRay>, "bHit, x, y, z, i, j, k, d", RAY, "", 1},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

#undef RAY

}  // namespace

// The counts are written by hand and leave out the closing empty entries: 92 functions and 8
// constants. Adding or removing an entry means changing the number here too.
AIScriptAPI_Scene::AIScriptAPI_Scene() : ScriptPackage("scene", s_functions, 92, s_constants, 8) {}

// The instance is built on the first call and lives until the program ends. C++ guarantees that a
// local static is initialised once, even if several threads arrive here together.
AIScriptAPI_Scene& AIScriptAPI_Scene::GetInstance() {
    static AIScriptAPI_Scene instance;
    return instance;
}

}  // namespace EngineCore
