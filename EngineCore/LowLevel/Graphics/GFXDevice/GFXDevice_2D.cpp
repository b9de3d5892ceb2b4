// Screen-space drawing: rectangles, rounded rectangles, ellipses, lines and text written on the CPU into
// helper buffer 0 and drawn without lights, depth or materials. The HUD, the letterbox bars, the fade and
// the full-screen movie are drawn with them.

#include <cmath>
#include <cstring>

#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceColors.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace EngineCore {

namespace {

using Ctx = GFXDeviceContext;
using TS = Ctx::TextureStage;
// Compared with Kind in Put2DVertex, which exchanges the red and blue bytes of each vertex for
// this driver.
constexpr uint32_t kDriverSwappedColours = 4;
constexpr float kPi = 3.14159265f;

void SetStage(Ctx& c, uint32_t stage, uint32_t TS::*state, uint32_t value, uint32_t bit) {
    c.SetStageState(stage, state, value, bit);
}

// Binds a texture on a stage with its power-of-two kind.
void BindStageTexture(Ctx& c, uint32_t stage, const GFXTexture* texture) {
    // A null texture gives name 0, which switches the stage off. When the name is already bound
    // the function returns early, so the stage is not marked for a complete resend.
    const uint32_t handle = texture ? texture->DeviceTexture : 0;
    if (c.Stages[stage].Texture == handle) return;
    c.SetStageTexture(stage, handle);
    c.Stages[stage].TextureKind[0] = texture ? texture->PowerOfTwo : 0;
    c.Stages[stage].TextureKind[1] = 0;
}

// The parabolic sine the rounded corners use: exact at multiples of pi/2, within 0.001 elsewhere.
float FastSin(float x) {
    while (x > kPi) x -= 2.0f * kPi;
    while (x < -kPi) x += 2.0f * kPi;
    // A parabola through 0, pi/2 and pi gives the rough sine, and the next line pulls it towards
    // the true curve. For x = pi/6, y is 0.6667 - 0.1111 = 0.5556, and the correction 0.225 *
    // (0.3086 - 0.5556) = -0.0556 brings it to 0.5. The formula holds only within -pi..pi, hence
    // the wrapping loops above.
    float y = (4.0f / kPi) * x - (4.0f / (kPi * kPi)) * x * std::fabs(x);
    return y + 0.225f * (y * std::fabs(y) - y);
}
// The shift by a quarter turn may leave the -pi..pi range; FastSin wraps it back.
float FastCos(float x) { return FastSin(x + kPi / 2.0f); }

float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Maps local (x, y) to (sx * x + tx, sy * y + ty). The translation sits in elements 12 and 13, and
// a scale within 1e-6 of 1 leaves the diagonal element as the default matrix has it.
Matrix44 ScaleTranslate(float sx, float sy, float tx, float ty) {
    Matrix44 m;
    if (std::fabs(sx - 1.0f) >= 1e-6f) m.m[0] = sx;
    if (std::fabs(sy - 1.0f) >= 1e-6f) m.m[5] = sy;
    m.m[12] = tx;
    m.m[13] = ty;
    return m;
}

}  // namespace

// The font set here is what DrawText falls back to when a text names none. With neither, DrawText
// returns false.
bool GFXDevice::SetDefaultFont(GFXFont* font) {
    ReplaceReference(DefaultFont, font);
    return true;
}

// Bracket ------------------------------------------------------------------------------------------------

void GFXDevice::SetScreenOverlayStates(GFXDeviceContext& c, uint32_t alphaTest, uint32_t blend) {
    c.SetState(c.FillMode, Ctx::kFillSolid, Ctx::kDirtyFillMode);
    c.SetState(c.ShadeModel, Ctx::kShadeSmooth, Ctx::kDirtyShadeModel);
    c.SetState(c.AlphaTestEnable, alphaTest, Ctx::kDirtyAlphaTestEnable);
    c.SetState(c.ColorWriteEnable, 1u, Ctx::kDirtyColorWrite);
    c.SetState(c.DepthTestEnable, 0u, Ctx::kDirtyDepthTest);
    c.SetState(c.DepthWriteEnable, 0u, Ctx::kDirtyDepthWrite);
    c.SetState(c.LightingEnable, 0u, Ctx::kDirtyLighting);
    c.SetState(c.BlendEnable, blend, Ctx::kDirtyBlendEnable);
    c.SetState(c.BlendSrc, Ctx::kBlendSrcAlpha, Ctx::kDirtyBlendSrc);
    c.SetState(c.BlendDst, Ctx::kBlendInvSrcAlpha, Ctx::kDirtyBlendDst);
    c.SetState(c.CullEnable, 0u, Ctx::kDirtyCullEnable);
    c.SetState(c.FogEnable, 0u, Ctx::kDirtyFogEnable);
    c.SetState(c.ColorMaterialEnable, 1u, Ctx::kDirtyColorMaterial);
    c.SetState(c.NormalizeEnable, 0u, Ctx::kDirtyNormalize);
    c.SetState(c.PolygonOffsetEnable, 0u, Ctx::kDirtyPolygonOffsetEnable);
}

