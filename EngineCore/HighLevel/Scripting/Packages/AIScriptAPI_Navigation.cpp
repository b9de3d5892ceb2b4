/*
 * Connects scripts to navigation, either through an object's NAVController or through a scene's
 * node mesh. The object functions start from ReadController or ReadControllerInScene, the mesh
 * functions from ReadMesh and ReadNode, and these helpers reduce bad input to null or kNone, so
 * the handlers need few checks. Choosing a target takes both sides: the mesh finds a node, then
 * the controller is asked to accept it. SetNearestNode is the one handler that can create a
 * controller, so a script calls it first on an object that has none.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Navigation.h"

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Navigation/NAVController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"

#include <lua5.1/lua.h>

namespace EngineCore {

namespace {

using ScriptArguments::ReadFloat;
using ScriptArguments::ReadU32;

Object* ReadObject(lua_State* L, int index) {
    return static_cast<Object*>(ScriptPackage::ReadHandle(L, index, Handle::kObject));
}

// The navigation controller of the object handle at argument 1; null for a bad handle and an object
// without one.
NAVController* ReadController(lua_State* L) {
    const Object* object = ReadObject(L, 1);
    // The flag is tested before the controller is fetched, so an object without the flag counts as
    // having no controller.
    return object && (object->GetFlags() & Object::kFlagHasNAVController) ? object->GetNAVController() : nullptr;
}

// The controller at argument 1 together with its object's mesh; null unless the object is in a scene.
NAVController* ReadControllerInScene(lua_State* L, SceneNavigationManager*& mesh) {
    // The mesh output is written on each path. A non-null result guarantees a non-null mesh, which
    // lets callers test the controller alone before they use the mesh.
    NAVController* controller = ReadController(L);
    Scene* scene = controller ? controller->GetObject()->GetScene() : nullptr;
    mesh = scene ? scene->GetNavigationManager() : nullptr;
    return mesh ? controller : nullptr;
}

// The mesh of the scene handle at argument 1, or null.
SceneNavigationManager* ReadMesh(lua_State* L) {
    const Scene* scene = static_cast<const Scene*>(ScriptPackage::ReadHandle(L, 1, Handle::kScene));
    return scene ? scene->GetNavigationManager() : nullptr;
}

// The node index at argument index when it lies below the mesh's node count, else kNone.
uint32_t ReadNode(lua_State* L, int index, const SceneNavigationManager* mesh) {
    const uint32_t node = ReadU32(L, index);
    // A null mesh also gives kNone, so a caller that has compared the result with kNone may use
    // the mesh without another test. With 10 nodes, 9 is accepted and 10 is not.
    return mesh && node < mesh->GetNodeCount() ? node : SceneNavigationManager::kNone;
}

// A node number, or nil for none.
void PushNode(lua_State* L, int32_t node) {
    // Zero is a valid node, so the test is on the sign; a script must compare the result with nil
    // and not with 0.
    if (node >= 0) lua_pushnumber(L, node);
    else lua_pushnil(L);
}

// Translates the controller's signed region, negative for none, into the unsigned form that the
// mesh searches take, where kNone plays that part.
uint32_t RegionOf(const NAVController& controller) {
    return controller.GetRegion() < 0 ? SceneNavigationManager::kNone : static_cast<uint32_t>(controller.GetRegion());
}

// Node indexes pass to the controller as they are: the controller refuses those outside the mesh.
int SetTargetNode(lua_State* L) {
    NAVController* controller = ReadController(L);
    // The result is the controller's own answer. Without a controller the && stops early, argument
    // 2 is not read and the script gets false.
    lua_pushboolean(L, controller && controller->SetTargetNode(static_cast<int32_t>(ReadU32(L, 2))));
    return 1;
}

int SetAcceleration(lua_State* L) {
    // The setters here pass their number on unchecked and do nothing when the object has no
    // controller; they do not create one.
    if (NAVController* controller = ReadController(L)) controller->SetAcceleration(ReadFloat(L, 2));
    return 0;
}

int SetSpeedLimit(lua_State* L) {
    if (NAVController* controller = ReadController(L)) controller->SetSpeedLimit(ReadFloat(L, 2));
    return 0;
}

int SetHeightOffset(lua_State* L) {
    if (NAVController* controller = ReadController(L)) controller->SetHeightOffset(ReadFloat(L, 2));
    return 0;
}

int GetNode(lua_State* L) {
    const NAVController* controller = ReadController(L);
    // A missing controller is turned into -1, which PushNode sends to the script as nil, the same
    // answer as for a controller with no current node.
    PushNode(L, controller ? controller->GetCurrentNode() : -1);
    return 1;
}

int GetTargetNode(lua_State* L) {
    const NAVController* controller = ReadController(L);
    PushNode(L, controller ? controller->GetTargetNode() : -1);
    return 1;
}

int GetTargetNodeDistance(lua_State* L) {
    const NAVController* controller = ReadController(L);
    // Without a controller the distance is 0, which a script cannot tell from having arrived;
    // getTargetNode gives nil in that case.
    lua_pushnumber(L, controller ? controller->GetTargetDistance() : 0.0f);
    return 1;
}

int GetSpeed(lua_State* L) {
    const NAVController* controller = ReadController(L);
    lua_pushnumber(L, controller ? controller->GetSpeed() : 0.0f);
    return 1;
}

int GetVelocity(lua_State* L) {
    const NAVController* controller = ReadController(L);
    // Three numbers are pushed even for a bad handle, to match the fixed return count of 3.
    ScriptArguments::PushVector3(L, controller ? controller->GetVelocity() : Vector3());
    return 3;
}

int SetRandomTargetNode(lua_State* L) {
    SceneNavigationManager* mesh = nullptr;
    NAVController* controller = ReadControllerInScene(L, mesh);
    // The draw is limited to the controller's region. The mesh is used only when the controller is
    // non-null, which ReadControllerInScene ties to a valid mesh.
    const uint32_t node = controller ? mesh->GetRandomNode(RegionOf(*controller)) : SceneNavigationManager::kNone;
    // A node other than kNone can only have come from the branch with a controller, so this
    // comparison also protects the call on the right.
    lua_pushboolean(L, node != SceneNavigationManager::kNone && controller->SetTargetNode(static_cast<int32_t>(node)));
    return 1;
}

int SetNearestTargetNode(lua_State* L) {
    SceneNavigationManager* mesh = nullptr;
    NAVController* controller = ReadControllerInScene(L, mesh);
    const Object* other = ReadObject(L, 2);
    uint32_t node = SceneNavigationManager::kNone;
    // The search uses the other object's global position but the mesh and region of the first
    // object, so the two need not share a parent.
    if (controller && other)
        node = mesh->FindNearestNodeInRegion(other->GetTransform().GetTranslation(kGlobalSpace), RegionOf(*controller));
    lua_pushboolean(L, node != SceneNavigationManager::kNone && controller->SetTargetNode(static_cast<int32_t>(node)));
    return 1;
}

// Makes the controller when the object has none (false when it cannot be made).
int SetNearestNode(lua_State* L) {
    Object* object = ReadObject(L, 1);
    const Object* other = ReadObject(L, 2);
    Scene* scene = object ? object->GetScene() : nullptr;
    SceneNavigationManager* mesh = scene ? scene->GetNavigationManager() : nullptr;
    uint32_t node = SceneNavigationManager::kNone;
    // CreateNAVController stands last in the condition, so a missing scene, mesh or other object
    // does not leave a new controller behind. The search then covers the whole mesh, not one
    // region, because this call places the object on a node and does not pick a destination.
    if (mesh && other && object->CreateNAVController())
        node = mesh->FindNearestNode(other->GetTransform().GetTranslation(kGlobalSpace));
    // Sets the current node, not the target. If no node was found, the controller is left as it
    // is, and one that was just created stays on the object.
    if (node != SceneNavigationManager::kNone) object->GetNAVController()->SetCurrentNode(static_cast<int32_t>(node));
    lua_pushboolean(L, node != SceneNavigationManager::kNone);
    return 1;
}

int SetPathMaxLength(lua_State* L) {
    if (NAVController* controller = ReadController(L)) controller->SetPathMaxLength(ReadFloat(L, 2));
    return 0;
}

// The corners may come in either order on each axis.
int EnableNodesInBox(lua_State* L) {
    SceneNavigationManager* mesh = ReadMesh(L);
    if (!mesh) return 0;
    const Vector3 a = ScriptArguments::ReadVector3(L, 2);
    const Vector3 b = ScriptArguments::ReadVector3(L, 5);
    // Takes the smaller value on each axis for lo and the larger for hi. Corners with x of 5 and
    // -2 give lo.x = -2 and hi.x = 5, so the mesh receives an ordered box.
    const Vector3 lo(a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z);
    const Vector3 hi(a.x < b.x ? b.x : a.x, a.y < b.y ? b.y : a.y, a.z < b.z ? b.z : a.z);
    mesh->EnableNodesInBox(lo, hi, ScriptArguments::ReadBoolean(L, 8));
    return 0;
}

// An index outside the mesh changes nothing.
int EnableNode(lua_State* L) {
    SceneNavigationManager* mesh = ReadMesh(L);
    const uint32_t node = ReadNode(L, 2, mesh);
    // The mesh stores a disabled bit while the script passes an enable value, hence the negation:
    // true clears the bit and false sets it.
    if (node != SceneNavigationManager::kNone)
        mesh->SetNodeFlag(node, SceneNavigationManager::kNodeDisabled, !ScriptArguments::ReadBoolean(L, 3));
    return 0;
}

int GetNodeTranslation(lua_State* L) {
    const SceneNavigationManager* mesh = ReadMesh(L);
    const uint32_t node = ReadNode(L, 2, mesh);
    if (node == SceneNavigationManager::kNone) {
        // Three nils stand for the missing position, so the script still receives three values and
        // can test the first one.
        lua_pushnil(L);
        lua_pushnil(L);
        lua_pushnil(L);
    } else {
        ScriptArguments::PushVector3(L, mesh->GetNode(node).position);
    }
    return 3;
}

int IsNodeOnBorder(lua_State* L) {
    const SceneNavigationManager* mesh = ReadMesh(L);
    const uint32_t node = ReadNode(L, 2, mesh);
    // The kNone test must come first, since GetNode would otherwise be given an index outside the
    // mesh.
    lua_pushboolean(L, node != SceneNavigationManager::kNone &&
                           (mesh->GetNode(node).flags & SceneNavigationManager::kNodeBorder));
    return 1;
}

int IsNodeEnabled(lua_State* L) {
    const SceneNavigationManager* mesh = ReadMesh(L);
    const uint32_t node = ReadNode(L, 2, mesh);
    // False can mean a disabled node, an index outside the mesh or a bad scene handle.
    lua_pushboolean(L, node != SceneNavigationManager::kNone &&
                           !(mesh->GetNode(node).flags & SceneNavigationManager::kNodeDisabled));
    return 1;
}

// Handlers whose entry lists hObject read a controller, those with hScene read a mesh. The null
// row closes the table.
const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("setTargetNode", SetTargetNode, "bOK", "hObject, hNode"),
    SCRIPT_ENTRY("setAcceleration", SetAcceleration, "", "hObject, nAccel"),
    SCRIPT_ENTRY("setSpeedLimit", SetSpeedLimit, "", "hObject, nLimit"),
    SCRIPT_ENTRY("setHeightOffset", SetHeightOffset, "", "hObject, nHeight"),
    SCRIPT_ENTRY("getNode", GetNode, "hNode", "hObject"),
    SCRIPT_ENTRY("getTargetNode", GetTargetNode, "hNode", "hObject"),
    SCRIPT_ENTRY("getTargetNodeDistance", GetTargetNodeDistance, "nDistance", "hObject"),
    SCRIPT_ENTRY("getSpeed", GetSpeed, "nSpeed", "hObject"),
    SCRIPT_ENTRY("getVelocity", GetVelocity, "vx, vy, vz", "hObject"),
    SCRIPT_ENTRY("setRandomTargetNode", SetRandomTargetNode, "bOK", "hObject"),
    SCRIPT_ENTRY("setNearestTargetNode", SetNearestTargetNode, "bOK", "hObject, hOtherObject"),
    SCRIPT_ENTRY("setNearestNode", SetNearestNode, "bOK", "hObject, hOtherObject"),
    SCRIPT_ENTRY("setPathMaxLength", SetPathMaxLength, "", "hObject, nMaxLength"),
    SCRIPT_ENTRY("enableNodesInBox", EnableNodesInBox, "",
                 "hScene, nBoxMinX, nBoxMinY, nBoxMinZ, nBoxMaxX, nBoxMaxY, nBoxMaxZ, bEnable"),
    SCRIPT_ENTRY("enableNode", EnableNode, "", "hScene, hNode, bEnable"),
    SCRIPT_ENTRY("getNodeTranslation", GetNodeTranslation, "x, y, z", "hScene, hNode"),
    SCRIPT_ENTRY("isNodeOnBorder", IsNodeOnBorder, "bYes", "hScene, hNode"),
    SCRIPT_ENTRY("isNodeEnabled", IsNodeEnabled, "bYes", "hScene, hNode"),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

}  // namespace

// The 18 counts the rows before the null row; a function added to the table needs this number
// raised as well.
AIScriptAPI_Navigation::AIScriptAPI_Navigation() : ScriptPackage("navigation", s_functions, 18, nullptr, 0) {}

AIScriptAPI_Navigation& AIScriptAPI_Navigation::GetInstance() {
    // Built on the first call and kept until the program ends; later calls return the same object.
    static AIScriptAPI_Navigation instance;
    return instance;
}

}  // namespace EngineCore
