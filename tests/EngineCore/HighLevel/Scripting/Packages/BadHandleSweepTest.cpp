// Every function of the service packages called with values that are no valid handle of the kind it
// wants: a light userdata that names no entry, a handle of another kind, and a plain number that equals
// the number of a live handle. Nothing may crash (the suite runs under ASan), nothing may change, and
// the functions that take a handle give their neutral results.

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPIPackage.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <lua5.1/lua.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

// A function that gives back its three numbers unchanged: the bad value read as a number (0 for a handle).
const char* const kInput = "input";

// The results (Describe forms joined by ",") of every function that takes a handle; an empty text for no
// results. "error: ..." where the function raises that error.
const std::map<std::string, std::string> kNeutral = {
    {"ai.set", "error: Invalid ai reference"},
    {"ai.setBaseVariable", "error: Invalid ai reference"},
    {"ai.getLinkedObject", "nil"},
    {"ai.getLinkedUser", "nil"},
    {"table.isEmpty", "true"},
    {"table.getSize", "nil"},
    {"table.getAt", "nil"},
    {"table.getLast", "nil"},
    {"table.getFirst", "nil"},
    {"table.contains", "false"},
    {"table.reserve", "false"},
    {"hashtable.isEmpty", "true"},
    {"hashtable.getSize", "nil"},
    {"hashtable.get", "nil"},
    {"hashtable.getAt", "nil"},
    {"hashtable.getKeyAt", "nil"},
    {"hashtable.contains", "false"},
    {"user.getSceneName", "''"},
    {"user.isLocal", "false"},
    {"user.getID", "0"},
    {"user.getLocalSoundSourceObject", "nil"},
    {"user.getLocalSoundSourceRolloffFactor", "0"},
    {"user.getLocalSoundSourceReferenceDistance", "0"},
    {"user.getMainCamera", "nil"},
    {"user.getMainObject", "nil"},
    // No server is current in the sweep, and a bad server handle counts as identifier 0, which matches.
    {"server.getStatus", "0"},
    {"server.getName", "''"},
    {"server.getCurrentPingDelay", "0"},
    {"server.getAveragePingDelay", "0"},
    {"server.getSessionCount", "0"},
    {"server.getSessionNameAt", "''"},
    {"server.getSessionUserCountAt", "0"},
    {"server.getCurrentSession", "nil"},
    {"session.getStatus", "0"},
    {"session.getName", "''"},
    {"xml.getRootElement", "nil"},
    {"xml.getElementName", "nil"},
    {"xml.getElementValue", "nil"},
    {"xml.getElementChildCount", "0"},
    {"xml.getElementChildAt", "nil"},
    {"xml.getElementAttributeCount", "0"},
    {"xml.getElementAttributeAt", "nil"},
    {"xml.getElementAttributeWithName", "nil"},
    {"xml.getElementParent", "nil"},
    {"xml.getElementFirstChild", "nil"},
    {"xml.getElementNextSibling", "nil"},
    {"xml.getElementFirstChildWithName", "nil"},
    {"xml.getElementNextSiblingWithName", "nil"},
    {"xml.appendElementChild", "nil"},
    {"xml.insertElementChildAt", "nil"},
    {"xml.appendElementAttribute", "nil"},
    {"xml.getAttributeName", "nil"},
    {"xml.getAttributeValue", "nil"},
    {"xml.toString", "''"},
    {"xml.createFromString", "false"},
    {"xml.send", "false"},
    {"xml.receive", "false"},
    {"xml.getSendStatus", "-1"},
    {"xml.getReceiveStatus", "-1"},
    {"sound.isPlaying", "false"},
    {"sound.isPaused", "false"},
    {"sound.getPlaybackProgress", "0"},
    {"sound.getName", "''"},
    {"input.getJoypadType", "0"},
    {"input.enableMultiTouch", "false"},
    {"input.enableVirtualMouse", "false"},
    {"dynamics.getBodyType", "nil"},
    {"dynamics.createSphereBody", "false"},
    {"dynamics.createBoxBody", "false"},
    {"dynamics.getOffset", "0,0,0"},
    {"dynamics.getMass", "0"},
    {"dynamics.getFriction", "0"},
    {"dynamics.getSoftness", "0"},
    {"dynamics.getBounce", "0"},
    {"dynamics.getBounceThreshold", "0"},
    {"dynamics.getLinearDamping", "0,0,0"},
    {"dynamics.getAngularDamping", "0,0,0"},
    {"dynamics.getAngularVelocity", "0,0,0"},
    {"dynamics.getLinearVelocity", "0,0,0"},
    {"dynamics.getLinearSpeed", "0"},
    {"dynamics.isIdle", "true"},
    {"dynamics.getLastCollisionTime", "0"},
    {"dynamics.createBallJoint", "false"},
    {"dynamics.createSliderJoint", "false"},
    {"dynamics.createHingeJoint", "false"},
    {"dynamics.createHinge2Joint", "false"},
    {"dynamics.createUniversalJoint", "false"},
    {"dynamics.getCenterOfGravityOffset", "0,0,0"},
    // Tables that do not resolve take nothing.
    {"system.findFiles", "false"},
    {"system.findDirectories", "false"},
    {"microphone.getSpectrumLevels", "false"},
    {"object.getHashCode", "0"},
    {"object.isEqualTo", "true"},  // two handles that resolve to no object name the same nothing
    {"object.isKindOf", "false"},
    {"object.hasController", "false"},
    {"object.getScene", "nil"},
    {"object.getParent", "nil"},
    {"object.getModelName", "''"},
    {"object.getTranslation", "0,0,0"},
    {"object.getRotation", "0,0,0"},
    {"object.getScale", "1,1,1"},
    {"object.getDirection", "0,0,0"},
    {"object.getXAxis", "0,0,0"},
    {"object.getYAxis", "0,0,0"},
    {"object.getZAxis", "0,0,0"},
    {"object.isActive", "false"},
    {"object.isVisible", "false"},
    {"object.getDistanceToObject", "nil"},
    {"object.getBoundingSphereRadius", "0"},
    {"object.getBoundingSphereCenter", "0,0,0"},
    {"object.getBoundingBoxMin", "3.4028234663852886e+38,3.4028234663852886e+38,3.4028234663852886e+38"},
    {"object.getBoundingBoxMax", "-3.4028234663852886e+38,-3.4028234663852886e+38,-3.4028234663852886e+38"},
    {"object.addAIModel", "false"},
    {"object.getAIModelCount", "0"},
    {"object.getAIModelNameAt", "''"},
    {"object.hasAIModel", "false"},
    {"object.getAIVariable", "nil"},
    {"object.transformVector", kInput},
    {"object.transformPoint", kInput},
    {"scene.getName", "''"},
    {"scene.getObjectTag", "''"},
    {"scene.getUserCount", "0"},
    {"scene.getTaggedObjectCount", "0"},
    {"scene.getObjectCount", "0"},
    {"scene.getFogDensity", "0"},
    {"scene.getBloomIntensity", "0"},
    {"scene.getBloomThreshold", "0"},
    {"scene.getBloomColoring", "0"},
    {"scene.getBloomMotionBlurFactor", "0"},
    {"scene.getOceanWavesAmplitude", "0"},
    {"scene.getOceanWavesMeanHeight", "0"},
    {"scene.getOceanWavesFrequency", "0"},
    {"scene.getOceanUnderwaterFogDensity", "0"},
    {"scene.getOceanHeight", "0"},
    {"scene.getPerPixelLightingMinScreenSize", "0"},
    {"scene.getNormalMappingMinScreenSize", "0"},
    {"scene.getNormalMappingFadeScreenSize", "0"},
    {"scene.getSpecularLightingMinScreenSize", "0"},
    {"scene.getSpecularLightingFadeScreenSize", "0"},
    {"scene.getUserAt", "nil"},
    {"scene.getTaggedObjectAt", "nil"},
    {"scene.getTaggedObjectTagAt", "nil"},
    {"scene.getTaggedObject", "nil"},
    {"scene.createRuntimeObject", "nil"},
    {"scene.getObjectAt", "nil"},
    {"scene.getTerrainHeight", "nil"},
    {"scene.setRuntimeObjectTag", "false"},
    {"scene.createOcean", "false"},
    {"scene.getFirstHitCollider", "nil,0,0"},
    {"scene.getFirstHitSensor", "nil,0,0"},
    {"scene.getFirstHitSensorWithIDInRange", "nil,0,0"},
    {"scene.getFirstHitTerrainChunk", "nil,0,0"},
    {"scene.getFirstHitColliderWithID", "nil,0"},
    {"scene.getFirstHitSensorWithID", "nil,0"},
    {"scene.getFirstHitColliderEx", "nil,0,0,0,0,0,0,0,0"},
    {"scene.getFirstHitColliderWithIDEx", "nil,0,0,0,0,0,0,0"},
    {"scene.launchRay", "false,0,0,0,0,0,0,0"},
    {"scene.getBackgroundColor", "0,0,0"},
    {"scene.getSkyBoxColor", "0,0,0"},
    {"scene.getAmbientColor", "0,0,0"},
    {"scene.getShadowAmbientColor", "0,0,0"},
    {"scene.getFogColor", "0,0,0"},
    {"scene.getOceanUnderwaterFogColor", "0,0,0"},
    {"scene.getColorLevels", "0,0,0,0"},
    {"scene.getColorSaturation", "0,0,0,0"},
    {"scene.getMonochromeFilter", "0,0,0,0"},
    {"scene.getOceanNormal", "0,1,0"},
    {"scene.getTerrainNormal", "0,1,0"},
    {"scene.getTerrainStatus", "-1"},
    {"scene.getDynamicsTimeStep", "0.0083333337679505348"},
    {"scene.getDynamicShadowsFadeDistance", "3.4028234663852886e+38"},
    {"scene.getDynamicShadowsMaxDistance", "3.4028234663852886e+38"},
    {"camera.getFieldOfView", "0"},
    {"camera.getMinViewDistance", "0"},
    {"camera.getMaxViewDistance", "0"},
    {"camera.getMotionBlurFactor", "0"},
    {"camera.getDepthBlurFactor", "0"},
    {"camera.getDepthBlurFocusRangeMin", "0"},
    {"camera.getDepthBlurFocusRangeMax", "0"},
    {"camera.getDistortionFactor", "0"},
    {"camera.getDistortionAmplitude", "0"},
    {"camera.getDistortionFrequency", "0"},
    {"camera.getDistortionTiling", "0"},
    {"camera.getAspectRatioScale", "1"},
    {"camera.projectPoint", "0,0,0"},
    {"camera.unprojectPoint", "0,0,0"},
    {"camera.isPointInFrustum", "false"},
    {"camera.isSphereInFrustum", "false"},
    {"light.getType", "nil"},
    {"light.isDynamic", "false"},
    {"light.isActive", "false"},
    {"light.getColor", "0,0,0"},
    {"group.getSubObjectCount", "0"},
    {"group.getSubObjectAt", "nil"},
    {"sensor.getCount", "0"},
    {"sensor.add", "false"},
    {"sensor.getIDAt", "nil"},
    {"sensor.getShapeTypeAt", "nil"},
    {"sensor.getSphereRadiusAt", "nil"},
    {"sensor.getSphereCenterAt", "nil,nil,nil"},
    {"sensor.getBoxCenterAt", "nil,nil,nil"},
    {"sensor.getBoxSizeAt", "nil,nil,nil"},
    {"animation.getPlaybackSpeed", "0"},
    {"animation.getPlaybackLevel", "0"},
    {"animation.getPlaybackKeyFrameBegin", "0"},
    {"animation.getPlaybackKeyFrameEnd", "0"},
    {"animation.getPlaybackMode", "0"},
    {"animation.getPlaybackCursor", "0"},
    {"animation.getClipKeyFrameRangeMin", "0"},
    {"animation.getClipKeyFrameRangeMax", "0"},
    {"animation.getPlaybackIgnoreNotAnimatedChannels", "false"},
    {"sfx.getParticleEmitterCount", "0"},
    {"sfx.getTrailCount", "0"},
    {"shape.getMeshOpacity", "0"},
    {"shape.getMeshSubsetCount", "0"},
    {"shape.getMeshTriangleCount", "0"},
    {"shape.getMeshVertexCount", "0"},
    {"shape.getSkeletonJointCount", "0"},
    {"shape.getCurveCount", "0"},
    {"shape.getCurvePointCount", "0"},
    {"shape.getMeshSubsetMaterialName", "nil"},
    {"shape.compareMeshSubsetMaterial", "false"},
    {"shape.getMeshSubsetMaterialEffectMap0MovieBufferingProgress", "-1"},
    {"shape.getMeshSubsetMaterialEffectMap0MoviePlaybackProgress", "-1"},
    {"shape.getMeshSubsetMaterialEffectMap0MoviePlaybackCursor", "-1"},
    {"shape.getMeshName", "''"},
    {"shape.getSkeletonName", "''"},
    {"shape.getSkeletonJointTranslation", "nil,nil,nil"},
    {"shape.getSkeletonJointRotation", "nil,nil,nil"},
    {"shape.getSkeletonJointXAxis", "nil,nil,nil"},
    {"shape.getSkeletonJointYAxis", "nil,nil,nil"},
    {"shape.getSkeletonJointZAxis", "nil,nil,nil"},
    {"shape.addCurve", "nil"},
    {"shape.getCurvePoint", "0,0,0"},
    {"shape.getCurveStartColor", "0,0,0"},
    {"shape.getCurveEndColor", "0,0,0"},
    {"shape.evaluateCurve", "0,0,0,0,0,0,0"},
    {"pixelmap.getWidth", "nil"},
    {"pixelmap.getHeight", "nil"},
    {"pixelmap.lock", "false"},
    {"pixelmap.getPixel", "nil,nil,nil,nil"},
    {"pixelmap.createBrushFromTexture", "false"},
    {"pixelmap.createBrushFromRectangle", "false"},
    {"pixelmap.getBrushCount", "0"},
    {"pixelmap.getBrushOrigin", "nil,nil"},
    {"pixelmap.getBrushWidth", "nil"},
    {"pixelmap.getBrushHeight", "nil"},
    {"pixelmap.saveToTexture", "false"},
    {"pixelmap.getResourceHandle", "nil"},
};

