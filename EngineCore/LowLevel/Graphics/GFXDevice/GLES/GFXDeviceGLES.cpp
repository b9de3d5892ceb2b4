/*
 * Renders the engine's device and context state through OpenGL ES 1.x, the fixed-function API,
 * with 16.16 fixed-point values. DrawBoundBuffers brings GL up to date with ApplyStates and then
 * hands the bound vertex and index buffers to the current context; the Draw methods point the
 * client arrays at the context's streams and issue the GL call. State changes, binds and deletions
 * go through or are reported to the shared GLESStateCache, so a GL call that bypasses it leaves
 * its record wrong. Buffer and texture names are listed in the GFXDevice when made and taken off
 * when destroyed. SetupCaps has to run first, since the create methods and the stage loops depend
 * on the capabilities and flags it fills in.
 */
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GFXDeviceGLES.h"

#include <EGL/egl.h>
#include <GLES/gl.h>
#include <GLES/glext.h>

#include <cstring>

#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/fixed32.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESFunctions.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESStateCache.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureFormats.h"

#ifndef GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG
// The test looks at the first name and defines the four together, so headers that declare the
// PVRTC extension keep their own definitions.
#define GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG 0x8C00
#define GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG 0x8C01
#define GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG 0x8C02
#define GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG 0x8C03
#endif

