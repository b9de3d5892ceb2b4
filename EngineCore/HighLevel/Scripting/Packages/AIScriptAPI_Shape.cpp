#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Shape.h"

#include <lua5.1/lua.h>

namespace EngineCore {

namespace {

// Objects carry no shape block yet, so no object is a shape: every function answers as for an object
// that is not one.

int Nothing(lua_State*) { return 0; }

int Zero(lua_State* L) {
    lua_pushnumber(L, 0);
    return 1;
}

template <int count>
int Zeros(lua_State* L) {
    for (int i = 0; i < count; ++i) lua_pushnumber(L, 0);
    return count;
}

int MinusOne(lua_State* L) {
    lua_pushnumber(L, -1);
    return 1;
}

int Nil(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

int False(lua_State* L) {
    lua_pushboolean(L, false);
    return 1;
}

int Empty(lua_State* L) {
    lua_pushliteral(L, "");
    return 1;
}

int ThreeNils(lua_State* L) {
    lua_pushnil(L);
    lua_pushnil(L);
    lua_pushnil(L);
    return 3;
}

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

#define FLAGGED_ENTRY(name, handler, returns, arguments) \
    { name, ::EngineCore::ScriptPackage::Guarded<handler>, returns, arguments, "", 1 }

const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("setMeshOpacity", Nothing, "", "hObject, nOpacity"),
    SCRIPT_ENTRY("getMeshOpacity", Zero, "nOpacity", "hObject"),
    SCRIPT_ENTRY("getMeshSubsetCount", Zero, "nCount", "hObject"),
    SCRIPT_ENTRY("setMeshSubsetMaterial", Nothing, "", "hObject, nSubsetIndex, sMaterialName"),
    SCRIPT_ENTRY("getMeshSubsetMaterialName", Nil, "sMaterialName", "hObject, nSubsetIndex"),
    SCRIPT_ENTRY("setMeshMaterial", Nothing, "", "hObject, sMaterialName"),
    SCRIPT_ENTRY("compareMeshSubsetMaterial", False, "bEqual", "hObject, nSubsetIndex, sMaterialName"),
    SCRIPT_ENTRY("overrideMeshSubsetMaterialEmissive", Nothing, "",
                 "hObject, nSubsetIndex, nRed, nGreen, nBlue, nFactor"),
    SCRIPT_ENTRY("overrideMeshSubsetMaterialAmbient", Nothing, "",
                 "hObject, nSubsetIndex, nRed, nGreen, nBlue, nFactor"),
    SCRIPT_ENTRY("overrideMeshSubsetMaterialDiffuse", Nothing, "",
                 "hObject, nSubsetIndex, nRed, nGreen, nBlue, nFactor"),
    SCRIPT_ENTRY("overrideMeshSubsetMaterialSpecular", Nothing, "",
                 "hObject, nSubsetIndex, nRed, nGreen, nBlue, nFactor"),
    SCRIPT_ENTRY("overrideMeshSubsetMaterialOpacity", Nothing, "",
                 "hObject, nSubsetIndex, nOpacity, nFactor"),
    SCRIPT_ENTRY("overrideMeshSubsetMaterialOpacityThreshold", Nothing, "",
                 "hObject, nSubsetIndex, nOpacity, nFactor"),
    SCRIPT_ENTRY("overrideMeshSubsetMaterialEffectIntensity", Nothing, "",
                 "hObject, nSubsetIndex, nIntensity, nFactor"),
    SCRIPT_ENTRY("overrideMeshMaterialEmissive", Nothing, "",
                 "hObject, nRed, nGreen, nBlue, nFactor"),
    SCRIPT_ENTRY("overrideMeshMaterialAmbient", Nothing, "",
                 "hObject, nRed, nGreen, nBlue, nFactor"),
    SCRIPT_ENTRY("overrideMeshMaterialDiffuse", Nothing, "",
                 "hObject, nRed, nGreen, nBlue, nFactor"),
    SCRIPT_ENTRY("overrideMeshMaterialSpecular", Nothing, "",
                 "hObject, nRed, nGreen, nBlue, nFactor"),
    SCRIPT_ENTRY("overrideMeshSubsetMaterialEffectMap0", Nothing, "",
                 "hObject, nSubsetIndex, kMapName, sMapType"),
    SCRIPT_ENTRY("overrideMeshMaterialEffectMap0", Nothing, "",
                 "hObject, sMapName, kMapType"),
    SCRIPT_ENTRY("overrideMeshSubsetMaterialEffectMap1", Nothing, "",
                 "hObject, nSubsetIndex, kMapName, sMapType"),
    SCRIPT_ENTRY("overrideMeshMaterialEffectMap1", Nothing, "",
                 "hObject, sMapName, kMapType"),
    SCRIPT_ENTRY("setMeshSubsetMaterialEffectMap0AdditionalUVOffset", Nothing,
                 "", "hObject, nSubsetIndex, u, v"),
    SCRIPT_ENTRY("setMeshSubsetMaterialEffectMap0AdditionalUVScale", Nothing,
                 "", "hObject, nSubsetIndex, u, v"),
    SCRIPT_ENTRY("setMeshSubsetMaterialEffectMap0AdditionalUVRotation", Nothing, "",
                 "hObject, nSubsetIndex, nCenterU, nCenterV, nAngle"),
    SCRIPT_ENTRY("setMeshSubsetMaterialEffectMap1AdditionalUVOffset", Nothing,
                 "", "hObject, nSubsetIndex, u, v"),
    SCRIPT_ENTRY("setMeshSubsetMaterialEffectMap1AdditionalUVScale", Nothing,
                 "", "hObject, nSubsetIndex, u, v"),
    SCRIPT_ENTRY("setMeshSubsetMaterialEffectMap1AdditionalUVRotation", Nothing, "",
                 "hObject, nSubsetIndex, nCenterU, nCenterV, nAngle"),
    SCRIPT_ENTRY("playMeshSubsetMaterialEffectMap0Movie", Nothing, "", "hObject, nSubsetIndex"),
    SCRIPT_ENTRY("pauseMeshSubsetMaterialEffectMap0Movie", Nothing, "", "hObject, nSubsetIndex"),
    SCRIPT_ENTRY("stopMeshSubsetMaterialEffectMap0Movie", Nothing, "", "hObject, nSubsetIndex"),
    SCRIPT_ENTRY("getMeshSubsetMaterialEffectMap0MovieBufferingProgress", MinusOne,
                 "nProgress", "hObject, nSubsetIndex"),
    SCRIPT_ENTRY("getMeshSubsetMaterialEffectMap0MoviePlaybackProgress", MinusOne,
                 "nProgress", "hObject, nSubsetIndex"),
    SCRIPT_ENTRY("getMeshSubsetMaterialEffectMap0MoviePlaybackCursor", MinusOne,
                 "nCursor", "hObject, nSubsetIndex"),
    SCRIPT_ENTRY("setMeshSubsetMaterialEffectMap0MovieTransparentColor", Nothing, "",
                 "hObject, nSubsetIndex, nRed, nGreen, nBlue, nTolerance"),
    SCRIPT_ENTRY("getMeshName", Empty, "sName", "hObject"),
    SCRIPT_ENTRY("getMeshTriangleCount", Zero, "nCount", "hObject"),
    SCRIPT_ENTRY("getMeshVertexCount", Zero, "nCount", "hObject"),
    SCRIPT_ENTRY("getSkeletonName", Empty, "sName", "hObject"),
    SCRIPT_ENTRY("getSkeletonJointCount", Zero, "nCount", "hObject"),
    SCRIPT_ENTRY("overrideSkeletonJointTranslation", Nothing, "", "hObject, sJointName, tx, ty, tz, kSpace, nFactor"),
    SCRIPT_ENTRY("overrideSkeletonJointRotation", Nothing, "", "hObject, sJointName, rx, ry, rz, kSpace, nFactor"),
    SCRIPT_ENTRY("setSkeletonJointCustomScale", Nothing, "", "hObject, sJointName, sx, sy, sz"),
    SCRIPT_ENTRY("getSkeletonJointTranslation", ThreeNils, "x, y, z", "hObject, sJointName, kSpace"),
    SCRIPT_ENTRY("getSkeletonJointRotation", ThreeNils, "x, y, z", "hObject, sJointName, kSpace"),
    SCRIPT_ENTRY("getSkeletonJointXAxis", ThreeNils, "x, y, z", "hObject, sJointName, kSpace"),
    SCRIPT_ENTRY("getSkeletonJointYAxis", ThreeNils, "x, y, z", "hObject, sJointName, kSpace"),
    SCRIPT_ENTRY("getSkeletonJointZAxis", ThreeNils, "x, y, z", "hObject, sJointName, kSpace"),
    {"addSkeletonCloneModifier", ScriptPackage::Guarded<Nothing>, "", "hObject, hMasterObject",
     "Call this function to link the transformations of the skeleton attached to the object with the ones of the "
     "specified master object.",
     0},
    SCRIPT_ENTRY("addCurve", Nil, "bOK", "hObject, kCurveType"),
    SCRIPT_ENTRY("removeCurve", Nothing, "", "hObject, nCurveIndex"),
    SCRIPT_ENTRY("getCurveCount", Zero, "nCount", "hObject"),
    SCRIPT_ENTRY("addCurvePoint", Nothing, "", "hObject, nCurveIndex, x, y, z"),
    SCRIPT_ENTRY("removeCurvePoint", Nothing, "", "hObject, nCurveIndex, nPointIndex"),
    SCRIPT_ENTRY("getCurvePointCount", Zero, "nCount", "hObject, nCurveIndex"),
    SCRIPT_ENTRY("getCurvePoint", Zeros<3>, "x, y, z", "hObject, nCurveIndex, nPointIndex"),
    SCRIPT_ENTRY("setCurvePoint", Nothing, "", "hObject, nCurveIndex, nPointIndex, x, y, z"),
    SCRIPT_ENTRY("setCurveStartColor", Nothing, "", "hObject, nCurveIndex, nRed, nGreen, nBlue"),
    SCRIPT_ENTRY("setCurveEndColor", Nothing, "", "hObject, nCurveIndex, nRed, nGreen, nBlue"),
    SCRIPT_ENTRY("setCurveStartOpacity", Nothing, "", "hObject, nCurveIndex, nOpacity"),
    SCRIPT_ENTRY("setCurveEndOpacity", Nothing, "", "hObject, nCurveIndex, nOpacity"),
    SCRIPT_ENTRY("getCurveStartColor", Zeros<3>, "r, g, b", "hObject, nCurveIndex"),
    SCRIPT_ENTRY("getCurveEndColor", Zeros<3>, "r, g, b", "hObject, nCurveIndex"),
    SCRIPT_ENTRY("evaluateCurve", Zeros<7>, "x, y, z, r, g, b, a", "hObject, nCurveIndex, nFactor"),
    FLAGGED_ENTRY("setSkeletonJointTranslation", Nothing, "", "hObject, sJointName, tx, ty, tz"),
    FLAGGED_ENTRY("setSkeletonJointRotation", Nothing, "", "hObject, sJointName, rx, ry, rz"),
    FLAGGED_ENTRY("setSkeletonJointUniformScale", Nothing, "", "hObject, sJointName, nScale"),
    FLAGGED_ENTRY("setSkeletonJointScale", Nothing, "", "hObject, sJointName, sx, sy, sz"),
    FLAGGED_ENTRY("setMeshSubsetAdditionalEmissive", Nothing,
                  "", "hObject, nSubsetIndex, nRed, nGreen, nBlue"),
    FLAGGED_ENTRY("setMeshSubsetAdditionalAmbient", Nothing,
                  "", "hObject, nSubsetIndex, nRed, nGreen, nBlue"),
    FLAGGED_ENTRY("setMeshSubsetAdditionalDiffuse", Nothing,
                  "", "hObject, nSubsetIndex, nRed, nGreen, nBlue"),
    FLAGGED_ENTRY("setMeshAdditionalEmissive", Nothing, "",
                  "hObject, nRed, nGreen, nBlue"),
    FLAGGED_ENTRY("setMeshAdditionalAmbient", Nothing, "",
                  "hObject, nRed, nGreen, nBlue"),
    FLAGGED_ENTRY("setMeshAdditionalDiffuse", Nothing, "",
                  "hObject, nRed, nGreen, nBlue"),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

#undef FLAGGED_ENTRY

}  // namespace

AIScriptAPI_Shape::AIScriptAPI_Shape() : ScriptPackage("shape", s_functions, 74, s_constants, 9) {}

AIScriptAPI_Shape& AIScriptAPI_Shape::GetInstance() {
    static AIScriptAPI_Shape instance;
    return instance;
}

}  // namespace EngineCore