// The hud package's results on bad handles, by result.
const std::map<std::string, std::vector<std::string>> kHUDNeutral = {
    {"false",
     {"checkValidity", "newTemplateInstance", "setFocus", "callAction", "isActionRunning", "setComponentContainer",
      "setComponentOffscreenOutput", "setComponentPosition", "setComponentSize", "setComponentRotation",
      "setComponentOpacity", "setComponentVisible", "setComponentActive", "setComponentBackgroundImage",
      "setComponentBackgroundColor", "setComponentForegroundColor", "setComponentBorderColor", "setComponentFillMode",
      "setComponentBlendMode", "setComponentShapeType", "setComponentShapeRoundRectangleCornerRadius",
      "setComponentOpacityWaveModifier", "setComponentZOrder", "setComponentAspectInvariant",
      "setComponentIgnoredByMouse", "addComponentEventHandler", "setComponentBackgroundImageUVOffset",
      "setComponentBackgroundImageUVScale", "setComponentBackgroundImageAddressingMode", "isComponentVisible",
      "isComponentActive", "setLabelText", "setLabelTextHeight", "setLabelTextLetterSpacing",
      "setLabelTextLineSpacing", "setLabelTextAlignment", "setLabelTextCase", "setLabelIcon", "setLabelFont",
      "setEditText", "setEditTextHeight", "setEditTextLetterSpacing", "setEditTextLineSpacing", "setEditTextAlignment",
      "setEditTextCase", "setEditTextMaxLength", "setEditFont", "setEditOnChangedAction", "setEditSecure",
      "setCheckText", "setCheckTextHeight", "setCheckTextLetterSpacing", "setCheckTextLineSpacing",
      "setCheckTextAlignment", "setCheckTextCase", "setCheckIcons", "setCheckFont", "setCheckOnCheckedAction",
      "setCheckOnUncheckedAction", "getCheckState", "setButtonText", "setButtonTextHeight",
      "setButtonTextLetterSpacing", "setButtonTextLineSpacing", "setButtonTextAlignment", "setButtonTextCase",
      "setButtonFont", "setButtonOnClickAction", "setButtonOnClickedAction", "beginActionCommand",
      "pushActionCommandArgument", "pushActionCommandRuntimeArgument", "setTimerOnTickAction", "setTimerTickTime",
      "enterModalMode", "setListItemsBackgroundColor", "setListItemsBackgroundColorOdd",
      "setListItemsBackgroundColorEven", "setListItemsBackgroundColorSelected", "setListItemsForegroundColorSelected",
      "setListTextFont", "setListScrollBarBackgroundColor", "setListScrollBarForegroundColor",
      "setListScrollBarArrowColor", "setListScrollBarBackgroundImages", "setListScrollBarForegroundImages",
      "setListScrollBarArrowImages", "setMovieClip", "setMovieExternalClip", "setMovieOnStopAction",
      "setProgressValue", "setProgressType"}},
    {"nil",
     {"getComponentCount", "getActionCount", "getTimerCount", "getComponentAt", "getActionAt", "getTimerAt",
      "getAction", "getComponentType", "getComponentZOrder", "getComponentContainer", "getComponentTag",
      "getUnderCursorComponent", "getFocusedComponent", "getComponentAtPoint", "addListItem", "getPixelMap"}},
    {"nil,nil",
     {"getComponentScreenSpaceCenter", "getComponentScreenSpaceBottomLeftCorner", "getComponentScreenSpaceTopLeftCorner",
      "getComponentScreenSpaceBottomRightCorner", "getComponentScreenSpaceTopRightCorner", "getSliderRange"}},
    {"0",
     {"getListItemCount", "getListColumnCount", "getListSelectedItemCount", "getListSelectedItemAt",
      "getListVerticalScrollPos", "getMovieBufferingProgress", "getMoviePlaybackProgress", "getMoviePlaybackCursor",
      "getSliderValue"}},
    {"''", {"getEditText", "getListItemTextAt", "getListItemIconAt"}},
    {"50,50", {"getCursorPosition"}},
    {"4294967295", {"addListColumn"}},
    // The current user's tree takes the colour whatever hUser is.
    {"true", {"setDefaultTextShadowColor"}},
};
// Functions of the current user's tree that take no handle first: they make objects or find them by tag (the
// sweep's number 1 is also a tag), so only the absence of an error is checked.
const std::set<std::string> kHUDMakers = {"hud.newComponent", "hud.newAction", "hud.newTimer", "hud.getComponent"};