// Opens the bracket that the shape and text methods need: they draw nothing while Helper2DDrawing
// is 0. The context is reset first, so states left by scene drawing do not leak in, and the
// overlay states are written after the general setup calls so that they have the last word. On
// false nothing was changed and End2DDrawing is not needed.
bool GFXDevice::Begin2DDrawing() {
    Ctx* c = Ctx::Current;
    if (!c || !Initialized) return false;
    c->Reset();
    EmptyLightLists();
    SetViewMatrix(Matrix44());
    // The orthographic box -1..1 on every axis, then the viewport rotation, built as the cameras build
    // theirs (a rotation about z made from Euler angles), so the HUD turns with the scene and with the
    // input device's rotation of positions.
    Matrix44 projection;
    // Only z is mirrored; x and y pass through, so shape corners are given directly in the range
    // -1..1, with y upwards.
    projection.m[10] = -1.0f;
    float turn = 0.0f;
    // Only 90, 180 and -90 turn the picture. Another value, 270 included, leaves it upright.
    if (ViewportRotation == 90) turn = kPi / 2.0f;
    if (ViewportRotation == 180) turn = kPi;
    if (ViewportRotation == -90) turn = -kPi / 2.0f;
    if (turn != 0.0f) {
        Quaternion q;
        q.SetEulerAngles(0.0f, 0.0f, turn);
        Matrix44 r;
        r.Set(Vector3(0.0f, 0.0f, 0.0f), q);
        // The rotation is multiplied on the left, so it acts on the already projected position.
        projection = r * projection;
    }
    SetProjectionMatrix(projection);
    SetWorldMatrix(Matrix44());
    GFXVertexBuffer* buffer = HelperVertexBuffers[0].Buffer;
    SetIndexBuffer(nullptr);
    // Position, colour and texture coordinate are interleaved in helper buffer 0, as Put2DVertex
    // writes them, so the same buffer serves as vertex and colour source.
    SetVertexBuffer(buffer);
    SetVertexColorBuffer(buffer);
    SetTangentBuffer(nullptr);
    SetMaterial(nullptr);
    SetupViewport();
    SetupPerDrawStates();
    SetupVertexStreams();

    SetScreenOverlayStates(*c, DeviceCaps.AlphaTestSupport ? 0u : 1u, 1u);
    c->SetState(c->AlphaRef, 0.0f, Ctx::kDirtyAlphaRef);
    // Smooth lines stay on for the whole bracket; End2DDrawing switches them off again.
    c->SetState2(c->LineSmoothEnable, 1u, Ctx::kDirty2LineSmooth);

    if (DeviceCaps.CombinerScaleSupport) {
        // Textured output is doubled here (0x808080 leaves a texture as it is); vertex colours stay as given.
        SetStage(*c, 0, &TS::ColorOp, Ctx::kCombineModulate2x, Ctx::kStageDirtyColorOp);
        // Colour becomes 2 * texture * vertex colour, while alpha is multiplied without the factor
        // 2. Without CombinerScaleSupport this block is skipped and Put2DVertex doubles the vertex
        // colour on the CPU instead.
        SetStage(*c, 0, &TS::ColorArg0, Ctx::kSourceTexture, Ctx::kStageDirtyColorArg0);
        SetStage(*c, 0, &TS::ColorArg1, Ctx::kSourcePrimaryColor, Ctx::kStageDirtyColorArg1);
        SetStage(*c, 0, &TS::AlphaOp, Ctx::kCombineModulate, Ctx::kStageDirtyAlphaOp);
        SetStage(*c, 0, &TS::AlphaArg0, Ctx::kSourceTexture, Ctx::kStageDirtyAlphaArg0);
        SetStage(*c, 0, &TS::AlphaArg1, Ctx::kSourcePrimaryColor, Ctx::kStageDirtyAlphaArg1);
        // Later stages would combine their own texture with the result of stage 0, so any that is
        // still bound is switched off.
        for (uint32_t s = 1; s < Ctx::kMaxStages; ++s)
            if (c->Stages[s].Texture) c->SetStageTexture(s, 0);
    }
    SetStage(*c, 0, &TS::WrapU, Ctx::kWrapClamp, Ctx::kStageDirtyWrapU);
    SetStage(*c, 0, &TS::WrapV, Ctx::kWrapClamp, Ctx::kStageDirtyWrapV);
    SetStage(*c, 0, &TS::MinFilter, Ctx::kFilterMinLinear, Ctx::kStageDirtyMinFilter);
    SetStage(*c, 0, &TS::MagFilter, Ctx::kFilterMagLinear, Ctx::kStageDirtyMagFilter);
    SetStage(*c, 0, &TS::TextureMatrixEnable, 0, Ctx::kStageDirtyTextureMatrix);
    SetStage(*c, 0, &TS::TexCoordGen, Ctx::kTexCoordGenNone, Ctx::kStageDirtyTexCoordGen);
    // Set last, once buffers and states are ready for the shape methods.
    Helper2DDrawing = 1;
    return true;
}

// Closes the bracket: detaches the helper buffer and material and makes further shape calls do
// nothing until the next Begin2DDrawing. The matrices and blend states of the bracket are not
// restored, so what draws next has to set its own.
bool GFXDevice::End2DDrawing() {
    if (Ctx* c = Ctx::Current) c->SetState2(c->LineSmoothEnable, 0u, Ctx::kDirty2LineSmooth);
    SetIndexBuffer(nullptr);
    SetVertexBuffer(nullptr);
    SetVertexColorBuffer(nullptr);
    SetMaterial(nullptr);
    ResetPerDrawFlags();
    Helper2DDrawing = 0;
    return true;
}

