/*
 * Gives Lua scripts the `pixelmap` package: reading and writing pixels, managing named brushes,
 * setting drawing modes and drawing shapes on a GFXPixelMap. A script first obtains a handle
 * through getResourceHandle, then passes it as argument 1 to the other functions, which turn it
 * back into a map pointer through ReadMap. Pen, fill and blend settings are stored on the map
 * itself, so they outlast the call that set them and are shared by scripts using the same map. The
 * draw functions pass on coordinates alone, so a script sets the style before it draws. Without a
 * map, setters and draw calls do nothing, while queries push nil, false or 0.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_PixelMap.h"

#include "EngineCore/External/LUA/LUALongCall.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <lua5.1/lua.h>

namespace EngineCore {

namespace {

// The cast has no check of its own: it relies on ReadHandle being asked for kPixelMap, so the kind
// here and the type cast to must change together. Callers treat null as "no map".
GFXPixelMap* ReadMap(lua_State* L) {
    return static_cast<GFXPixelMap*>(ScriptPackage::ReadHandle(L, 1, Handle::kPixelMap));
}

ConstString ReadText(lua_State* L, int index) { return ConstString(ScriptArguments::ReadString(L, index)); }

// Coordinates: not above 0 gives 0, else the low 16 bits of the truncated number.
uint16_t ReadCoordinate(lua_State* L, int index) {
    return static_cast<uint16_t>(ScriptArguments::ReadU32(L, index) & 0xFFFFu);
}

// Colour components and modes keep the low 8 bits of the truncated number (negative gives 0).
uint8_t ReadByte(lua_State* L, int index) { return static_cast<uint8_t>(ScriptArguments::ReadU32(L, index) & 0xFFu); }

// Takes four consecutive arguments from `first` and packs them with red in the top byte and alpha
// in the lowest: 255, 128, 0, 255 becomes 0xFF8000FF. The widening to uint32_t comes before the
// shift because a byte would otherwise promote to signed int, where 255 << 24 does not fit.
// GetPixel unpacks in the same order.
GFXColor ReadColor(lua_State* L, int first) {
    return GFXColor((uint32_t(ReadByte(L, first)) << 24) | (uint32_t(ReadByte(L, first + 1)) << 16) |
                    (uint32_t(ReadByte(L, first + 2)) << 8) | ReadByte(L, first + 3));
}

// A pixel coordinate limited to the last column or row.
uint16_t Limit(uint16_t value, uint16_t size) { return size != 0 && value >= size ? uint16_t(size - 1) : value; }

// Keeps the number of results constant on failure, so a script assigning several values gets nil
// in each.
void PushNils(lua_State* L, int count) {
    for (int i = 0; i < count; ++i) lua_pushnil(L);
}

int GetWidth(lua_State* L) {
    if (const GFXPixelMap* map = ReadMap(L)) lua_pushnumber(L, map->GetWidth());
    else lua_pushnil(L);
    return 1;
}

int GetHeight(lua_State* L) {
    if (const GFXPixelMap* map = ReadMap(L)) lua_pushnumber(L, map->GetHeight());
    else lua_pushnil(L);
    return 1;
}

// Reports the map's IsLocked() state and changes nothing; a missing map gives false.
int Lock(lua_State* L) {
    const GFXPixelMap* map = ReadMap(L);
    lua_pushboolean(L, map && map->IsLocked());
    return 1;
}

// The work done here is Upload(), called whether or not the map reports itself locked.
int Unlock(lua_State* L) {
    if (GFXPixelMap* map = ReadMap(L)) map->Upload();
    return 0;
}

// Both coordinates are limited to the map, so x = 300 on a map 256 wide writes column 255. The cut
// to 16 bits happens before the limit: x = 65536 becomes 0 and lands in the first column. A map of
// size 0 leaves the coordinate as it was read.
int SetPixel(lua_State* L) {
    if (GFXPixelMap* map = ReadMap(L))
        map->SetPixel(Limit(ReadCoordinate(L, 2), map->GetWidth()), Limit(ReadCoordinate(L, 3), map->GetHeight()),
                      ReadColor(L, 4));
    return 0;
}

int GetPixel(lua_State* L) {
    const GFXPixelMap* map = ReadMap(L);
    if (!map) {
        PushNils(L, 4);
        return 4;
    }
    const uint32_t color =
        map->GetPixel(Limit(ReadCoordinate(L, 2), map->GetWidth()), Limit(ReadCoordinate(L, 3), map->GetHeight())).Value;
    // Walks from the top byte down, pushing r, g, b, a in that order: 0xFF8000FF gives 255, 128,
    // 0, 255.
    for (int shift = 24; shift >= 0; shift -= 8) lua_pushnumber(L, (color >> shift) & 0xFFu);
    return 4;
}

// A brush taken from a JPEG decodes the image here: the decode looks in on the stop as it goes (LUALongCall),
// and one that a stop ends makes no brush.
int CreateBrushFromTexture(lua_State* L) {
    GFXPixelMap* map = ReadMap(L);
    const ConstString brush(ReadText(L, 2));
    const ConstString texture(ReadText(L, 3));
    bool made = false;
    // An empty texture name gives false without asking the map. The brush name is passed on
    // unchecked.
    if (map && !texture.IsEmpty()) {
        // The inner block limits `turns` to the brush creation, so it is destroyed before the
        // result is pushed.
        LUALongCall::Turns turns(L);
        made = map->CreateBrushFromTexture(brush, texture);
    }
    lua_pushboolean(L, made);
    return 1;
}

// The && stops at a null map, so the remaining arguments are read only when there is a map to use
// them.
int CreateBrushFromRectangle(lua_State* L) {
    GFXPixelMap* map = ReadMap(L);
    lua_pushboolean(L, map && map->CreateBrushFromRectangle(ReadText(L, 2), ReadCoordinate(L, 3), ReadCoordinate(L, 4),
                                                            ReadCoordinate(L, 5), ReadCoordinate(L, 6)));
    return 1;
}

int DestroyBrush(lua_State* L) {
    if (GFXPixelMap* map = ReadMap(L)) map->DestroyBrush(ReadText(L, 2));
    return 0;
}

// Unlike the size queries, a missing map gives 0 rather than nil.
int GetBrushCount(lua_State* L) {
    const GFXPixelMap* map = ReadMap(L);
    lua_pushnumber(L, map ? map->GetBrushCount() : 0);
    return 1;
}

// Null stands for both a missing map and a null result from GetBrush, so scripts cannot tell the
// two apart. The pointer belongs to the map; callers read it at once and do not keep it.
const GFXPixelMap::Brush* ReadBrush(lua_State* L) {
    GFXPixelMap* map = ReadMap(L);
    return map ? map->GetBrush(ReadText(L, 2)) : nullptr;
}

int GetBrushOrigin(lua_State* L) {
    if (const GFXPixelMap::Brush* brush = ReadBrush(L)) {
        lua_pushnumber(L, brush->OriginX);
        lua_pushnumber(L, brush->OriginY);
    } else {
        PushNils(L, 2);
    }
    return 2;
}

// Coordinates go to the map without being limited to the brush's size here.
int SetBrushOrigin(lua_State* L) {
    if (GFXPixelMap* map = ReadMap(L)) map->SetBrushOrigin(ReadText(L, 2), ReadCoordinate(L, 3), ReadCoordinate(L, 4));
    return 0;
}

int GetBrushWidth(lua_State* L) {
    if (const GFXPixelMap::Brush* brush = ReadBrush(L)) lua_pushnumber(L, brush->Width);
    else lua_pushnil(L);
    return 1;
}

int GetBrushHeight(lua_State* L) {
    if (const GFXPixelMap::Brush* brush = ReadBrush(L)) lua_pushnumber(L, brush->Height);
    else lua_pushnil(L);
    return 1;
}

int SetPenColor(lua_State* L) {
    if (GFXPixelMap* map = ReadMap(L)) map->PenColor = ReadColor(L, 2);
    return 0;
}

// Stores the name without looking the brush up, so setting it does not tell the script whether
// such a brush exists.
int SetPenBrush(lua_State* L) {
    if (GFXPixelMap* map = ReadMap(L)) map->PenBrush = ReadText(L, 2);
    return 0;
}

// The low byte is stored without comparison to the kPenMode constants, so 257 is kept as 1.
int SetPenMode(lua_State* L) {
    if (GFXPixelMap* map = ReadMap(L)) map->PenMode = ReadByte(L, 2);
    return 0;
}

int SetFillColor(lua_State* L) {
    if (GFXPixelMap* map = ReadMap(L)) map->FillColor = ReadColor(L, 2);
    return 0;
}

int SetFillBrush(lua_State* L) {
    if (GFXPixelMap* map = ReadMap(L)) map->FillBrush = ReadText(L, 2);
    return 0;
}

int SetFillMode(lua_State* L) {
    if (GFXPixelMap* map = ReadMap(L)) map->FillMode = ReadByte(L, 2);
    return 0;
}

int SetBlendMode(lua_State* L) {
    if (GFXPixelMap* map = ReadMap(L)) map->BlendMode = ReadByte(L, 2);
    return 0;
}

// Coordinates are passed on as read, without the limit that SetPixel applies: 300 on a map 256
// wide reaches the map as 300.
int DrawPoint(lua_State* L) {
    if (GFXPixelMap* map = ReadMap(L)) map->DrawPoint(ReadCoordinate(L, 2), ReadCoordinate(L, 3));
    return 0;
}

int DrawLine(lua_State* L) {
    if (GFXPixelMap* map = ReadMap(L))
        map->DrawLine(ReadCoordinate(L, 2), ReadCoordinate(L, 3), ReadCoordinate(L, 4), ReadCoordinate(L, 5));
    return 0;
}

int DrawRectangle(lua_State* L) {
    if (GFXPixelMap* map = ReadMap(L))
        map->DrawRectangle(ReadCoordinate(L, 2), ReadCoordinate(L, 3), ReadCoordinate(L, 4), ReadCoordinate(L, 5));
    return 0;
}

int SaveToTexture(lua_State* L) {
    GFXPixelMap* map = ReadMap(L);
    lua_pushboolean(L, map && map->SaveToTexture(ReadText(L, 2)));
    return 1;
}

// Only a pixel map that something else loaded: nothing is loaded here.
int GetResourceHandle(lua_State* L) {
    const ConstString name(ReadText(L, 1));
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    Resource* map = nullptr;
    // FindResource goes first so that GetResource is asked only for a map that is already present.
    if (factory && !name.IsEmpty() && factory->FindResource(Resource::kPixelMap, name)) {
        map = factory->GetResource(Resource::kPixelMap, name);
        // Gives back the reference taken by GetResource, so this function leaves none behind and
        // the map's lifetime stays with whoever loaded it.
        if (map) map->Release();
    }
    // With an empty or unknown name `map` is still null here, and PushNewHandle receives that
    // null.
    ScriptPackage::PushNewHandle(L, Handle::kPixelMap, static_cast<GFXPixelMap*>(map));
    return 1;
}

// Each row holds the script name, the C function, its results and its arguments. The result text
// should agree with the count the function returns. The null row ends the table.
const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("getWidth", GetWidth, "nWidth", "hPixelMap"),
    SCRIPT_ENTRY("getHeight", GetHeight, "nHeight", "hPixelMap"),
    SCRIPT_ENTRY("lock", Lock, "bOK", "hPixelMap"),
    SCRIPT_ENTRY("unlock", Unlock, "", "hPixelMap"),
    SCRIPT_ENTRY("setPixel", SetPixel, "", "hPixelMap, x, y, r, g, b, a"),
    SCRIPT_ENTRY("getPixel", GetPixel, "r, g, b, a", "hPixelMap, x, y"),
    SCRIPT_ENTRY("createBrushFromTexture", CreateBrushFromTexture, "bOK", "hPixelMap, sBrush, sTexture"),
    SCRIPT_ENTRY("createBrushFromRectangle", CreateBrushFromRectangle, "bOK", "hPixelMap, sBrush, x1, y1, x2, y2"),
    SCRIPT_ENTRY("destroyBrush", DestroyBrush, "", "hPixelMap, sBrush"),
    SCRIPT_ENTRY("getBrushCount", GetBrushCount, "nCount", "hPixelMap"),
    SCRIPT_ENTRY("getBrushOrigin", GetBrushOrigin, "x, y", "hPixelMap, sBrush"),
    SCRIPT_ENTRY("setBrushOrigin", SetBrushOrigin, "", "hPixelMap, sBrush, x, y"),
    SCRIPT_ENTRY("getBrushWidth", GetBrushWidth, "nWidth", "hPixelMap, sBrush"),
    SCRIPT_ENTRY("getBrushHeight", GetBrushHeight, "nHeight", "hPixelMap, sBrush"),
    SCRIPT_ENTRY("setPenColor", SetPenColor, "", "hPixelMap, r, g, b, a"),
    SCRIPT_ENTRY("setPenBrush", SetPenBrush, "", "hPixelMap, sBrush"),
    SCRIPT_ENTRY("setPenMode", SetPenMode, "", "hPixelMap, kPenMode"),
    SCRIPT_ENTRY("setFillColor", SetFillColor, "", "hPixelMap, r, g, b, a"),
    SCRIPT_ENTRY("setFillBrush", SetFillBrush, "", "hPixelMap, sBrush"),
    SCRIPT_ENTRY("setFillMode", SetFillMode, "", "hPixelMap, kFillMode"),
    SCRIPT_ENTRY("setBlendMode", SetBlendMode, "", "hPixelMap, kBlendMode"),
    SCRIPT_ENTRY("drawPoint", DrawPoint, "", "hPixelMap, x, y"),
    SCRIPT_ENTRY("drawLine", DrawLine, "", "hPixelMap, x1, y1, x2, y2"),
    SCRIPT_ENTRY("drawRectangle", DrawRectangle, "", "hPixelMap, x1, y1, x2, y2"),
    SCRIPT_ENTRY("saveToTexture", SaveToTexture, "bOK", "hPixelMap, sName"),
    SCRIPT_ENTRY("getResourceHandle", GetResourceHandle, "hPixelMap", "sName"),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

const ScriptAPIPackage::Constant s_constants[] = {
    SCRIPT_NUMBER_CONSTANT("kPenModeNone", GFXPixelMap::kPenModeNone),
    SCRIPT_NUMBER_CONSTANT("kPenModeSolid", GFXPixelMap::kPenModeSolid),
    SCRIPT_NUMBER_CONSTANT("kPenModeBrush", GFXPixelMap::kPenModeBrush),
    SCRIPT_NUMBER_CONSTANT("kFillModeNone", GFXPixelMap::kFillModeNone),
    SCRIPT_NUMBER_CONSTANT("kFillModeSolid", GFXPixelMap::kFillModeSolid),
    SCRIPT_NUMBER_CONSTANT("kFillModeBrush", GFXPixelMap::kFillModeBrush),
    SCRIPT_NUMBER_CONSTANT("kBlendModeDecal", GFXPixelMap::kBlendModeDecal),
    SCRIPT_NUMBER_CONSTANT("kBlendModeReplace", GFXPixelMap::kBlendModeReplace),
    {nullptr, 0, 0, nullptr},
};

}  // namespace

// 26 and 8 are the row counts of the two tables without their closing null rows; adding or
// removing an entry means changing the number here too.
AIScriptAPI_PixelMap::AIScriptAPI_PixelMap() : ScriptPackage("pixelmap", s_functions, 26, s_constants, 8) {}

AIScriptAPI_PixelMap& AIScriptAPI_PixelMap::GetInstance() {
    // Built on the first call, after which the same object is returned.
    static AIScriptAPI_PixelMap instance;
    return instance;
}

}  // namespace EngineCore