// input.bindEvent reads no handle: it binds on the current player whatever argument 1 is.
const std::set<std::string> kHandlePackages = {"hud", "pixelmap", "ai",     "table",     "hashtable", "input",  "user",   "server",
                                               "session", "sound",    "xml",       "object", "scene",  "camera",
                                               "light",   "group",    "sensor",    "animation", "dynamics", "shape",
                                               "sfx"};
// The packages whose functions get called; the names must equal what GetName returns. Nine of them
// are missing from kHandlePackages: application, cache, debug, log, math, microphone, network,
// string and system. For those a function without an entry in the neutral table is only required
// not to raise an error. A package added here also needs its function count added to the total at
// the end of the test.
const std::set<std::string> kSweptPackages = {"application", "hud", "pixelmap", "ai",      "cache",  "debug",      "hashtable", "input",  "log",
                                              "math",    "microphone", "network", "server",   "session", "sound",
                                              "string",  "system", "table",      "user",      "xml",    "object",
                                              "scene",   "camera", "light",      "group",     "sensor", "animation",
                                              "dynamics", "shape", "sfx"};

// The Lua library's own entries of `string`, which raise their usual errors for such arguments.
bool IsLuaLibraryEntry(const std::string& name) {
    // The names carry the package prefix because they are compared with the "package.function"
    // text that the sweep builds. The set is built on the first call and reused, as the lookup
    // runs again for each call that reaches the last branch. These entries are still called and
    // counted; they are merely excused from the check for errors, since string.lower, for one,
    // raises an error when given a light userdata.
    static const std::set<std::string> names = {"string.format", "string.lower", "string.upper", "string.len",
                                                "string.sub",    "string.char",  "string.rep",   "string.byte",
                                                "string.dump",   "string.find",  "string.gfind", "string.gsub"};
    return names.count(name) != 0;
}