// Chooses the factors only; BlendEnable is left to the caller. Mode 0 mixes by source alpha, mode
// 1 multiplies the destination by the source colour, and mode 2 adds the source weighted by its
// alpha. An unknown mode keeps the factors already cached.
bool GFXDevice::Set2DBlendMode(uint8_t mode) {
    Ctx* c = Ctx::Current;
    if (!c) return true;
    uint32_t src, dst;
    switch (mode) {
    case 0: src = Ctx::kBlendSrcAlpha, dst = Ctx::kBlendInvSrcAlpha; break;
    case 1: src = Ctx::kBlendZero, dst = Ctx::kBlendSrcColor; break;
    case 2: src = Ctx::kBlendSrcAlpha, dst = Ctx::kBlendOne; break;
    default: return true;
    }
    c->SetState(c->BlendSrc, src, Ctx::kDirtyBlendSrc);
    c->SetState(c->BlendDst, dst, Ctx::kDirtyBlendDst);
    return true;
}

// Shared steps -------------------------------------------------------------------------------------------

Matrix44 GFXDevice::Make2DRotation(const Vector2& centre, float angle) const {
    Matrix44 m;
    if (std::fabs(angle) < 1e-6f) return m;
    // Turned on the screen as the user sees it: x is measured in heights while turning.
    const float a = AspectRatio;
    // When the ratio is 1 within 1e-6 a plain rotation is enough and the correction is skipped.
    const bool scaled = !(std::fabs(1.0f / a - 1.0f) < 1e-6f);
    const float cs = std::cos(angle), sn = std::sin(angle);
    m.m[0] = cs;
    // Here x is divided by the ratio before turning and multiplied by it afterwards. With a = 0.5
    // and a quarter turn, an offset of (0.5, 0) from the centre becomes (0, 1): half the screen's
    // half-width is as long as its whole half-height.
    m.m[1] = scaled ? sn / a : sn;
    m.m[4] = scaled ? -sn * a : -sn;
    m.m[5] = cs;
    // The translation is the centre minus its rotated image, so the centre maps onto itself and
    // the shape turns in place.
    m.m[12] = centre.x - centre.x * m.m[0] - centre.y * m.m[4];
    m.m[13] = centre.y - centre.x * m.m[1] - centre.y * m.m[5];
    return m;
}

// Prepares all that a shape needs besides its vertices: world matrix, texture, wrapping and
// blending. It must run before the draw of each shape, since each one overwrites the states of the
// one before. The colours are read only for their alpha here; the vertices carry the visible
// colour.
void GFXDevice::Setup2DShape(const Vector2& corner0, const Vector2& corner1, float angle, bool filled,
                             GFXColor color, GFXColor color2, uint8_t blendMode, GFXTexture* texture,
                             uint8_t addressingU, uint8_t addressingV) {
    const Vector2 centre((corner0.x + corner1.x) * 0.5f, (corner0.y + corner1.y) * 0.5f);
    SetWorldMatrix(Make2DRotation(centre, angle));
    SetupMatrices();
    Ctx* c = Ctx::Current;
    if (!c) return;
    // A texture not on the device yet draws as the plain colour.
    GFXTexture* bound = texture && texture->DeviceTexture ? texture : WhiteTexture;
    BindStageTexture(*c, 0, bound);
    // Addressing 0 repeats the texture and any other value clamps it.
    SetStage(*c, 0, &TS::WrapU, addressingU == 0 ? Ctx::kWrapRepeat : Ctx::kWrapClamp, Ctx::kStageDirtyWrapU);
    SetStage(*c, 0, &TS::WrapV, addressingV == 0 ? Ctx::kWrapRepeat : Ctx::kWrapClamp, Ctx::kStageDirtyWrapV);

    // The requested texture decides here, even when the white one was bound in its place.
    const bool textureAlpha = texture && GFXDeviceColors::FormatHasAlpha(texture->PixelFormat);
    // Blending is skipped only if it could not change the picture: normal mode, both colours at
    // alpha 255 and a texture format without alpha. Outlines keep blending even when opaque,
    // because smoothed lines express their edge coverage through alpha.
    if (blendMode == 0 && filled && color.GetA8() == 255 && color2.GetA8() == 255 && !textureAlpha) {
        c->SetState(c->BlendEnable, 0u, Ctx::kDirtyBlendEnable);
        c->SetState(c->AlphaTestEnable, 0u, Ctx::kDirtyAlphaTestEnable);
    } else {
        c->SetState(c->BlendEnable, 1u, Ctx::kDirtyBlendEnable);
        c->SetState(c->AlphaTestEnable, DeviceCaps.AlphaTestSupport ? 0u : 1u, Ctx::kDirtyAlphaTestEnable);
        // The factors are chosen again each time blending is on, so a shape never inherits the
        // mode of the previous one.
        Set2DBlendMode(blendMode);
    }
    if (!DeviceCaps.CombinerScaleSupport) return;
    if (blendMode == 1) {
        // Modulation: where the shape is transparent the destination is multiplied by white.
        BindStageTexture(*c, 1, WhiteTexture);
        // Stage 1 mixes the result of stage 0 with white, weighted by its alpha. A colour of 0.4
        // at alpha 0.25 gives 0.4 * 0.25 + 1 * 0.75 = 0.85, so the destination is darkened only
        // slightly. Alpha itself passes through unchanged.
        SetStage(*c, 1, &TS::ColorOp, Ctx::kCombineInterpolate, Ctx::kStageDirtyColorOp);
        SetStage(*c, 1, &TS::ColorArg0, Ctx::kSourcePrevious, Ctx::kStageDirtyColorArg0);
        SetStage(*c, 1, &TS::ColorArg1, Ctx::kSourceTexture, Ctx::kStageDirtyColorArg1);
        SetStage(*c, 1, &TS::ColorArg2, Ctx::kSourcePrevious, Ctx::kStageDirtyColorArg2);
        SetStage(*c, 1, &TS::AlphaOp, Ctx::kCombineReplace, Ctx::kStageDirtyAlphaOp);
        SetStage(*c, 1, &TS::AlphaArg0, Ctx::kSourcePrevious, Ctx::kStageDirtyAlphaArg0);
    } else if (Ctx::kMaxStages > 1 && c->Stages[1].Texture) {
        // Removes the white stage left by an earlier modulated shape; otherwise its interpolation
        // would go on affecting the other modes.
        c->SetStageTexture(1, 0);
    }
}