namespace EngineCore {

namespace {

// GLfixed is 16.16 fixed point: the upper 16 bits hold the whole part, so 0x10000 is 1.0 and
// 0x20000 is 2.0.
constexpr GLfixed kFixedZero = 0;
constexpr GLfixed kFixedOne = 0x10000;
constexpr GLfixed kFixedTwo = 0x20000;
constexpr int kCategoryNone = 0;
constexpr int kCategoryRendering = 2;
constexpr const char* kDashLine = "--------------------------------------------";

using Ctx = GFXDeviceContext;

// Tests a bit of a mask and clears it; true when it was set.
bool TakeBit(uint32_t& mask, uint32_t bit) {
    const bool set = (mask & bit) != 0;
    mask &= ~bit;
    return set;
}

// Source and destination need separate tables because OpenGL ES 1.x takes GL_DST_COLOR as a source
// factor but not as a destination, and GL_SRC_COLOR the other way round.
GLenum BlendSource(uint32_t factor) {
    switch (factor) {
    case Ctx::kBlendZero: return GL_ZERO;
    case Ctx::kBlendOne: return GL_ONE;
    case Ctx::kBlendDstColor: return GL_DST_COLOR;
    case Ctx::kBlendSrcAlpha: return GL_SRC_ALPHA;
    case Ctx::kBlendInvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    default: return GL_ONE;  // source colour factors have no OpenGL ES source equivalent
    }
}

GLenum BlendDestination(uint32_t factor) {
    switch (factor) {
    case Ctx::kBlendZero: return GL_ZERO;
    case Ctx::kBlendOne: return GL_ONE;
    case Ctx::kBlendSrcColor: return GL_SRC_COLOR;
    case Ctx::kBlendSrcAlpha: return GL_SRC_ALPHA;
    case Ctx::kBlendInvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case Ctx::kBlendInvSrcColor: return GL_ONE_MINUS_SRC_COLOR;
    default: return GL_ZERO;  // the destination colour has no OpenGL ES destination equivalent
    }
}

// 0 is no GL comparison (GL_NEVER is 0x0200), so it can mark a value without an equivalent.
// Callers then skip the GL call and the earlier comparison stays in force.
GLenum CompareFunction(uint32_t func) {
    switch (func) {
    case Ctx::kCompareLessEqual: return GL_LEQUAL;
    case Ctx::kCompareGreater: return GL_GREATER;
    default: return 0;
    }
}

// GL_TEXTURE is the texture of the unit being set up, while GL_TEXTURE0 and GL_TEXTURE1 name a
// particular unit whichever one is being set up. An unknown source gives 0, which
// ApplyCombinerSources takes as "leave the argument alone".
GLenum CombineSource(uint32_t source) {
    switch (source) {
    case Ctx::kSourcePrimaryColor: return GL_PRIMARY_COLOR;
    case Ctx::kSourcePrevious: return GL_PREVIOUS;
    case Ctx::kSourceConstant: return GL_CONSTANT;
    case Ctx::kSourceTexture: return GL_TEXTURE;
    case Ctx::kSourceTexture0: return GL_TEXTURE0;
    case Ctx::kSourceTexture1: return GL_TEXTURE1;
    default: return 0;
    }
}

// Alpha comes from the caller because its meaning differs by use: materials pass zero, fog passes
// one, and the texture environment passes the colour's own alpha.
void FixedColor(GFXColor c, GLfixed alpha, GLfixed out[4]) {
    out[0] = GFXDeviceGLES::ColorToFixed(c.GetR8());
    out[1] = GFXDeviceGLES::ColorToFixed(c.GetG8());
    out[2] = GFXDeviceGLES::ColorToFixed(c.GetB8());
    out[3] = alpha;
}

// Caps the driver's unit count at kMaxStages, so loops that run to this value stay inside the
// context's Stages array.
uint32_t DeviceUnits(const GFXDevice& device) {
    const uint32_t units = device.GetCaps().MaxTextureUnits;
    return units < Ctx::kMaxStages ? units : Ctx::kMaxStages;
}

// Sends the states whose dirty bit is set and clears each bit as it goes. A bit is cleared even
// when its value has no GL equivalent and nothing is sent, so such a value is not tried again on
// the next draw.
void ApplyDirtyStates(const GLESFunctions& gl, GLESStateCache& gs, Ctx& c) {
    uint32_t& d = c.DirtyFlags;
    if (TakeBit(d, Ctx::kDirtyBlendEnable)) gs.Capability(gl, GL_BLEND, c.BlendEnable);
    // The source bit is taken into a variable before the test below. Written directly on the right
    // of ||, its TakeBit would be skipped whenever the destination bit was set, and the source bit
    // would stay dirty and cause a second call next time.
    const bool blendSrc = TakeBit(d, Ctx::kDirtyBlendSrc);
    if (TakeBit(d, Ctx::kDirtyBlendDst) || blendSrc) gs.BlendFunc(gl, BlendSource(c.BlendSrc), BlendDestination(c.BlendDst));
    if (TakeBit(d, Ctx::kDirtyAlphaTestEnable)) gs.Capability(gl, GL_ALPHA_TEST, c.AlphaTestEnable);
    const bool alphaFunc = TakeBit(d, Ctx::kDirtyAlphaFunc);
    if (TakeBit(d, Ctx::kDirtyAlphaRef) || alphaFunc) {
        // Function and reference travel in one GL call, so a change to either sends both. With an
        // unknown function the new reference is not sent either.
        const GLenum func = CompareFunction(c.AlphaFunc);
        if (func) gs.AlphaFunc(gl, func, GFXDeviceGLES::ToFixed(c.AlphaRef));
    }
    if (TakeBit(d, Ctx::kDirtyColorMaterial)) gs.Capability(gl, GL_COLOR_MATERIAL, c.ColorMaterialEnable);
    if (TakeBit(d, Ctx::kDirtyColorWrite)) gs.ColorMask(gl, c.ColorWriteEnable != 0);
    if (TakeBit(d, Ctx::kDirtyCullEnable)) gs.Capability(gl, GL_CULL_FACE, c.CullEnable);
    if (TakeBit(d, Ctx::kDirtyCullFace)) {
        if (c.CullFace == Ctx::kFaceFront) gs.CullFace(gl, GL_FRONT);
        if (c.CullFace == Ctx::kFaceBack) gs.CullFace(gl, GL_BACK);
    }
    if (TakeBit(d, Ctx::kDirtyDepthTest)) gs.Capability(gl, GL_DEPTH_TEST, c.DepthTestEnable);
    if (TakeBit(d, Ctx::kDirtyDepthFunc)) {
        const GLenum func = CompareFunction(c.DepthFunc);
        if (func) gs.DepthFunc(gl, func);
    }
    if (TakeBit(d, Ctx::kDirtyDepthWrite)) gs.DepthMask(gl, c.DepthWriteEnable != 0);
    if (TakeBit(d, Ctx::kDirtyFogEnable)) gs.Capability(gl, GL_FOG, c.FogEnable);
    if (TakeBit(d, Ctx::kDirtyFogDensity)) gs.FogDensity(gl, GFXDeviceGLES::ToFixed(c.FogDensity));
    if (TakeBit(d, Ctx::kDirtyFogColor)) {
        GLfixed color[4];
        FixedColor(c.FogColor, kFixedOne, color);
        gs.FogColor(gl, color);
    }
    if (TakeBit(d, Ctx::kDirtyLighting)) gs.Capability(gl, GL_LIGHTING, c.LightingEnable);
    if (TakeBit(d, Ctx::kDirtyNormalize)) gs.Capability(gl, GL_NORMALIZE, c.NormalizeEnable);
    if (TakeBit(d, Ctx::kDirtyPolygonOffsetEnable)) gs.Capability(gl, GL_POLYGON_OFFSET_FILL, c.PolygonOffsetEnable);
    if (TakeBit(d, Ctx::kDirtyPolygonOffset)) gs.PolygonOffset(gl, GFXDeviceGLES::ToFixed(c.PolygonOffset));
    if (TakeBit(d, Ctx::kDirtyLineWidth)) gs.LineWidth(gl, GFXDeviceGLES::ToFixed(c.LineWidth));
    // This state has its bit in the second mask, DirtyFlags2, unlike its neighbours, so it must
    // not be tested against d.
    if (TakeBit(c.DirtyFlags2, Ctx::kDirty2LineSmooth)) gs.Capability(gl, GL_LINE_SMOOTH, c.LineSmoothEnable);
    if (TakeBit(d, Ctx::kDirtyShadeModel)) {
        if (c.ShadeModel == Ctx::kShadeFlat) gs.ShadeModel(gl, GL_FLAT);
        if (c.ShadeModel == Ctx::kShadeSmooth) gs.ShadeModel(gl, GL_SMOOTH);
    }
    // The reserved states, FillMode, FogStart and FogEnd are never examined: their bits stay set.
}

// Runs after ApplyDirtyStates and before ApplyLights. Emissive, specular and shininess follow
// their dirty bits; the ambient and diffuse terms are passed on at each call whatever their bits
// say.
void ApplyColorAndMaterial(const GLESFunctions& gl, GLESStateCache& gs, Ctx& c) {
    uint32_t& d = c.DirtyFlags;
    // Lit without colour material, GL's colour reaches no pixel: it waits until a draw needs it, so lit
    // materials of different colours do not change it draw after draw.
    if (!c.LightingEnable || c.ColorMaterialEnable) {
        const uint8_t color[4] = {c.Color.GetR8(), c.Color.GetG8(), c.Color.GetB8(), c.Color.GetA8()};
        gs.Color(gl, color);
    }
    // The colour block above does not consult this bit but goes by the lighting state, so clearing
    // it while the colour waits loses nothing: the next call that needs the colour sends it.
    d &= ~Ctx::kDirtyColor;
    GLfixed v[4];
    if (TakeBit(d, Ctx::kDirtyMaterialEmissive)) {
        FixedColor(c.MaterialEmissive, kFixedZero, v);
        gs.Material(gl, GL_EMISSION, v);
    }
    // Shares v with the emissive and specular steps, so each FixedColor has to stay directly
    // before the Material call that uses it.
    FixedColor(c.MaterialAmbient, kFixedZero, v);
    gs.Material(gl, GL_AMBIENT, v);
    d &= ~Ctx::kDirtyMaterialAmbient;
    // The diffuse colour reaches GL through the lights; the material's own diffuse stays white.
    const GLfixed white[4] = {kFixedOne, kFixedOne, kFixedOne, kFixedOne};
    // White is the neutral factor in GL's product of light and material diffuse. Sending the real
    // diffuse here as well would apply it twice, since SendLight has already multiplied it into
    // the light.
    gs.Material(gl, GL_DIFFUSE, white);
    d &= ~Ctx::kDirtyMaterialDiffuse;
    if (TakeBit(d, Ctx::kDirtyMaterialSpecular)) {
        FixedColor(c.MaterialSpecular, kFixedZero, v);
        gs.Material(gl, GL_SPECULAR, v);
    }
    if (TakeBit(d, Ctx::kDirtyMaterialShininess)) {
        // The product is formed in 64 bits because it can pass the GLfixed range: 32767 gives
        // 2147418112, which fits, while 32768 gives 2147483648, one more than the largest GLfixed,
        // and is clamped.
        const uint64_t shininess = static_cast<uint64_t>(c.MaterialShininess) * 65536u;
        gs.Shininess(gl, shininess > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<GLfixed>(shininess));
    }
}

// Sets up one GL light completely, so nothing is left over from whatever light used this index in
// an earlier draw.
void SendLight(const GLESFunctions& gl, GLESStateCache& gs, uint32_t light, GFXColor color, GFXColor diffuse,
               const GLfixed position[4], GLfixed attenuation) {
    const GLfixed zero4[4] = {kFixedZero, kFixedZero, kFixedZero, kFixedZero};
    const GLfixed specular[4] = {kFixedOne, kFixedOne, kFixedOne, kFixedZero};
    // The light's colour times the material's diffuse, channel by channel. A light red of 255 is
    // 65536 and a material red of 128 is 32896; their product shifted down by 16 is 32896, about
    // 0.5.
    const GLfixed lightDiffuse[4] = {
        GFXDeviceGLES::FixedMul(GFXDeviceGLES::ColorToFixed(color.GetR8()), GFXDeviceGLES::ColorToFixed(diffuse.GetR8())),
        GFXDeviceGLES::FixedMul(GFXDeviceGLES::ColorToFixed(color.GetG8()), GFXDeviceGLES::ColorToFixed(diffuse.GetG8())),
        GFXDeviceGLES::FixedMul(GFXDeviceGLES::ColorToFixed(color.GetB8()), GFXDeviceGLES::ColorToFixed(diffuse.GetB8())),
        kFixedZero};
    gs.Capability(gl, GL_LIGHT0 + light, true);
    gs.LightColor(gl, light, GL_AMBIENT, zero4);
    gs.LightColor(gl, light, GL_DIFFUSE, lightDiffuse);
    gs.LightColor(gl, light, GL_SPECULAR, specular);
    gs.LightPosition(gl, light, position);
    // GL divides a positional light by constant + linear * d + quadratic * d * d. With 1 for the
    // constant and the same value a for the other two, a = 1 at distance 2 gives 1 / (1 + 2 + 4),
    // a seventh. An a of zero leaves the light at full strength at any distance.
    gs.LightAttenuation(gl, light, GL_CONSTANT_ATTENUATION, kFixedOne);
    gs.LightAttenuation(gl, light, GL_LINEAR_ATTENUATION, attenuation);
    gs.LightAttenuation(gl, light, GL_QUADRATIC_ATTENUATION, attenuation);
}

// Runs for each ApplyStates call with lighting on and tests no dirty bit: the light colours
// contain MaterialDiffuse, so they must be worked out again when the material changes even if no
// light did. With lighting off, GL ignores the lights and they are left as they are.
void ApplyLights(const GLESFunctions& gl, GLESStateCache& gs, Ctx& c) {
    if (!c.LightingEnable) return;
    // GL multiplies the scene ambient by the material's ambient. White lets MaterialAmbient
    // through unchanged, and SendLight gives the single lights no ambient so that it is not added
    // once per light.
    const GLfixed ambient[4] = {kFixedOne, kFixedOne, kFixedOne, kFixedZero};
    gs.LightModelAmbient(gl, ambient);
    // OpenGL ES has eight lights; the per-pass limits keep callers at six, and any beyond eight are dropped.
    uint32_t index = 0;
    for (uint32_t i = 0; i < c.DirectionalLights.GetCount() && index < 8; ++i, ++index) {
        const Ctx::DirectionalLight& light = c.DirectionalLights[i];
        // A fourth component of zero makes GL read the first three as a direction, so the light
        // has no place and no attenuation. The point lights below pass one there, which makes them
        // a position.
        const GLfixed position[4] = {GFXDeviceGLES::ToFixed(light.Direction.x), GFXDeviceGLES::ToFixed(light.Direction.y),
                                     GFXDeviceGLES::ToFixed(light.Direction.z), kFixedZero};
        SendLight(gl, gs, index, light.Color, c.MaterialDiffuse, position, kFixedZero);
    }
    // The index runs on from the directional lights, so these take the GL lights first and point
    // lights get what is left. Two directional and three point lights use 0 to 1 and 2 to 4.
    for (uint32_t j = 0; j < c.PointLights.GetCount() && index < 8; ++j, ++index) {
        const Ctx::PointLight& light = c.PointLights[j];
        const GLfixed position[4] = {GFXDeviceGLES::ToFixed(light.Position.x), GFXDeviceGLES::ToFixed(light.Position.y),
                                     GFXDeviceGLES::ToFixed(light.Position.z), kFixedOne};
        SendLight(gl, gs, index, light.Color, c.MaterialDiffuse, position, GFXDeviceGLES::ToFixed(light.Attenuation));
    }
    // Switches off the GL lights this draw does not use; otherwise those of an earlier draw with
    // more lights would still shine. With five lights in use, 5, 6 and 7 go off.
    if (index <= 7) {
        for (uint32_t l = index; l < 8; ++l) gs.Capability(gl, GL_LIGHT0 + l, false);
    }
}

// Sets how a unit combines its colour sources. An operation not listed changes neither mode nor
// scale, so the unit keeps what it had.
void ApplyCombinerMode(const GLESFunctions& gl, GLESStateCache& gs, uint32_t unit, uint32_t op) {
    GLenum mode = 0;
    GLfixed scale = kFixedOne;
    switch (op) {
    case Ctx::kCombineModulate: mode = GL_MODULATE; break;
    case Ctx::kCombineModulate2x: mode = GL_MODULATE; scale = kFixedTwo; break;
    case Ctx::kCombineAdd: mode = GL_ADD; break;
    case Ctx::kCombineInterpolate: mode = GL_INTERPOLATE; break;
    case Ctx::kCombineReplace: mode = GL_REPLACE; break;
    default: return;
    }
    // An enum is passed as a GLfixed with its plain value, as the fixed-point GL calls expect;
    // shifting it to 16.16 would make it another number. The scale on the next line is a true
    // 16.16 quantity.
    gs.TexEnv(gl, unit, GL_COMBINE_RGB, static_cast<GLfixed>(mode));
    // Sent for each listed operation, not just for the doubled one, so that a unit going from
    // Modulate2x back to Modulate returns to a scale of one and does not stay twice as bright.
    gs.TexEnv(gl, unit, GL_RGB_SCALE, scale);
}

void ApplyCombinerSources(const GLESFunctions& gl, GLESStateCache& gs, uint32_t unit, uint32_t& dirty,
                          const uint32_t bits[3], const uint32_t args[3], const GLenum names[3]) {
    // The three arrays run in parallel: entry k holds the dirty bit, the wanted source and the GL
    // name of argument k. The colour and alpha arguments share this loop by passing different
    // arrays.
    for (int k = 0; k < 3; ++k) {
        if (!TakeBit(dirty, bits[k])) continue;
        const GLenum source = CombineSource(args[k]);
        if (source) gs.TexEnv(gl, unit, names[k], static_cast<GLfixed>(source));
    }
}

// mipmaps: the bound texture holds its whole chain and the GL samples mipmaps; otherwise a mipmap filter
// falls back to its base filter (a texture short of levels would be incomplete and sample as none).
void ApplyFilters(const GLESFunctions& gl, GLESStateCache& gs, uint32_t unit, const Ctx::TextureStage& s, bool mipmaps) {
    GLenum base = 0;
    if (s.MagFilter == Ctx::kFilterMagPoint) base = GL_NEAREST;
    if (s.MagFilter == Ctx::kFilterMagLinear) base = GL_LINEAR;
    if (!base) return;  // neither filter is set for another value
    // For example, a point magnification filter with kFilterMinLinearMipLinear gives
    // GL_NEAREST_MIPMAP_LINEAR on a texture with a full chain and GL_NEAREST on one without. The
    // Point or Linear in the MinFilter name does not count for the base.
    gs.TexParameter(gl, unit, GL_TEXTURE_MAG_FILTER, static_cast<GLfixed>(base));
    // The minification filter takes its base from the magnification filter and its mip part from MinFilter.
    GLenum min = 0;
    switch (s.MinFilter) {
    case Ctx::kFilterMinPoint:
    case Ctx::kFilterMinLinear: min = base; break;
    case Ctx::kFilterMinPointMipPoint:
    case Ctx::kFilterMinLinearMipPoint:
        min = !mipmaps ? base : (base == GL_NEAREST ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_NEAREST);
        break;
    case Ctx::kFilterMinPointMipLinear:
    case Ctx::kFilterMinLinearMipLinear:
        min = !mipmaps ? base : (base == GL_NEAREST ? GL_NEAREST_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_LINEAR);
        break;
    default: break;
    }
    if (min) gs.TexParameter(gl, unit, GL_TEXTURE_MIN_FILTER, static_cast<GLfixed>(min));
}

// Turns a wrap mode into its GL value; mirroring becomes a plain repeat when the capability is
// absent. 0 tells ApplyStage to leave the texture's wrap setting alone.
GLenum Wrap(uint32_t wrap, uint8_t mirrored) {
    switch (wrap) {
    case Ctx::kWrapRepeat: return GL_REPEAT;
    case Ctx::kWrapMirror: return mirrored ? GL_MIRRORED_REPEAT_OES : GL_REPEAT;
    case Ctx::kWrapClamp:
    case Ctx::kWrapClampAlt: return GL_CLAMP_TO_EDGE;
    default: return 0;
    }
}

// Binds a stage's texture and brings the unit in line with the stage. The matrix and combiner
// settings belong to the unit and follow dirty bits, while wrap and filters belong to the texture
// object and are passed on at each call.
void ApplyStage(const GLESFunctions& gl, GLESStateCache& gs, Ctx::TextureStage& s, uint32_t i, const GFXDevice& device,
                GFXColor envColorState) {
    const GFXDevice::Caps& caps = device.GetCaps();
    gs.BindTexture(gl, i, s.Texture);
    // The unit is enabled or disabled before the early return below, so a stage that lost its
    // texture stops sampling even though its other settings are not looked at.
    gs.Texture2D(gl, i, s.Texture != 0);
    if (s.Texture == 0) return;  // the stage stays off and keeps its dirty bits
    if (TakeBit(s.DirtyFlags, Ctx::kStageDirtyTextureMatrix))
        gs.TextureMatrix(gl, i, s.TextureMatrixEnable ? s.TextureMatrix.m : nullptr);
    // The combiner modes, sources and scale set below take effect in GL_COMBINE mode; in another
    // mode the unit would ignore them.
    gs.TexEnv(gl, i, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    GLfixed envColor[4];
    FixedColor(envColorState, GFXDeviceGLES::ColorToFixed(envColorState.GetA8()), envColor);
    // The environment colour is what a kSourceConstant argument reads. It is one value in the
    // context, given to each textured stage alike, with its own alpha kept.
    gs.TexEnvColor(gl, i, envColor);
    if (TakeBit(s.DirtyFlags, Ctx::kStageDirtyColorOp)) ApplyCombinerMode(gl, gs, i, s.ColorOp);
    {
        const uint32_t bits[3] = {Ctx::kStageDirtyColorArg0, Ctx::kStageDirtyColorArg1, Ctx::kStageDirtyColorArg2};
        const uint32_t args[3] = {s.ColorArg0, s.ColorArg1, s.ColorArg2};
        const GLenum names[3] = {GL_SRC0_RGB, GL_SRC1_RGB, GL_SRC2_RGB};
        ApplyCombinerSources(gl, gs, i, s.DirtyFlags, bits, args, names);
    }
    if (TakeBit(s.DirtyFlags, Ctx::kStageDirtyAlphaOp)) {
        // Modulate and replace are the alpha operations handled here. For another value the unit
        // keeps its alpha mode, although the dirty bit has been taken.
        if (s.AlphaOp == Ctx::kCombineModulate) gs.TexEnv(gl, i, GL_COMBINE_ALPHA, GL_MODULATE);
        if (s.AlphaOp == Ctx::kCombineReplace) gs.TexEnv(gl, i, GL_COMBINE_ALPHA, GL_REPLACE);
    }
    {
        const uint32_t bits[3] = {Ctx::kStageDirtyAlphaArg0, Ctx::kStageDirtyAlphaArg1, Ctx::kStageDirtyAlphaArg2};
        const uint32_t args[3] = {s.AlphaArg0, s.AlphaArg1, s.AlphaArg2};
        const GLenum names[3] = {GL_SRC0_ALPHA, GL_SRC1_ALPHA, GL_SRC2_ALPHA};
        ApplyCombinerSources(gl, gs, i, s.DirtyFlags, bits, args, names);
    }
    // No dirty bit guards these: wrap and filter are stored in the texture, so one just bound may
    // carry the values of its creation or of another stage that used it. Skipping the calls would
    // let those show through.
    const GLenum wrapS = Wrap(s.WrapU, caps.MirroredRepeatSupport);
    if (wrapS) gs.TexParameter(gl, i, GL_TEXTURE_WRAP_S, static_cast<GLfixed>(wrapS));
    const GLenum wrapT = Wrap(s.WrapV, caps.MirroredRepeatSupport);
    if (wrapT) gs.TexParameter(gl, i, GL_TEXTURE_WRAP_T, static_cast<GLfixed>(wrapT));
    uint32_t mipmapped = 0;
    // Mipmap filters are allowed for textures listed by NoteLevels. The search needs an output for
    // the position found, but here it matters just whether there was one.
    ApplyFilters(gl, gs, i, s, caps.MipmapSupport && device.MipmappedTextures.SearchIndex(s.Texture, mipmapped));
}

// The stream that feeds the texture coordinates of stage i.
uint32_t TexCoordStream(const Ctx::VertexArray& streams, uint32_t stage) {
    // With a light map and a second coordinate set, stage 0 reads the light map, stage 1 the first
    // set and stage 2 the second. Without a light map, stage 0 reads the first set and stage 1 the
    // second. A stage with no set of its own falls back to the first.
    const bool lightMap = streams.IsPresent(Ctx::StreamTexCoordLightMap);
    const bool second = streams.IsPresent(Ctx::StreamTexCoord1);
    if (stage == 0 && lightMap) return Ctx::StreamTexCoordLightMap;
    if (lightMap && stage == 2 && second) return Ctx::StreamTexCoord1;
    if (!lightMap && stage == 1 && second) return Ctx::StreamTexCoord1;
    return Ctx::StreamTexCoord0;
}

// Points a client array at its stream: the stream's buffer object (the pointer is the byte offset), or
// client memory.
void PointArray(const GLESFunctions& gl, GLESStateCache& gs, const Ctx::VertexArray& streams, uint32_t stream,
                uint32_t array, uint32_t unit, int32_t size, GLenum type) {
    const GLsizei stride = static_cast<GLsizei>(streams.Stride[stream]);
    // The buffer name goes along with the pointer because GL ties an array to the buffer bound at
    // the moment the pointer is set. Name 0 makes GL read the address as client memory, so the two
    // branches must not mix their pointer kinds.
    if (streams.Name[stream]) {
        gs.ArrayPointer(gl, array, unit, size, type, stride, streams.Name[stream],
                        reinterpret_cast<const void*>(static_cast<uintptr_t>(streams.Offset[stream])));
    } else {
        gs.ArrayPointer(gl, array, unit, size, type, stride, 0,
                        static_cast<const uint8_t*>(streams.Pointer[stream]) + streams.Offset[stream]);
    }
    gs.ClientArray(gl, array, unit, true);
}

// Stages with a texture, from 0, below the texture-unit count (at most 8).
uint32_t TexturedStageCount(const Ctx& c) {
    const uint32_t units = c.Device ? DeviceUnits(*c.Device) : 0;
    // Counting ends at the first stage without a texture, so textures on stages 0, 1 and 3 give 2.
    // Without a device the limit is zero and so is the result.
    uint32_t i = 0;
    while (i < units && c.Stages[i].Texture != 0) ++i;
    return i;
}

// A power of two has a single bit set, which v - 1 turns into zeros below it: 64 & 63 is 0, while
// 96 & 95 is 64. Zero would pass the bit test and is ruled out separately.
bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Bytes of one level of a texture format; 0 for a format the driver does not create.
uint32_t LevelBytes(uint32_t format, uint32_t w, uint32_t h, GLenum& internalFormat, bool& compressed) {
    // Multiplied in 64 bits, since the product of two 32-bit sizes can exceed 32 bits. The
    // compressed flag is set for formats 18 to 21 and decides which upload call CreateTexture
    // makes.
    const uint64_t pixels = static_cast<uint64_t>(w) * h;
    compressed = format >= 18 && format <= 21;
    switch (format) {
    case 1: internalFormat = GL_RGB; return static_cast<uint32_t>(pixels * 3);
    case 3: internalFormat = GL_RGBA; return static_cast<uint32_t>(pixels * 4);
    // A quarter of a byte per pixel, but not less than 32 bytes: 16 x 8 is 128 pixels and gives
    // 32, and the small levels at the end of a chain take 32 as well. The formats with half a byte
    // per pixel reach the same floor at 8 x 8.
    case 18: internalFormat = GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG; return pixels <= 131 ? 32 : static_cast<uint32_t>(pixels / 4);
    case 19: internalFormat = GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG; return pixels <= 65 ? 32 : static_cast<uint32_t>(pixels / 2);
    case 20: internalFormat = GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG; return pixels <= 131 ? 32 : static_cast<uint32_t>(pixels / 4);
    case 21: internalFormat = GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG; return pixels <= 65 ? 32 : static_cast<uint32_t>(pixels / 2);
    default: return 0;
    }
}

// A name that is not listed is ignored, so removing one twice does no harm.
void RemoveName(Array<uint32_t>& names, uint32_t name) {
    uint32_t index = 0;
    if (names.Search(name, index)) names.RemoveAt(index);
}

// A new texture name, listed by the device and bound to unit 0 for its uploads; 0 when none was made.
GLuint GenerateBoundTexture(GFXDevice& device, const GLESFunctions& gl) {
    // Set to 0 beforehand so that a GenTextures call that yields nothing is noticed. In that case
    // nothing has been listed or bound and there is nothing to undo.
    GLuint created = 0;
    gl.GenTextures(1, &created);
    if (created == 0) return 0;
    device.TextureNames.AddIfNotPresent(created);
    GLESStateCache& gs = GLESStateCache::Instance();
    // The cache learns of the name before the bind, which goes through it. The texture stays bound
    // to unit 0 afterwards; the uploads and SetNewTextureParameters count on that.
    gs.TextureCreated(created);
    gs.BindTexture(gl, 0, created);
    // A level 2 pixels wide in R,G,B has rows of 6 bytes; with GL's default alignment of 4 the
    // driver would step 8 bytes per row and read past the data.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);  // pixel rows are tightly packed
    return created;
}

// Notes a texture that holds every level of its chain, down to 1 x 1.
void NoteLevels(GFXDevice& device, GLuint name, uint32_t width, uint32_t height, uint32_t levels) {
    // An 8 x 4 texture needs four levels: 8 x 4, 4 x 2, 2 x 1 and 1 x 1. With fewer it is not
    // listed, and ApplyFilters then keeps it on a filter without mipmaps. One-level textures are
    // not listed either.
    const uint32_t full = TextureFormats::FullChainLength(width, height);
    if (levels > 1 && levels >= full) device.MipmappedTextures.Add(name, static_cast<uint8_t>(full));
}

// The sampling state every new texture starts with.
void SetNewTextureParameters(const GLESFunctions& gl, uint32_t levels) {
    GLESStateCache& gs = GLESStateCache::Instance();
    // GL gives a new texture a mipmap filter by default, under which one with a single level is
    // incomplete and samples as none; hence plain linear for one level. These calls act on unit 0,
    // so the new texture must still be bound there.
    gs.TexParameter(gl, 0, GL_TEXTURE_MIN_FILTER, levels == 1 ? GL_LINEAR : GL_NEAREST_MIPMAP_LINEAR);
    gs.TexParameter(gl, 0, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gs.TexParameter(gl, 0, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gs.TexParameter(gl, 0, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

}  // namespace

int32_t GFXDeviceGLES::ToFixed(float f) { return fixed32(f).value; }

// The factor maps 255 to 65536, exactly 1.0 in 16.16, where a shift by 8 would stop at 65280. The
// fraction is cut off: 128 gives 32896.
int32_t GFXDeviceGLES::ColorToFixed(uint8_t c) { return static_cast<int32_t>(static_cast<float>(c) * 257.00394f); }

// Multiplies two 16.16 values with saturation. It works on magnitudes, so results are cut towards
// zero for both signs, where shifting a negative product right would round it down. For example,
// 0x8000 times 0x18000, 0.5 times 1.5, gives 0xC000, 0.75.
int32_t GFXDeviceGLES::FixedMul(int32_t a, int32_t b) {
    // Widened to 64 bits before negating, because the lowest 32-bit value has no positive
    // counterpart in 32 bits.
    const uint64_t ma = a < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(a)) : static_cast<uint64_t>(a);
    const uint64_t mb = b < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(b)) : static_cast<uint64_t>(b);
    uint64_t magnitude = (ma * mb) >> 16;
    const bool negative = (a < 0) != (b < 0);
    // The negative range reaches one further than the positive one, so a magnitude of exactly
    // 0x80000000 is still valid here while the line below clamps it.
    if (negative) return magnitude > 0x80000000u ? (-2147483647 - 1) : static_cast<int32_t>(-static_cast<int64_t>(magnitude));
    return magnitude > 0x7FFFFFFFu ? 2147483647 : static_cast<int32_t>(magnitude);
}

// Gives 1 when the calling thread has a current EGL context for OpenGL ES 1, and 0 for no context,
// a failed query or another version.
uint32_t GFXDeviceGLES::QueryCurrentContextAPI() {
    EGLContext context = eglGetCurrentContext();
    if (context == EGL_NO_CONTEXT) return 0;
    EGLint version = 0;
    if (!eglQueryContext(eglGetCurrentDisplay(), context, EGL_CONTEXT_CLIENT_VERSION, &version)) return 0;
    return version == 1 ? 1 : 0;
}

// Switches the context that drawing uses; null detaches without a successor. Asking for the one
// already current does nothing, so its state is not reset.
uint8_t GFXDeviceGLES::MakeCurrent(GFXDeviceContext* context) {
    if (context == GFXDeviceContext::Current) return 1;
    if (GFXDeviceContext* old = GFXDeviceContext::Current) {
        // The outgoing context is reset and applied while it is still current, so GL is left with
        // its reset state, and the flush submits its pending commands before another context takes
        // over.
        old->Reset();
        ApplyStates(*old);
        GLESFunctions::Get().Flush();
    }
    GFXDeviceContext::Current = context;
    if (context) {
        context->Reset();
        ApplyStates(*context);
    }
    return 1;
}

void GFXDeviceGLES::Clear(GFXDeviceContext&, uint8_t color, uint8_t depth, uint8_t stencil, GFXColor clearColor) {
    const GLESFunctions& gl = GLESFunctions::Get();
    GLESStateCache& gs = GLESStateCache::Instance();
    // glClear obeys the write masks, so a buffer that is to be cleared must be writable first; a
    // depth mask left off by the last draw would keep the old depth.
    gs.ColorMask(gl, color != 0);
    gs.DepthMask(gl, depth != 0);
    const GLfixed clear[4] = {ColorToFixed(clearColor.GetR8()), ColorToFixed(clearColor.GetG8()),
                              ColorToFixed(clearColor.GetB8()), ColorToFixed(clearColor.GetA8())};
    gs.ClearColor(gl, clear);
    GLbitfield mask = 0;
    if (color) mask |= GL_COLOR_BUFFER_BIT;
    if (depth) mask |= GL_DEPTH_BUFFER_BIT;
    if (stencil) mask |= GL_STENCIL_BUFFER_BIT;
    gl.Clear(mask);
}

void GFXDeviceGLES::Flush() { GLESFunctions::Get().Flush(); }

// For use when GL may have changed without the cache seeing it, such as on another GL context;
// without it the cache would go on trusting values that no longer hold.
void GFXDeviceGLES::InvalidateStateCache() { GLESStateCache::Instance().Invalidate(); }

// Brings GL in line with a context before a draw. A context without a device is left untouched,
// dirty bits included, because the stage limits come from the device.
void GFXDeviceGLES::ApplyStates(GFXDeviceContext& c) {
    if (!c.Device) return;
    const GLESFunctions& gl = GLESFunctions::Get();
    GLESStateCache& gs = GLESStateCache::Instance();
    gs.Viewport(gl, c.Viewport);
    gs.Projection(gl, c.ProjectionMatrix.m);
    gs.ModelView(gl, c.ViewMatrix.m, c.WorldMatrix.m);

    // The dirty states go first, then material and lights. ApplyLights mixes the material's
    // diffuse into the light colours, while ApplyColorAndMaterial sends white in its place, so the
    // two have to run as a pair.
    ApplyDirtyStates(gl, gs, c);
    ApplyColorAndMaterial(gl, gs, c);
    ApplyLights(gl, gs, c);

    // The dirty bit asks for a pass over each unit of the device, so stages that lost their
    // texture are switched off too. Otherwise the count already in the context is used, capped at
    // the array size.
    if (TakeBit(c.DirtyFlags, Ctx::kDirtyStageCount)) c.StageCount = DeviceUnits(*c.Device);
    const uint32_t stages = c.StageCount < Ctx::kMaxStages ? c.StageCount : Ctx::kMaxStages;
    for (uint32_t i = 0; i < stages; ++i) ApplyStage(gl, gs, c.Stages[i], i, *c.Device, c.TextureEnvColor);
    // The count is used up by this pass. The next call visits no stage unless the dirty bit or the
    // count is set again before it.
    c.StageCount = 0;
}

// Points the client arrays at the context's streams for one draw. Positions and normals are read
// as three floats, texture coordinates as two and colours as four bytes.
void GFXDeviceGLES::SetupVertexArrays(GFXDeviceContext& c) {
    const GLESFunctions& gl = GLESFunctions::Get();
    GLESStateCache& gs = GLESStateCache::Instance();
    const Ctx::VertexArray& s = c.Streams;
    // Arrays stay as the last draw left them: whatever this draw does not feed is switched off here.
    if (s.IsPresent(Ctx::StreamPosition)) PointArray(gl, gs, s, Ctx::StreamPosition, GL_VERTEX_ARRAY, 0, 3, GL_FLOAT);
    else gs.ClientArray(gl, GL_VERTEX_ARRAY, 0, false);
    if (s.IsPresent(Ctx::StreamNormal)) PointArray(gl, gs, s, Ctx::StreamNormal, GL_NORMAL_ARRAY, 0, 3, GL_FLOAT);
    else gs.ClientArray(gl, GL_NORMAL_ARRAY, 0, false);
    const uint32_t units = c.Device ? DeviceUnits(*c.Device) : 0;
    const uint32_t stages = TexturedStageCount(c);
    // Runs over the device's units and not just the textured stages, so that coordinate arrays
    // left on by a draw with more textures are switched off. With two textured stages on four
    // units, 0 and 1 may be fed while 2 and 3 go off.
    for (uint32_t i = 0; i < units; ++i) {
        const uint32_t stream = TexCoordStream(s, i);
        if (i < stages && s.IsPresent(stream)) PointArray(gl, gs, s, stream, GL_TEXTURE_COORD_ARRAY, i, 2, GL_FLOAT);
        else gs.ClientArray(gl, GL_TEXTURE_COORD_ARRAY, i, false);
    }
    if (s.IsPresent(Ctx::StreamColor)) PointArray(gl, gs, s, Ctx::StreamColor, GL_COLOR_ARRAY, 0, 4, GL_UNSIGNED_BYTE);
    else gs.ClientArray(gl, GL_COLOR_ARRAY, 0, false);
}

void GFXDeviceGLES::ReleaseVertexArrays(GFXDeviceContext&) {
    // The arrays stay enabled and pointed for the next draw, which switches off what it does not feed.
}

// Draws with indices held in a buffer object. The primitive and index type are GL enums already,
// and offset counts bytes from the start of the buffer, not indices.
void GFXDeviceGLES::DrawIndexedBuffer(GFXDeviceContext& c, uint32_t primitive, uint32_t offset, uint32_t count,
                                      uint32_t indexType, uint32_t bufferName) {
    const GLESFunctions& gl = GLESFunctions::Get();
    GLESStateCache& gs = GLESStateCache::Instance();
    SetupVertexArrays(c);
    c.BeginDraw();
    // While an element buffer is bound, DrawElements reads its pointer argument as a byte offset
    // into that buffer, which is why the offset is cast to a pointer below.
    gs.BindBuffer(gl, GL_ELEMENT_ARRAY_BUFFER, bufferName);
    gl.DrawElements(primitive, static_cast<GLsizei>(count), indexType,
                    reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)));
    gs.DrawIssued();
    c.EndDraw();
    ReleaseVertexArrays(c);
}

void GFXDeviceGLES::DrawIndexedClient(GFXDeviceContext& c, uint32_t primitive, uint32_t offset, uint32_t count,
                                      uint32_t indexType, const void* indices) {
    const GLESFunctions& gl = GLESFunctions::Get();
    GLESStateCache& gs = GLESStateCache::Instance();
    SetupVertexArrays(c);
    c.BeginDraw();
    // Indices in client memory are read only while no element buffer is bound.
    gs.BindBuffer(gl, GL_ELEMENT_ARRAY_BUFFER, 0);
    // The offset is in bytes, hence the cast to a byte pointer before adding. The indices have to
    // stay valid until the call returns.
    gl.DrawElements(primitive, static_cast<GLsizei>(count), indexType, static_cast<const uint8_t*>(indices) + offset);
    gs.DrawIssued();
    c.EndDraw();
    ReleaseVertexArrays(c);
}

void GFXDeviceGLES::DrawArrays(GFXDeviceContext& c, uint32_t primitive, uint32_t first, uint32_t count) {
    SetupVertexArrays(c);
    c.BeginDraw();
    GLESFunctions::Get().DrawArrays(primitive, static_cast<GLint>(first), static_cast<GLsizei>(count));
    GLESStateCache::Instance().DrawIssued();
    c.EndDraw();
    ReleaseVertexArrays(c);
}

// Makes a buffer object of the given size without contents; the Update methods fill it. On false
// the name is 0, which DrawBoundBuffers reads as a sign to use client memory for indices.
bool GFXDeviceGLES::CreateBuffer(GFXDevice& device, bool indices, uint32_t& name, uint32_t bytes, uint8_t usage) {
    name = 0;
    // Buffers with another usage stay in client memory.
    if (!device.Initialized || !device.GetCaps().BufferObjectSupport || usage != 0) return false;
    const GLESFunctions& gl = GLESFunctions::Get();
    GLuint created = 0;
    gl.GenBuffers(1, &created);
    if (created == 0) return false;
    const GLenum target = indices ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
    GLESStateCache& gs = GLESStateCache::Instance();
    gs.BindBuffer(gl, target, created);
    gl.BufferData(target, static_cast<GLsizeiptr>(bytes), nullptr, GL_STATIC_DRAW);
    // Nothing stays bound after the call, since a bound buffer would turn later client-memory
    // pointers and indices into offsets.
    gs.BindBuffer(gl, target, 0);
    name = created;
    (indices ? device.IndexBufferNames : device.VertexBufferNames).AddIfNotPresent(name);
    return true;
}

// Writes a byte range into an existing buffer. The range must lie within the size given at
// creation, because BufferSubData cannot enlarge the storage.
bool GFXDeviceGLES::UpdateVertexBuffer(GFXDevice&, uint32_t name, uint32_t offset, uint32_t bytes, const void* data,
                                       uint8_t discard) {
    if (name == 0 || data == nullptr) return false;
    const GLESFunctions& gl = GLESFunctions::Get();
    GLESStateCache& gs = GLESStateCache::Instance();
    gs.BindBuffer(gl, GL_ARRAY_BUFFER, name);
    // Respecifying the storage with no data lets the driver hand out fresh memory instead of
    // waiting for draws that still read the old. Size and usage are read back from GL because just
    // the name is known here. Bytes outside the range written next are undefined afterwards, so a
    // discarding caller must rewrite whatever it still needs.
    if (discard == 1) {
        GLint size = 0, usage = GL_STATIC_DRAW;
        gl.GetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        gl.GetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
        gl.BufferData(GL_ARRAY_BUFFER, size, nullptr, static_cast<GLenum>(usage));
    }
    gl.BufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes), data);
    gs.BindBuffer(gl, GL_ARRAY_BUFFER, 0);
    return true;
}

