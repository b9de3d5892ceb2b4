/*
 * Fills the script registry by handing the address of one package singleton after another to
 * AddPackage, all inside the constructor. The includes only supply the package classes; the order
 * of the calls, not that of the includes, decides the order in which packages are added. Where
 * GetInstance holds a function-local static, as in the ai and animation packages, the call also
 * builds the package if nothing has asked for it before, so its constructor has finished by the
 * time AddPackage receives the pointer.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI.h"

#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_AI.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Animation.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Application.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Cache.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Camera.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Debug.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Dynamics.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Group.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_HUD.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_HashTable.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Input.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Light.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Log.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Math.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Microphone.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Music.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Navigation.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Network.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Object.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_PixelMap.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Scene.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Sensor.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Server.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Session.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Sfx.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Shape.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Sound.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_String.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_System.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Table.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_User.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_XML.h"

namespace EngineCore {

// The fixed registry order: camera before cache, the rest alphabetical ignoring case.
AIScriptAPI::AIScriptAPI() {
    // The ai package is a static inside GetInstance, so its address stays valid after this
    // constructor returns, until static objects are destroyed at program exit. The pointer must
    // not be deleted, nor used past that point.
    AddPackage(&AIScriptAPI_AI::GetInstance());
    AddPackage(&AIScriptAPI_Animation::GetInstance());
    AddPackage(&AIScriptAPI_Application::GetInstance());
    // A plain sort would swap this pair, since c comes before m at the third letter; leave the two
    // lines as they stand when extending the list.
    AddPackage(&AIScriptAPI_Camera::GetInstance());
    AddPackage(&AIScriptAPI_Cache::GetInstance());
    AddPackage(&AIScriptAPI_Debug::GetInstance());
    AddPackage(&AIScriptAPI_Dynamics::GetInstance());
    AddPackage(&AIScriptAPI_Group::GetInstance());
    // Case matters to this position: a byte-wise sort would put HUD first, because capital U has a
    // lower code than small a, and the includes above do have it that way round.
    AddPackage(&AIScriptAPI_HashTable::GetInstance());
    AddPackage(&AIScriptAPI_HUD::GetInstance());
    AddPackage(&AIScriptAPI_Input::GetInstance());
    AddPackage(&AIScriptAPI_Light::GetInstance());
    AddPackage(&AIScriptAPI_Log::GetInstance());
    AddPackage(&AIScriptAPI_Math::GetInstance());
    AddPackage(&AIScriptAPI_Microphone::GetInstance());
    AddPackage(&AIScriptAPI_Music::GetInstance());
    AddPackage(&AIScriptAPI_Navigation::GetInstance());
    AddPackage(&AIScriptAPI_Network::GetInstance());
    AddPackage(&AIScriptAPI_Object::GetInstance());
    AddPackage(&AIScriptAPI_PixelMap::GetInstance());
    AddPackage(&AIScriptAPI_Scene::GetInstance());
    AddPackage(&AIScriptAPI_Sensor::GetInstance());
    AddPackage(&AIScriptAPI_Server::GetInstance());
    AddPackage(&AIScriptAPI_Session::GetInstance());
    AddPackage(&AIScriptAPI_Sfx::GetInstance());
    AddPackage(&AIScriptAPI_Shape::GetInstance());
    AddPackage(&AIScriptAPI_Sound::GetInstance());
    AddPackage(&AIScriptAPI_String::GetInstance());
    AddPackage(&AIScriptAPI_System::GetInstance());
    AddPackage(&AIScriptAPI_Table::GetInstance());
    AddPackage(&AIScriptAPI_User::GetInstance());
    // Including a package's header does not register it; a new package also needs its own call at
    // its place in this order.
    AddPackage(&AIScriptAPI_XML::GetInstance());
}

}  // namespace EngineCore