// Reserves count vertices in helper buffer 0, which is filled from front to back and restarted
// when it runs out. The returned pointer is indexed from 0 by Put2DVertex, whatever the start in
// the buffer. Null means that there is no buffer, that the count is zero or too large, or that the
// lock failed; the caller then skips the draw. After a success the caller must go on to
// Draw2DVertices, which unlocks.
uint8_t* GFXDevice::Lock2DVertices(uint32_t count) {
    HelperVertexBuffer& helper = HelperVertexBuffers[0];
    GFXVertexBuffer* buffer = helper.Buffer;
    if (!buffer || count == 0 || count > buffer->VertexCount) return nullptr;
    uint32_t start = helper.EndVertex;
    uint8_t discard = 2;
    // A request that would end exactly at the buffer's end restarts too. With 1000 vertices and
    // EndVertex 990, 10 more give 1000 >= 1000 and go to vertex 0, while 9 are appended at 990.
    if (start + count >= buffer->VertexCount) {
        start = 0;
        discard = 1;
    }
    if (!buffer->Lock(2, start, count, discard)) return nullptr;
    // The range is recorded only after the lock succeeded, so a failed lock leaves the fill
    // position as it was.
    helper.FirstVertex = start;
    helper.EndVertex = start + count;
    return buffer->LockedData;
}

// Second half of Lock2DVertices: the buffer has to be unlocked before the draw call reads from it.
void GFXDevice::Draw2DVertices(uint32_t primitive) {
    if (GFXVertexBuffer* buffer = HelperVertexBuffers[0].Buffer) buffer->Unlock();
    SetPrimitiveType(primitive);
    DrawBoundBuffers();
}

// Writes one interleaved vertex, i counted from the start of the locked range. The buffer is not
// checked for null, so data must come from a successful Lock2DVertices.
void GFXDevice::Put2DVertex(uint8_t* data, uint32_t i, float x, float y, float z, GFXColor color, float u,
                            float v) const {
    const GFXVertexBuffer* buffer = HelperVertexBuffers[0].Buffer;
    uint8_t* vertex = data + static_cast<size_t>(i) * buffer->Stride;
    uint8_t rgba[4] = {color.GetR8(), color.GetG8(), color.GetB8(), color.GetA8()};
    if (!DeviceCaps.CombinerScaleSupport) {
        // Stands in for the doubling in the combiner and saturates: 64 becomes 128, 127 becomes
        // 254, and 128 or more becomes 255. Alpha is not doubled.
        for (int k = 0; k < 3; ++k) rgba[k] = rgba[k] >= 128 ? 255 : static_cast<uint8_t>(rgba[k] * 2);
    }
    if (Kind == kDriverSwappedColours) {
        const uint8_t r = rgba[0];
        rgba[0] = rgba[2];
        rgba[2] = r;
    }
    const float position[3] = {x, y, z};
    const float uv[2] = {u, v};
    uint8_t* p = vertex + buffer->AttributeOffsets[GFXVertexBuffer::kPosition];
    uint8_t* t = vertex + buffer->AttributeOffsets[GFXVertexBuffer::kTexCoord0];
    if (buffer->Flags & GFXVertexBuffer::kFlagFixedPoint) {
        int32_t fp[3], ft[2];
        // Converts to 16.16 fixed point by truncation: 0.5 becomes 32768 and -1 becomes -65536.
        // Values have to stay below 32768 in magnitude to fit the 32-bit integer.
        for (int k = 0; k < 3; ++k) fp[k] = static_cast<int32_t>(position[k] * 65536.0f);
        for (int k = 0; k < 2; ++k) ft[k] = static_cast<int32_t>(uv[k] * 65536.0f);
        std::memcpy(p, fp, sizeof(fp));
        std::memcpy(t, ft, sizeof(ft));
    } else {
        std::memcpy(p, position, sizeof(position));
        std::memcpy(t, uv, sizeof(uv));
    }
    std::memcpy(vertex + buffer->AttributeOffsets[GFXVertexBuffer::kColor], rgba, 4);
}