// Works like the vertex version without the discard step, so bytes outside the range keep their
// contents.
bool GFXDeviceGLES::UpdateIndexBuffer(GFXDevice&, uint32_t name, uint32_t offset, uint32_t bytes, const void* data) {
    if (name == 0 || data == nullptr) return false;
    const GLESFunctions& gl = GLESFunctions::Get();
    GLESStateCache& gs = GLESStateCache::Instance();
    gs.BindBuffer(gl, GL_ELEMENT_ARRAY_BUFFER, name);
    gl.BufferSubData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes), data);
    gs.BindBuffer(gl, GL_ELEMENT_ARRAY_BUFFER, 0);
    return true;
}

void GFXDeviceGLES::DestroyBuffer(GFXDevice& device, bool indices, uint32_t name) {
    if (name == 0) return;
    const GLuint buffer = name;
    GLESFunctions::Get().DeleteBuffers(1, &buffer);
    // GL drops a deleted buffer from its bindings and may give the same name to a later buffer.
    // The cache must forget it, or it could take the new buffer for one already bound.
    GLESStateCache::Instance().BufferDeleted(name);
    RemoveName(indices ? device.IndexBufferNames : device.VertexBufferNames, name);
}

// ---- PVRTC without the extension ----
// The levels are decoded on the processor and uploaded as R,G,B,A; the formats without alpha come out
// opaque. The data holds every level in its stored size (ImageUtils::GetPVRTCLevelBytes).
bool GFXDeviceGLES::CreateDecodedPVRTCTexture(GFXDevice& device, uint32_t& name, uint32_t format, uint32_t width,
                                              uint32_t height, uint32_t levels, const void* pixels,
                                              uint32_t sourceFormat) {
    name = 0;
    // The data is not converted between formats, so the stored format has to be the wanted one.
    // This is checked before anything is allocated.
    if (format != sourceFormat) return false;
    const bool twoBits = format == 18 || format == 20;
    const bool opaque = format == 18 || format == 19;
    // Four bytes per pixel of the top level, in 64 bits: 32768 x 32768 would need 4294967296
    // bytes, one more than 32 bits can hold. The test against kMaxBlockSize comes before the cast
    // to 32 bits for that reason.
    const uint64_t topBytes = static_cast<uint64_t>(width) * height * 4;
    uint8_t* decoded = nullptr;
    if (pixels) {
        if (topBytes > Memory::kMaxBlockSize) return false;
        // Sized for the top level, which is the largest, so each smaller level fits in it too.
        // Without pixels nothing is decoded and no scratch image is needed.
        decoded = static_cast<uint8_t*>(Memory::TryAllocBlock(static_cast<uint32_t>(topBytes), MemoryTag::Textures, __FILE__, __LINE__));
        if (!decoded) return false;
    }
    // Every level is decoded into the same scratch image, uploaded, then the next one follows.
    const GLESFunctions& gl = GLESFunctions::Get();
    const GLuint created = GenerateBoundTexture(device, gl);
    if (created == 0) {
        if (decoded) Memory::FreeBlock(decoded, static_cast<uint32_t>(topBytes));
        return false;
    }
    const uint8_t* source = static_cast<const uint8_t*>(pixels);
    bool ok = true;
    for (uint32_t level = 0; level < levels && ok; ++level) {
        // Halves the size per level but stops at 1: 8 x 2 goes to 4 x 1, 2 x 1 and 1 x 1. The test
        // on level comes first because shifting a 32-bit value by 32 or more is undefined in C++.
        const uint32_t w = (level < 32 && (width >> level)) ? width >> level : 1;
        const uint32_t h = (level < 32 && (height >> level)) ? height >> level : 1;
        if (source) {
            ok = ImageUtils::DecompressPVRTC(w, h, source, twoBits, decoded);
            if (opaque) {
                // Alpha is the fourth byte of each pixel, so the loop touches bytes 3, 7, 11 and
                // so on and sets them to fully opaque.
                for (uint64_t i = 3; i < static_cast<uint64_t>(w) * h * 4; i += 4) decoded[i] = 255;
            }
            // Moves on by the compressed size of the level, not the decoded one, because the
            // stored levels follow one another in the source.
            source += ImageUtils::GetPVRTCLevelBytes(w, h, twoBits);
        }
        // With no pixels the null pointer makes GL reserve the level without contents. A level
        // that failed to decode still passes through here, but the loop then ends and the texture
        // is destroyed below.
        gl.TexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), GL_RGBA, static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                      0, GL_RGBA, GL_UNSIGNED_BYTE, source ? decoded : nullptr);
    }
    if (decoded) Memory::FreeBlock(decoded, static_cast<uint32_t>(topBytes));
    if (!ok) {
        DestroyTexture(device, created);
        return false;
    }
    SetNewTextureParameters(gl, levels);
    NoteLevels(device, created, width, height, levels);
    name = created;
    return true;
}