// Adds nothing of its own; the name groups the test, while the script host, the package list and
// the call helpers come from the base fixture.
class BadHandleSweep : public TestSupport::ScriptPackageFixture {};

// The whole sweep is one test in one Lua state, so whatever an earlier call changes is still there
// for later ones. Inside the loops the checks are EXPECT, not ASSERT, so one wrong function is
// reported with its call text and the rest are still tried. The set-up uses ASSERT, because the
// sweep would prove nothing without the live handle.
TEST_F(BadHandleSweep, EveryFunctionGivesItsNeutralResults) {
    // Must outlive the loops: the live handle is made from the pointer to this variable's table,
    // and that table is examined again after the last call.
    AIVariable table;
    table.SetType(AIVariable::kTypeTable);
    // Gives the handle of another kind a non-null address to point at. Its value is not read in
    // this test.
    int component = 0;
    // Handle 1 is a live table handle, so the plain number 1 must not be taken for it.
    ASSERT_EQ(SetHandle("live", Handle::kAITable, table.GetTableValue()), 1u);
    // The element is a marker. If some function took the number 1 for the handle, the table could
    // be emptied, extended or overwritten, and the check after the sweep would find something
    // other than this one string.
    ASSERT_TRUE(Run("table.add(live, 'kept')"));
    // A properly registered handle, unlike the one named "unknown" below. In the table package,
    // for example, it must be refused because of its kind and not because the lookup finds
    // nothing.
    SetHandle("wrongKind", Handle::kHUDComponent, &component);
    // The raw Lua state is needed for the next value: SetHandle registers an entry, and here a
    // handle value without an entry is wanted.
    lua_State* L = host->GetLuaState();
    // The test has registered two handles so far, the first of them numbered 1, so 999 names no
    // entry. The number goes through uintptr_t because an integer of pointer width converts to
    // void* without a size mismatch.
    lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t{999}));
    // In Lua 5.1 globals are the fields of the table at LUA_GLOBALSINDEX. lua_setfield also pops
    // the value pushed above, so the stack is left as it was found.
    lua_setfield(L, LUA_GLOBALSINDEX, "unknown");

    // A copy, because the constant table lacks the hud package. Its entries are merged in so that
    // the loop below needs a single lookup for every package.
    std::map<std::string, std::string> neutral = kNeutral;
    // The hud table is keyed by result, with the function names listed under it, and is turned
    // round here: the group "50,50" holding getCursorPosition becomes the entry
    // "hud.getCursorPosition" with the text "50,50". A name listed under two results would
    // silently keep the one merged last, in the map's key order.
    for (const auto& group : kHUDNeutral)
        for (const std::string& name : group.second) neutral["hud." + name] = group.first;
    // Counts calls and not functions, so each function adds three.
    uint32_t swept = 0;
    // The functions come from the packages as registered and not from the tables above. A function
    // newly added to a swept package is therefore called without any change here, and the total at
    // the end no longer fits until it is adjusted.
    for (uint32_t p = 0; p < api->GetPackageCount(); ++p) {
        const ScriptAPIPackage* package = api->GetPackageAt(p);
        const std::string packageName = package->GetName();
        // Packages outside the list are passed over without a message. The reverse case, a listed
        // name that no registered package has, makes no calls either and shows only as a total
        // that is too low.
        if (!kSweptPackages.count(packageName)) continue;
        for (uint32_t f = 0; f < package->GetFunctionCount(); ++f) {
            // The same form as the keys of the neutral table and of kHUDMakers, such as
            // "table.getSize", and also the text that Lua evaluates.
            const std::string name = packageName + "." + package->GetFunctionAt(f)->name;
            // The first two are names of globals set above; the third goes into the call as a
            // literal number. It equals the number of the live table handle, so it tells whether a
            // function checks that its argument is a handle value at all before looking up the
            // number.
            for (const char* bad : {"unknown", "wrongKind", "1"}) {
                std::string call = name + "(";
                // Thirteen copies of the same bad value fill the parameters after the handle too,
                // so a function is not turned away merely for lacking arguments. Surplus arguments
                // are harmless to a C function in Lua, which reads the ones it asks for. For "1"
                // the text becomes table.getSize(1, 1, 1, and so on. The std::string around the
                // separator is needed, as two C strings cannot be joined with +.
                for (int i = 0; i < 13; ++i) call += std::string(i ? ", " : "") + bad;
                call += ")";
                // An error raised by the function does not end the sweep: it comes back among the
                // results, described by a text that begins with "error:". That is what the
                // comparisons below rely on.
                const std::vector<TestSupport::ScriptValue> results = Call(call);
                std::string got;
                // Joining keeps the number of results visible. No result gives an empty text, one
                // nil gives "nil", one empty string gives "''", and scene.getFirstHitCollider,
                // with three results, gives "nil,0,0". Returning one value too many or too few
                // therefore fails just as a wrong value does.
                for (size_t i = 0; i < results.size(); ++i) got += (i ? "," : "") + results[i].Describe();
                // The order of these branches matters. The makers belong to the hud package, which
                // is in kHandlePackages, so without this first test they would reach the branch
                // that demands no results, although a maker may well return what it made.
                if (kHUDMakers.count(name)) {
                    // Six characters are the length of "error:". For a shorter text substr gives
                    // what there is, so a call without results passes.
                    EXPECT_NE(got.substr(0, 6), "error:") << call;
                } else if (neutral.count(name) && neutral.at(name) == kInput) {
                    // This case has to come before the general lookup, which would compare the
                    // result with the marker word itself. The functions concerned,
                    // object.transformVector and object.transformPoint, hand back their three
                    // numbers: the literal 1 gives "1,1,1", while the two handle values read as
                    // numbers are 0 and give "0,0,0".
                    const std::string v = std::string(bad) == "1" ? "1" : "0";
                    EXPECT_EQ(got, v + "," + v + "," + v) << call;
                } else if (neutral.count(name)) {
                    // The whole text must match, including the message where an error is the
                    // expected answer: ai.set has to give exactly "error: Invalid ai reference",
                    // so a different error does not pass. Numbers are compared as printed, so a
                    // default such as 0.0083333337679505348 is written in the table with all its
                    // digits.
                    EXPECT_EQ(got, neutral.at(name)) << call;
                } else if (kHandlePackages.count(packageName)) {
                    // An unlisted function of a handle package must return nothing at all; even a
                    // single nil gives "nil" and fails. A getter added to one of these packages
                    // therefore needs its entry in the neutral table.
                    EXPECT_EQ(got, "") << call;  // setters and actions do nothing
                } else if (!IsLuaLibraryEntry(name)) {
                    // What remains are functions of packages that work without handles, where 1
                    // may be a perfectly good argument and the result depends on the function. The
                    // values are left open and only an error counts as a failure. Functions of
                    // these packages with a fixed answer, such as system.findFiles, were already
                    // compared above through their entries.
                    EXPECT_NE(got.substr(0, 6), "error:") << call;
                }
                // Stands after the branches, so calls that had no check, those to Lua's own string
                // functions, are counted as well.
                ++swept;
            }
        }
    }
    // Guards against a sweep that passes because it called too little, for instance when a package
    // is not registered. The factor 3 is the number of bad values, and the sum has one term for
    // each of the thirty swept packages: 948 functions, so 2844 calls. Adding or removing a
    // function in a swept package means changing its term. The terms do not follow the order of
    // kSweptPackages, so find the right one by the package's old count.
    EXPECT_EQ(swept, 3u * (9 + 8 + 2 + 10 + 9 + 3 + 40 + 18 + 7 + 10 + 2 + 15 + 27 + 29 + 17 + 13 + 33 + 57 + 88 + 92 +
                           28 + 6 + 2 + 17 + 20 + 74 + 53 + 26 + 209 + 24));
    // Nothing reached the live table through a plain number.
    ASSERT_EQ(table.GetTableValue()->GetCount(), 1u);
    // The count alone would miss a table that was emptied and then given one new element, so the
    // text is compared too. The ASSERT on the count makes sure element 0 exists before it is read.
    EXPECT_STREQ(table.GetTableValue()->GetAt(0).GetStringValue().GetBuffer(), "kept");
    // Comes last because the live handle was made from this table's pointer: by now no further
    // script call uses the handle, and the checks that read the table are done.
    table.SetType(AIVariable::kTypeNil);
}

}  // namespace