// Shapes -------------------------------------------------------------------------------------------------

bool GFXDevice::DrawRectangle(const Shape2D& s) {
    if (!Helper2DDrawing) return true;
    Setup2DShape(s.Corner0, s.Corner1, s.Angle, s.Filled, s.Color, s.Color2, s.BlendMode, s.Texture, s.AddressingU,
                 s.AddressingV);
    const Vector2 &p = s.Corner0, &q = s.Corner1;
    // Insets are fractions of the full size cut off each side, and the texture coordinates below
    // are cut by the same fractions, so the picture is cropped and not squeezed. With corners at
    // -1 and 1 and InsetLeft 0.25, left is -0.5 and, for offset 0 and scale 1, u0 is 0.25.
    const float left = p.x + (q.x - p.x) * s.InsetLeft, right = q.x - (q.x - p.x) * s.InsetRight;
    const float bottom = p.y + (q.y - p.y) * s.InsetBottom, top = q.y - (q.y - p.y) * s.InsetTop;
    float u0 = s.UVOffset.x + s.UVScale.x * s.InsetLeft, u1 = s.UVOffset.x + s.UVScale.x * (1.0f - s.InsetRight);
    float v0 = s.UVOffset.y + s.UVScale.y * s.InsetBottom, v1 = s.UVOffset.y + s.UVScale.y * (1.0f - s.InsetTop);
    // A texture that is not a power of two is addressed in texels, so the 0..1 coordinates are
    // multiplied by its size.
    if (s.Texture && !s.Texture->PowerOfTwo) {
        u0 *= s.Texture->Width, u1 *= s.Texture->Width;
        v0 *= s.Texture->Height, v1 *= s.Texture->Height;
    }
    // The outline is a line strip and needs a fifth vertex that returns to the first corner.
    const uint32_t count = s.Filled ? 4 : 5;
    uint8_t* data = Lock2DVertices(count);
    if (!data) return true;
    Put2DVertex(data, 0, left, bottom, s.Z, s.Color, u0, v0);
    Put2DVertex(data, 1, right, bottom, s.Z, s.Color, u1, v0);
    Put2DVertex(data, 2, right, top, s.Z, s.Color, u1, v1);
    Put2DVertex(data, 3, left, top, s.Z, s.Color, u0, v1);
    if (!s.Filled) Put2DVertex(data, 4, left, bottom, s.Z, s.Color, u0, v0);
    Draw2DVertices(s.Filled ? kPrimitiveTriangleFan : kPrimitiveLineStrip);
    return true;
}

bool GFXDevice::DrawRoundRectangle(const Shape2D& s) {
    if (!Helper2DDrawing) return true;
    const Vector2 &p = s.Corner0, &q = s.Corner1;
    const float W = q.x - p.x, H = q.y - p.y;
    // Leaves before any state is touched. The width and height are divisors further down, and
    // corners in swapped order end here as well.
    if (W < 1e-6f || H < 1e-6f) return true;
    Setup2DShape(p, q, s.Angle, s.Filled, s.Color, s.Color2, s.BlendMode, s.Texture, s.AddressingU, s.AddressingV);
    const float a = AspectRatio;
    const float m = 0.5f * (H < W * a ? H : W * a);
    float rx, ry;
    if (W > H) {
        ry = s.CornerRadius < m ? s.CornerRadius : m;
        // CornerRadius is measured in y units; multiplying by the aspect ratio makes the corner
        // look circular. With ratio 0.5, a radius of 0.1 gives rx = 0.05.
        rx = ry * a;
    } else {
        rx = s.CornerRadius * a < m ? s.CornerRadius * a : m;
        ry = rx / a;
    }
    const float left = p.x + W * s.InsetLeft, right = q.x - W * s.InsetRight;
    const float bottom = p.y + H * s.InsetBottom, top = q.y - H * s.InsetTop;
    // Corner centres from the top right, counter-clockwise, with the quarter each one starts at.
    const float cx[4] = {q.x - rx, p.x + rx, p.x + rx, q.x - rx};
    const float cy[4] = {q.y - ry, q.y - ry, p.y + ry, p.y + ry};
    // Four corners of 9 points make 36 vertices. The closing vertex makes 37, and the fan centre
    // of a filled shape makes 38.
    const uint32_t count = s.Filled ? 38 : 37;
    uint8_t* data = Lock2DVertices(count);
    if (!data) return true;
    auto put = [&](uint32_t i, float x, float y) {
        // Points beyond an inset are moved onto the cut edge, the fan centre included. The texture
        // coordinate is taken from the moved position, so the picture is cropped there and not
        // shifted.
        x = Clamp(x, left, right);
        y = Clamp(y, bottom, top);
        float u = s.UVOffset.x + s.UVScale.x * ((x - p.x) / W), v = s.UVOffset.y + s.UVScale.y * ((y - p.y) / H);
        if (s.Texture && !s.Texture->PowerOfTwo) u *= s.Texture->Width, v *= s.Texture->Height;
        Put2DVertex(data, i, x, y, s.Z, s.Color, u, v);
    };
    uint32_t i = 0;
    if (s.Filled) put(i++, (p.x + q.x) * 0.5f, (p.y + q.y) * 0.5f);
    const uint32_t first = i;
    for (uint32_t corner = 0; corner < 4; ++corner) {
        for (uint32_t k = 0; k <= 8; ++k) {
            // Each corner covers a quarter turn in 8 steps of pi/16. The last point of one corner
            // and the first of the next share an angle but not a centre, so the segment between
            // them is the straight side.
            const float angle = (static_cast<float>(corner) * 8.0f + static_cast<float>(k)) * (kPi / 16.0f);
            put(i++, cx[corner] + rx * FastCos(angle), cy[corner] + ry * FastSin(angle));
        }
    }
    // Copies the whole first rim vertex to the end to close the outline or the fan. In a filled
    // shape the rim starts at index 1, after the centre.
    std::memcpy(data + static_cast<size_t>(i) * HelperVertexBuffers[0].Buffer->Stride,
                data + static_cast<size_t>(first) * HelperVertexBuffers[0].Buffer->Stride,
                HelperVertexBuffers[0].Buffer->Stride);
    Draw2DVertices(s.Filled ? kPrimitiveTriangleFan : kPrimitiveLineStrip);
    return true;
}