// Creates a texture with its levels, or storage alone when pixels is null. Both sides must be
// powers of two within the driver's limit, and name stays 0 unless the whole chain was uploaded.
bool GFXDeviceGLES::CreateTexture(GFXDevice& device, uint32_t& name, uint32_t format, uint32_t width, uint32_t height,
                                  uint32_t levels, const void* pixels, uint32_t sourceFormat) {
    name = 0;
    const GFXDevice::Caps& caps = device.GetCaps();
    if (width == 0 || height == 0 || levels == 0) return false;
    if (levels > 1 && !caps.MipmapSupport) return false;
    if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height)) return false;
    if (width > caps.MaxTextureSize || height > caps.MaxTextureSize) return false;
    // Without the PVRTC extension the driver does not take these formats, so they go to the
    // decoding path, with the size checks above already done.
    if (format >= 18 && format <= 21 && !device.PVRTCExtension) {
        return CreateDecodedPVRTCTexture(device, name, format, width, height, levels, pixels, sourceFormat);
    }
    const GLESFunctions& gl = GLESFunctions::Get();
    const GLuint created = GenerateBoundTexture(device, gl);
    if (created == 0) return false;
    const uint8_t* source = static_cast<const uint8_t*>(pixels);
    // Offset of the current level in the source, where the levels lie one after another from the
    // largest down. For R,G,B,A at 4 x 4 with three levels they start at 0, 64 and 80, and 84
    // bytes are read.
    uint64_t consumed = 0;
    for (uint32_t level = 0; level < levels; ++level) {
        const uint32_t w = (level < 32 && (width >> level)) ? width >> level : 1;
        const uint32_t h = (level < 32 && (height >> level)) ? height >> level : 1;
        GLenum internalFormat = 0;
        bool compressed = false;
        const uint32_t bytes = LevelBytes(format, w, h, internalFormat, compressed);
        // An unknown format or one that differs from the source is found after the name was made,
        // so the texture has to be destroyed, which also takes it off the device's list.
        if (bytes == 0 || format != sourceFormat) {
            DestroyTexture(device, created);
            return false;
        }
        const void* levelPixels = source ? source + consumed : nullptr;
        if (compressed) {
            gl.CompressedTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), internalFormat, static_cast<GLsizei>(w),
                                    static_cast<GLsizei>(h), 0, static_cast<GLsizei>(bytes), levelPixels);
        } else {
            // OpenGL ES 1.x does not convert on upload, so the internal format and the format of
            // the data must be the same value.
            gl.TexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), static_cast<GLint>(internalFormat),
                          static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, internalFormat, GL_UNSIGNED_BYTE,
                          levelPixels);
        }
        consumed += bytes;
    }
    SetNewTextureParameters(gl, levels);
    NoteLevels(device, created, width, height, levels);
    name = created;
    return true;
}

// Replaces a rectangle of one level. Name 0 counts as success with nothing to do. Formats 1 and 3
// are accepted and should match the one the texture was created with, as GL does not convert;
// others return false.
bool GFXDeviceGLES::UpdateTexture(GFXDevice& device, uint32_t name, int32_t level, uint32_t x, uint32_t y,
                                  uint32_t width, uint32_t height, const void* pixels, uint32_t format) {
    if (name == 0) return true;
    const GLESFunctions& gl = GLESFunctions::Get();
    (void)device;
    GLESStateCache::Instance().BindTexture(gl, 0, name);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);  // pixel rows are tightly packed
    // Level -1 stands for the top level.
    const GLint l = level == -1 ? 0 : level;
    GLenum glFormat = 0;
    if (format == 1) glFormat = GL_RGB;
    if (format == 3) glFormat = GL_RGBA;
    if (!glFormat) return false;
    gl.TexSubImage2D(GL_TEXTURE_2D, l, static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(width),
                     static_cast<GLsizei>(height), glFormat, GL_UNSIGNED_BYTE, pixels);
    return true;
}

void GFXDeviceGLES::DestroyTexture(GFXDevice& device, uint32_t name) {
    if (name == 0) return;
    const GLuint texture = name;
    GLESFunctions::Get().DeleteTextures(1, &texture);
    GLESStateCache::Instance().TextureDeleted(name);
    RemoveName(device.TextureNames, name);
    // GL may reuse the name for a texture with fewer levels. If the old entry stayed, ApplyFilters
    // would give that one a mipmap filter and it would sample as none.
    device.MipmappedTextures.Remove(name);
}