bool GFXDevice::DrawEllipse(const Shape2D& s) {
    if (!Helper2DDrawing) return true;
    Setup2DShape(s.Corner0, s.Corner1, s.Angle, s.Filled, s.Color, s.Color2, s.BlendMode, s.Texture, s.AddressingU,
                 s.AddressingV);
    const float cx = (s.Corner0.x + s.Corner1.x) * 0.5f, cy = (s.Corner0.y + s.Corner1.y) * 0.5f;
    const float rx = (s.Corner1.x - s.Corner0.x) * 0.5f, ry = (s.Corner1.y - s.Corner0.y) * 0.5f;
    // Both forms fill all 34 vertices: a filled ellipse has the centre and 33 rim points, an
    // outline has 33 rim points and one closing copy.
    uint8_t* data = Lock2DVertices(34);
    if (!data) return true;
    uint32_t i = 0;
    if (s.Filled) {
        Put2DVertex(data, i++, cx, cy, s.Z, s.Color, s.UVOffset.x + s.UVScale.x * 0.5f,
                    s.UVOffset.y + s.UVScale.y * 0.5f);
    }
    for (uint32_t k = 0; k <= 32; ++k) {
        // The remainder makes step 32 use the angle of step 0, so the rim closes on exactly the
        // same point without rounding error.
        const float angle = static_cast<float>(k % 32) * (kPi / 16.0f);
        const float cs = std::cos(angle), sn = std::sin(angle);
        Put2DVertex(data, i++, cx + rx * cs, cy + ry * sn, s.Z, s.Color, s.UVOffset.x + s.UVScale.x * (0.5f + 0.5f * cs),
                    s.UVOffset.y + s.UVScale.y * (0.5f + 0.5f * sn));
    }
    if (!s.Filled) {
        // The closing vertex repeats the first point.
        std::memcpy(data + static_cast<size_t>(i) * HelperVertexBuffers[0].Buffer->Stride, data,
                    HelperVertexBuffers[0].Buffer->Stride);
    }
    Draw2DVertices(s.Filled ? kPrimitiveTriangleFan : kPrimitiveLineStrip);
    return true;
}

bool GFXDevice::DrawLine(const Vector2& from, const Vector2& to, float z, GFXColor fromColor, GFXColor toColor,
                         uint8_t blendMode) {
    if (!Helper2DDrawing) return true;
    // The end points are final positions, so a rotation left by an earlier shape has to be cleared
    // first.
    SetWorldMatrix(Matrix44());
    SetupMatrices();
    if (Ctx* c = Ctx::Current) {
        BindStageTexture(*c, 0, WhiteTexture);
        // Blending is on even for opaque colours, as line smoothing depends on it.
        c->SetState(c->BlendEnable, 1u, Ctx::kDirtyBlendEnable);
        Set2DBlendMode(blendMode);
    }
    uint8_t* data = Lock2DVertices(2);
    if (!data) return true;
    Put2DVertex(data, 0, from.x, from.y, z, fromColor, 0.0f, 0.0f);
    Put2DVertex(data, 1, to.x, to.y, z, toColor, 0.0f, 0.0f);
    Draw2DVertices(kPrimitiveLines);
    return true;
}

// Opens and closes its own bracket, so call it outside any other: the End2DDrawing here would also
// end the outer one.
bool GFXDevice::DrawFullScreenFade(GFXColor color, float opacity) {
    if (!Begin2DDrawing()) return true;
    // Halved here: the 2-D drawing doubles red, green and blue again.
    uint32_t alpha = 255;
    // Written as a negated comparison so that a NaN opacity also ends up fully transparent.
    if (!(opacity > 0.0f)) {
        alpha = 0;
    } else if (opacity < 1.0f) {
        // Truncates: opacity 0.5 gives 127.
        alpha = static_cast<uint32_t>(opacity * 255.0f);
    }
    Shape2D fade;
    // Red goes into the top byte and alpha into the lowest. A full channel of 255 is halved to 127
    // and comes out as 254 after the doubling.
    fade.Color = fade.Color2 = GFXColor((static_cast<uint32_t>(color.GetR8() >> 1) << 24) |
                                        (static_cast<uint32_t>(color.GetG8() >> 1) << 16) |
                                        (static_cast<uint32_t>(color.GetB8() >> 1) << 8) | alpha);
    DrawRectangle(fade);
    End2DDrawing();
    return true;
}