// Draws the device's bound buffers with its primitive type through the current context. The states
// are applied first, even when no vertex buffer is bound and nothing is drawn.
void GFXDeviceGLES::DrawBoundBuffers(GFXDevice& device) {
    GFXDeviceContext* c = GFXDeviceContext::Current;
    if (!c) return;
    ApplyStates(*c);
    GFXVertexBuffer* vertices = device.VertexBuffer;
    if (!vertices) return;
    GLenum primitive = 0;
    switch (device.PrimitiveType) {
    case GFXDevice::kPrimitiveTriangles: primitive = GL_TRIANGLES; break;
    case GFXDevice::kPrimitiveTriangleStrip: primitive = GL_TRIANGLE_STRIP; break;
    case GFXDevice::kPrimitiveTriangleFan: primitive = GL_TRIANGLE_FAN; break;
    case GFXDevice::kPrimitiveLines: primitive = GL_LINES; break;
    case GFXDevice::kPrimitiveLineStrip: primitive = GL_LINE_STRIP; break;
    default: Log::Error(kCategoryRendering, "Unknown Primitive Type"); return;
    }
    if (GFXIndexBuffer* indices = device.IndexBuffer) {
        // 4-byte indices (an ocean of 512 or more cells a side) need the driver's 32-bit element extension.
        GLenum indexType = 0;
        if (indices->IndexSize == 2) indexType = GL_UNSIGNED_SHORT;
        if (indices->IndexSize == 4 && device.ElementIndexUintExtension) indexType = GL_UNSIGNED_INT;
        if (!indexType) {
            Log::Error(kCategoryRendering, "Bad Index Size");
            return;
        }
        // A batch may lower DrawCount to draw a prefix; it never reaches past the indices held.
        const uint32_t count = indices->DrawCount < indices->IndexCount ? indices->DrawCount : indices->IndexCount;
        // A buffer object takes precedence over the client copy. If the index buffer has neither,
        // nothing is drawn, and the code does not fall back to a draw without indices.
        if (indices->DeviceBuffer) {
            c->DrawIndexedBuffer(primitive, 0, count, indexType, indices->DeviceBuffer);
        } else if (indices->Data) {
            c->DrawIndexedClient(primitive, 0, count, indexType, indices->Data);
        }
        return;
    }
    uint32_t first = 0, count = vertices->DrawnVertexCount;
    const GFXDevice::HelperVertexBuffer* range = nullptr;
    // Helper drawing shows part of the shared vertices: entry 0 for 2D and post effects, entries 2
    // to 5 for the four HelperDrawing flags. The first flag set wins, and with none the whole
    // DrawnVertexCount is drawn.
    if (device.Helper2DDrawing || device.PostEffectDrawing) {
        range = &device.HelperVertexBuffers[0];
    } else {
        for (uint32_t k = 0; k < 4 && !range; ++k) {
            if (device.HelperDrawing[k]) range = &device.HelperVertexBuffers[2 + k];
        }
    }
    if (range) {
        first = range->FirstVertex;
        // EndVertex is exclusive: 4 to 8 gives four vertices. An end at or before the start gives
        // 0, where the unsigned subtraction would wrap to a huge count.
        count = range->EndVertex > range->FirstVertex ? range->EndVertex - range->FirstVertex : 0;
    }
    c->DrawArrays(primitive, first, count);
}

uint8_t GFXDeviceGLES::SetupCaps(GFXDevice& device) {
    const GLESFunctions& gl = GLESFunctions::Get();
    device.DefaultRenderTarget = device.RenderTarget;
    // The default target is a second pointer to the same object and takes its own reference, which
    // Shutdown gives back separately from the one behind RenderTarget.
    if (device.DefaultRenderTarget) device.DefaultRenderTarget->AddRef();

    GFXDevice::Caps& caps = device.DeviceCaps;
    // Capabilities not assigned below read as zero, so a field added to the structure counts as
    // unsupported until it is set here.
    std::memset(&caps, 0, sizeof(caps));
    caps.Words0[0] = 10;
    caps.Words0[1] = 11;
    caps.MaxTextureSizeNPOT = 0;
    caps.Words1[0] = 16;
    caps.Words1[1] = 16;
    caps.PreferredRGBFormat = 1;
    caps.PreferredRGBAFormat = 3;
    caps.MultiTextureSupport = 1;
    caps.BufferObjectSupport = 1;
    caps.DXTSupport = 0;
    // Set without regard to the driver's extension, because CreateTexture decodes PVRTC itself
    // when PVRTCExtension is 0.
    caps.PVRTCSupport = 1;
    caps.Reserved5 = 1;
    caps.Reserved6 = 0;
    caps.MirroredRepeatSupport = 1;
    caps.MipmapSupport = 1;
    caps.CombinerSupport = 1;
    caps.CombinerScaleSupport = 1;
    caps.HardwareRenderingSupport = 1;
    caps.InstanceBufferSupport = 1;
    caps.NoTranslucentDepthPrepass = 1;
    caps.AlphaTestSupport = 1;

    // GetString can return null, for instance without a current context. An empty string keeps the
    // %s messages valid and lets the extension loop end at once.
    auto text = [&gl](GLenum what) {
        const GLubyte* s = gl.GetString(what);
        return s ? reinterpret_cast<const char*>(s) : "";
    };
    Log::Message(kCategoryNone, kDashLine);
    Log::MessageF(kCategoryNone, "GPU Vendor : %s", text(GL_VENDOR));
    Log::MessageF(kCategoryNone, "GPU Device : %s", text(GL_RENDERER));
    Log::MessageF(kCategoryNone, "GPU Driver : %s", text(GL_VERSION));

    // Reset before each query because a failed one leaves the variable untouched, and the previous
    // answer would be stored as this one. Values of zero or less are stored as 0.
    GLint value = 0;
    gl.GetIntegerv(GL_MAX_TEXTURE_UNITS, &value);
    caps.MaxTextureUnits = value > 0 ? static_cast<uint32_t>(value) : 0;
    value = 0;
    gl.GetIntegerv(GL_MAX_LIGHTS, &value);
    caps.MaxLights = value > 0 ? static_cast<uint32_t>(value) : 0;
    value = 0;
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
    caps.MaxTextureSize = value > 0 ? static_cast<uint32_t>(value) : 0;
    // GL_POINT_SIZE_MAX is a float state; read as an integer it is rounded.
    value = 0;
    gl.GetIntegerv(GL_POINT_SIZE_MAX, &value);
    caps.MaxPointSize = value > 0 ? static_cast<uint32_t>(value) : 0;
    GLfloat range[2] = {0.0f, 0.0f};
    gl.GetFloatv(GL_SMOOTH_LINE_WIDTH_RANGE, range);
    caps.MinLineWidth = range[0];
    caps.MaxLineWidth = range[1];

    Log::Message(kCategoryRendering, kDashLine);
    Log::MessageF(kCategoryRendering, "GPU Max Texture Units : %d ( 4 recommended ).", static_cast<int>(caps.MaxTextureUnits));
    Log::MessageF(kCategoryRendering, "GPU Max Hardware Lights : %d", static_cast<int>(caps.MaxLights));
    Log::Message(kCategoryRendering, kDashLine);
    Log::MessageF(kCategoryRendering, "GPU Max Texture Size : %d ( %d npots )", static_cast<int>(caps.MaxTextureSize),
                  static_cast<int>(caps.MaxTextureSizeNPOT));
    Log::MessageF(kCategoryRendering, "GPU Max Point Size : %d", static_cast<int>(caps.MaxPointSize));
    Log::MessageF(kCategoryRendering, "GPU Min Line Width : %.2f", static_cast<double>(caps.MinLineWidth));
    Log::MessageF(kCategoryRendering, "GPU Max Line Width : %.2f", static_cast<double>(caps.MaxLineWidth));
    Log::MessageF(kCategoryRendering, "GPU Max Elements Vertices : %d", static_cast<int>(caps.MaxElementVertices));
    Log::MessageF(kCategoryRendering, "GPU Max Elements Indices : %d", static_cast<int>(caps.MaxElementIndices));
    Log::Message(kCategoryRendering, kDashLine);
    Log::Message(kCategoryRendering, "GLES Extensions :");
    device.PVRTCExtension = 0;
    device.ElementIndexUintExtension = 0;
    const char* extensions = text(GL_EXTENSIONS);
    // Splits the space-separated list into names. Comparing whole names keeps a longer one that
    // merely starts the same from matching. Trailing spaces give an empty name, which is skipped,
    // and names of 128 characters or more are neither logged nor compared.
    while (*extensions) {
        while (*extensions == ' ') ++extensions;
        const char* end = extensions;
        while (*end && *end != ' ') ++end;
        const size_t length = static_cast<size_t>(end - extensions);
        if (length > 0 && length < 128) {
            char token[128];
            std::memcpy(token, extensions, length);
            token[length] = '\0';
            Log::MessageF(kCategoryRendering, "    %s", token);
            if (std::strcmp(token, "GL_IMG_texture_compression_pvrtc") == 0) device.PVRTCExtension = 1;
            if (std::strcmp(token, "GL_OES_element_index_uint") == 0) device.ElementIndexUintExtension = 1;
        }
        extensions = end;
    }
    Log::Message(kCategoryRendering, kDashLine);

    gl.Hint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
    gl.Hint(GL_LINE_SMOOTH_HINT, GL_FASTEST);
    gl.Hint(GL_POINT_SMOOTH_HINT, GL_FASTEST);
    gl.Hint(GL_FOG_HINT, GL_FASTEST);

    // Set before the helper resources are made because CreateBuffer refuses to work on a device
    // that is not initialized. It stays set when they fail, so Shutdown still releases the render
    // targets.
    device.Initialized = 1;
    if (!device.CreateHelperResources()) return 0;
    for (GFXDevice::HelperVertexBuffer& helper : device.HelperVertexBuffers) {
        if (helper.Buffer) helper.Buffer->ConvertFixedPoint(caps.FixedPointVertexSupport != 0);
    }
    return 1;
}

// Undoes the references and flags of SetupCaps. Calling it again, or on a device that was not set
// up, does nothing and reports success.
uint8_t GFXDeviceGLES::Shutdown(GFXDevice& device) {
    if (!device.Initialized) return 1;
    // The context is detached before the render targets are released, so none is current while
    // they go.
    GFXDeviceContext::MakeCurrent(nullptr);
    if (device.RenderTarget) {
        Log::Message(kCategoryNone, "Releasing current render target...");
        device.RenderTarget->Release();
        device.RenderTarget = nullptr;
    }
    if (device.DefaultRenderTarget) {
        Log::Message(kCategoryNone, "Releasing default render target...");
        // Gives back the reference taken in SetupCaps. The two pointers can name the same object,
        // which therefore survives the release above and goes no earlier than here.
        device.DefaultRenderTarget->Release();
        device.DefaultRenderTarget = nullptr;
    }
    // From here on CreateBuffer refuses to make buffer objects for this device, and another
    // Shutdown returns at once.
    device.Initialized = 0;
    // The next device may start on another context.
    InvalidateStateCache();
    Log::Message(kCategoryNone, "Graphic device shut down...");
    return 1;
}

}  // namespace EngineCore