// Text ---------------------------------------------------------------------------------------------------

bool GFXDevice::DrawText(const Text2D& t) {
    if (!t.Text) return true;
    GFXFont* font = t.Font ? t.Font : DefaultFont;
    if (!font || !font->GetTexture()) return false;
    if (!Helper2DDrawing) return true;

    // Wrapping and the line search work on this local copy, which holds at most kMaxTextBytes
    // bytes; longer text is cut off.
    char copy[kMaxTextBytes + 1];
    size_t length = std::strlen(t.Text);
    if (length > kMaxTextBytes) length = kMaxTextBytes;
    std::memcpy(copy, t.Text, length);
    copy[length] = 0;
    // 0xFFFF means no cursor; another value is a byte index into the text.
    const bool hasCursor = t.Cursor != 0xFFFF;
    if (length == 0 && !hasCursor) return true;

    const float x0 = t.Corner0.x, y0 = t.Corner0.y, x1 = t.Corner1.x, y1 = t.Corner1.y;
    const float W = x1 - x0, H = y1 - y0, h = H * t.Height, a = AspectRatio;
    const bool flat = W < 1e-6f || H < 1e-6f;
    Shape2D cursor;
    cursor.Filled = false;
    cursor.Color = cursor.Color2 = t.CursorColor;
    // With no text or no box area only the cursor can be shown: a vertical line of text height,
    // centred vertically. For empty text it stands where the first letter would appear, in the
    // middle for alignment 0 and at the right for 2.
    if (length == 0 || flat) {
        if (!hasCursor) return true;
        float x = x0;
        if (length == 0 && t.HAlignment == 0) x = (x0 + x1) * 0.5f;
        if (length == 0 && t.HAlignment == 2) x = x1;
        cursor.Corner0 = Vector2(x, y0 + (H - h) * 0.5f);
        cursor.Corner1 = Vector2(x, y1 - (H - h) * 0.5f);
        return DrawRectangle(cursor);
    }

    // Width of the box in multiples of its height as seen on the screen: W = 1, H = 0.5 and ratio
    // 0.5 give 4. Zero stands in where the division is impossible.
    const float boxAspect = (std::fabs(a) < 1e-6f || std::fabs(H) < 1e-6f) ? 0.0f : W / (H * a);
    const uint32_t lines = static_cast<uint32_t>(
                               font->WrapText(copy, t.FixedWidth, t.LetterSpacing, t.LineSpacing, t.Height, boxAspect)) +
                           1;
    const float block = static_cast<float>(lines) * h + static_cast<float>(lines - 1) * H * t.LineSpacing;
    const float pitch = block / static_cast<float>(lines);
    // Offset of the first line's bottom edge from y0, at first flush with the top of the box.
    // Alignment 0 lowers it by half the free height: H = 1 with one line of 0.2 gives 0.8 - 0.4 =
    // 0.4, so the line spans 0.4 to 0.6.
    float dy = H - h;
    if (t.VAlignment == 0) dy -= (H - block) * 0.5f;
    // Built once around the centre of the box, so all lines turn together as one block.
    const Matrix44 rotation = Make2DRotation(Vector2((x0 + x1) * 0.5f, (y0 + y1) * 0.5f), t.Angle);
    // A limit not in use lies near the float maximum. Dividing it by the line height may overflow
    // to infinity, which Clamp in Draw2DTextLine still reduces to 0 or 1.
    const float clipTop = t.ClipTop > 1e-6f ? y1 - t.ClipTop * H : 3.0e38f;
    const float clipBottom = t.ClipBottom > 1e-6f ? y0 + t.ClipBottom * H : -3.0e38f;

    bool cursorPlaced = false;
    const char* end = copy + length;
    const char* line = copy;
    uint32_t lineStart = 0;  // index of the line's first byte in the text
    // Equality with end is allowed so that an empty line after a final newline is still visited
    // and can take the cursor.
    for (uint32_t n = 0; n < lines && line <= end; ++n) {
        const char* stop = line;
        while (stop < end && *stop != 0 && *stop != '\n') ++stop;
        const uint32_t count = static_cast<uint32_t>(stop - line);
        const bool lastLine = n + 1 == lines || stop >= end;
        const float w = font->GetTextWidth(line, t.FixedWidth, t.LetterSpacing, 0, count);
        // Local x is measured in glyph heights, so the aspect ratio times h turns it into screen
        // units.
        float dx = 0.0f, sx = a * h;
        switch (t.HAlignment) {
        case 0: dx = (W - a * h * w) * 0.5f; break;
        case 2: dx = W - a * h * w; break;
        case 3:
            // Only a line ended by a zero byte inside the copy is stretched to the box width; the
            // last line and lines ended by a newline keep their natural width. The scale widens
            // the glyphs as well as the gaps.
            if (!lastLine && *stop != '\n' && w > 1e-6f) sx = W / w;
            break;
        default: break;
        }
        const float lineBottom = y0 + dy;
        // Local glyph units are first scaled and placed in the box, then turned with it.
        const Matrix44 world = rotation * ScaleTranslate(sx, h, x0 + dx, lineBottom);
        float pens[kMaxTextBytes + 1];
        Draw2DTextLine(t, font, line, count, world, (clipBottom - lineBottom) / h, (clipTop - lineBottom) / h, pens);
        // The position just past the last letter belongs to this line as well, and pens holds an
        // entry for it. The next line starts one index later, so no index matches two lines.
        if (hasCursor && !cursorPlaced && t.Cursor >= lineStart && t.Cursor <= lineStart + count) {
            const float pen = pens[t.Cursor - lineStart];
            const Vector3 c0 = world.TransformAffinePoint(Vector3(pen, 0.0f, t.Z));
            const Vector3 c1 = world.TransformAffinePoint(Vector3(pen, 1.0f, t.Z));
            cursor.Corner0 = Vector2(c0.x, c0.y);
            cursor.Corner1 = Vector2(c1.x, c1.y);
            cursorPlaced = true;
        }
        lineStart += count + 1;
        line = stop + 1;
        dy -= pitch;
    }
    // Drawn after the text so that it lies on top.
    if (cursorPlaced) DrawRectangle(cursor);
    return true;
}

// Fills pens with the start of each letter and the end of the line, count + 1 entries in all, and
// then draws the glyphs between the clip limits. The pens come before the early return because the
// caller places the cursor with them even when the line is empty or fully clipped.
void GFXDevice::Draw2DTextLine(const Text2D& t, GFXFont* font, const char* line, uint32_t count,
                               const Matrix44& world, float clipBottom, float clipTop, float* pens) {
    // Glyph-local y runs 0..1 over the glyph height; the clip limits are given in the same units.
    const float yMin = Clamp(clipBottom, 0.0f, 1.0f), yMax = Clamp(clipTop, 0.0f, 1.0f);
    float pen = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
        pens[i] = pen;
        const uint8_t c = static_cast<uint8_t>(line[i]);
        // A stored width of 255 equals one glyph height. Fixed width changes the advance only; the
        // drawn glyph keeps its own width.
        pen += (t.FixedWidth ? 1.0f : static_cast<float>(font->Widths[c]) / 255.0f) + t.LetterSpacing;
    }
    pens[count] = pen;
    if (count == 0 || yMax <= yMin) return;

    Setup2DShape(Vector2(0.0f, 0.0f), Vector2(0.0f, 0.0f), 0.0f, true, t.Color, t.Color2, t.BlendMode,
                 font->GetTexture(), 1, 1);
    // Must follow Setup2DShape, which has just set a world matrix of its own from the empty
    // corners.
    SetWorldMatrix(world);
    SetupMatrices();
    // Six vertices per glyph, with room for one glyph held back: 600 vertices allow 99 glyphs, or
    // 594 vertices, per draw.
    const uint32_t perDraw = HelperVertexBuffers[0].Buffer ? HelperVertexBuffers[0].Buffer->VertexCount / 6 - 1 : 0;
    uint32_t i = 0;
    while (i < count && perDraw > 0) {
        // Glyphs drawn in runs that fit the 2-D buffer (a line is one draw unless it is very long).
        uint32_t glyphs = 0;
        // Counts first what the writing loop below will emit, so the locked range is filled
        // completely.
        for (uint32_t k = i; k < count && glyphs < perDraw; ++k) {
            if (line[k] != '\n' && line[k] != 0) ++glyphs;
        }
        if (glyphs == 0) return;
        uint8_t* data = Lock2DVertices(glyphs * 6);
        if (!data) return;
        uint32_t v = 0;
        for (uint32_t written = 0; i < count && written < glyphs; ++i) {
            const uint8_t c = static_cast<uint8_t>(line[i]);
            if (c == '\n' || c == 0) continue;
            const float width = static_cast<float>(font->Widths[c]) / 255.0f;
            const float column = static_cast<float>(c & 15), row = static_cast<float>(c >> 4);
            // The font texture is a grid of 16 by 16 cells indexed by the byte, with row 0 at the
            // top. Byte 65 is column 1, row 4: u0 = 0.0625, vTop = 0.75 and vBottom = 0.6875. The
            // divisor 4080 is 255 * 16, so a width of 255 spans a whole cell.
            const float u0 = column / 16.0f, u1 = column / 16.0f + static_cast<float>(font->Widths[c]) / 4080.0f;
            const float vTop = 1.0f - row / 16.0f, vBottom = 1.0f - (row + 1.0f) / 16.0f;
            const float gx0 = pens[i], gx1 = pens[i] + width;
            // A clipped glyph takes the same fraction of its cell as of its height, so the letter
            // is cut off and not squashed.
            const float gv0 = vBottom + (vTop - vBottom) * yMin, gv1 = vBottom + (vTop - vBottom) * yMax;
            const float xs[6] = {gx0, gx1, gx1, gx0, gx0, gx1};
            const float ys[6] = {yMin, yMin, yMax, yMax, yMin, yMax};
            const float us[6] = {u0, u1, u1, u0, u0, u1};
            const float vs[6] = {gv0, gv0, gv1, gv1, gv0, gv1};
            for (int k = 0; k < 6; ++k) Put2DVertex(data, v++, xs[k], ys[k], t.Z, t.Color, us[k], vs[k]);
            ++written;
        }
        Draw2DVertices(kPrimitiveTriangles);
    }
}

}  // namespace EngineCore
