/*
 * Holds back GL calls that would set what GL already has. A setter compares the new value with the
 * slot of the last one sent, and calls through the given table when the two differ or the slot is
 * unknown. Setters for units, matrices and arrays first move the selector they depend on (active
 * unit, matrix mode, bound buffer) through the same cache. The record matches GL only while state
 * changes pass through here: after other code has touched GL, Invalidate must run, and draws and
 * created or deleted objects must be reported through the notices at the end.
 */
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESStateCache.h"

#include <GLES/gl.h>

#include <cstring>

#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESFunctions.h"

namespace EngineCore {

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The words of the world matrix that reach a direction (w = 0) through the model-view matrix: all but
// the translation.
constexpr uint32_t kDirectionWords = 12;

// Unknown does not count as off: callers must then assume that the state may be on.
bool IsKnownOff(const bool known, const uint32_t word) { return known && word == 0; }

}  // namespace

// One record serves every caller, so it can describe one GL context at a time; after a switch to
// another context it must be invalidated.
GLESStateCache& GLESStateCache::Instance() {
    static GLESStateCache instance;
    return instance;
}

// Zero bytes clear every known flag and set the sampling words to 0, their mark for unknown, so
// the next setters send again. This works only while the class stays plain data, without virtual
// functions or members that own memory.
void GLESStateCache::Invalidate() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

// True means that the caller must now make the GL call, since the slot already records the value
// as sent. The comparison is by bits: 0.0 and -0.0 count as different, which costs one spare call.
// A slot must be used with the same word count each time, and that count must fit its array.
bool GLESStateCache::Change(Value& slot, const void* value, uint32_t words) {
    if (slot.known && std::memcmp(slot.words, value, words * sizeof(uint32_t)) == 0) return false;
    std::memcpy(slot.words, value, words * sizeof(uint32_t));
    slot.known = true;
    return true;
}

// The indices are free but must be distinct, and index 2 is fixed: Color, Material and DrawIssued
// read m_capabilities[2] directly as the colour material switch. GL_TEXTURE_2D has no slot here
// because it is kept per unit; Texture2D handles it.
GLESStateCache::Value* GLESStateCache::CapabilitySlot(uint32_t cap) {
    switch (cap) {
    case GL_BLEND: return &m_capabilities[0];
    case GL_ALPHA_TEST: return &m_capabilities[1];
    case GL_COLOR_MATERIAL: return &m_capabilities[2];
    case GL_CULL_FACE: return &m_capabilities[3];
    case GL_DEPTH_TEST: return &m_capabilities[4];
    case GL_FOG: return &m_capabilities[5];
    case GL_LIGHTING: return &m_capabilities[6];
    case GL_NORMALIZE: return &m_capabilities[7];
    case GL_POLYGON_OFFSET_FILL: return &m_capabilities[8];
    case GL_LINE_SMOOTH: return &m_capabilities[9];
    default: break;
    }
    // The light enumerants are consecutive, so GL_LIGHT0 + 3 gives m_lightEnabled[3].
    if (cap >= GL_LIGHT0 && cap < GL_LIGHT0 + kLights) return &m_lightEnabled[cap - GL_LIGHT0];
    return nullptr;
}

// An array has two separate slots, one for its on/off switch and one for its pointer. The unit
// matters for texture coordinates alone.
GLESStateCache::Value* GLESStateCache::ArraySlot(uint32_t array, uint32_t unit, bool pointer) {
    switch (array) {
    case GL_VERTEX_ARRAY: return pointer ? &m_vertexPointer : &m_vertexArray;
    case GL_NORMAL_ARRAY: return pointer ? &m_normalPointer : &m_normalArray;
    case GL_COLOR_ARRAY: return pointer ? &m_colorPointer : &m_colorArray;
    case GL_TEXTURE_COORD_ARRAY:
        if (unit >= kUnits) return nullptr;
        return pointer ? &m_units[unit].texCoordPointer : &m_units[unit].texCoordArray;
    default: return nullptr;
    }
}

// While colour material is on, GL overwrites ambient and diffuse with the current colour, so the
// recorded values may no longer be what GL holds.
void GLESStateCache::ForgetMaterialColors() { m_ambient.known = m_diffuse.known = false; }

// ---- server state ----

void GLESStateCache::Capability(const GLESFunctions& gl, uint32_t cap, bool on) {
    Value* slot = CapabilitySlot(cap);
    const uint32_t value = on ? 1 : 0;
    // A capability without a slot skips this test and is sent each time.
    if (slot && !Change(*slot, &value, 1)) return;
    if (on) gl.Enable(cap);
    else gl.Disable(cap);
    // Turning colour material on copies the current colour into the material; off leaves what it copied.
    if (cap == GL_COLOR_MATERIAL) ForgetMaterialColors();
}

void GLESStateCache::BlendFunc(const GLESFunctions& gl, uint32_t source, uint32_t destination) {
    const uint32_t value[2] = {source, destination};
    if (Change(m_blendFunc, value, 2)) gl.BlendFunc(source, destination);
}

void GLESStateCache::AlphaFunc(const GLESFunctions& gl, uint32_t func, int32_t reference) {
    const uint32_t value[2] = {func, static_cast<uint32_t>(reference)};
    if (Change(m_alphaFunc, value, 2)) gl.AlphaFuncx(func, reference);
}

void GLESStateCache::ColorMask(const GLESFunctions& gl, bool on) {
    const uint32_t value = on ? 1 : 0;
    const GLboolean b = on ? GL_TRUE : GL_FALSE;
    if (Change(m_colorMask, &value, 1)) gl.ColorMask(b, b, b, b);
}

void GLESStateCache::CullFace(const GLESFunctions& gl, uint32_t face) {
    if (Change(m_cullFace, &face, 1)) gl.CullFace(face);
}

void GLESStateCache::DepthFunc(const GLESFunctions& gl, uint32_t func) {
    if (Change(m_depthFunc, &func, 1)) gl.DepthFunc(func);
}

void GLESStateCache::DepthMask(const GLESFunctions& gl, bool on) {
    const uint32_t value = on ? 1 : 0;
    if (Change(m_depthMask, &value, 1)) gl.DepthMask(on ? GL_TRUE : GL_FALSE);
}

void GLESStateCache::FogDensity(const GLESFunctions& gl, int32_t density) {
    if (Change(m_fogDensity, &density, 1)) gl.Fogx(GL_FOG_DENSITY, density);
}

void GLESStateCache::FogColor(const GLESFunctions& gl, const int32_t color[4]) {
    if (Change(m_fogColor, color, 4)) gl.Fogxv(GL_FOG_COLOR, color);
}

void GLESStateCache::LineWidth(const GLESFunctions& gl, int32_t width) {
    if (Change(m_lineWidth, &width, 1)) gl.LineWidthx(width);
}

void GLESStateCache::PolygonOffset(const GLESFunctions& gl, int32_t offset) {
    // One value serves as both factor and units, so one word is enough to compare.
    if (Change(m_polygonOffset, &offset, 1)) gl.PolygonOffsetx(offset, offset);
}

void GLESStateCache::ShadeModel(const GLESFunctions& gl, uint32_t mode) {
    if (Change(m_shadeModel, &mode, 1)) gl.ShadeModel(mode);
}

void GLESStateCache::ClearColor(const GLESFunctions& gl, const int32_t color[4]) {
    if (Change(m_clearColor, color, 4)) gl.ClearColorx(color[0], color[1], color[2], color[3]);
}

void GLESStateCache::Color(const GLESFunctions& gl, const uint8_t color[4]) {
    // Packs the four bytes into one word: 255, 128, 0, 255 becomes 0xFF8000FF. The casts come
    // before the shifts because a byte promotes to signed int, where 255 << 24 does not fit.
    const uint32_t value = static_cast<uint32_t>(color[0]) << 24 | static_cast<uint32_t>(color[1]) << 16 |
                           static_cast<uint32_t>(color[2]) << 8 | color[3];
    if (Change(m_color, &value, 1)) gl.Color4ub(color[0], color[1], color[2], color[3]);
    if (!IsKnownOff(m_capabilities[2].known, m_capabilities[2].words[0])) ForgetMaterialColors();
}

void GLESStateCache::Material(const GLESFunctions& gl, uint32_t parameter, const int32_t value[4]) {
    Value* slot = nullptr;
    switch (parameter) {
    case GL_EMISSION: slot = &m_emission; break;
    case GL_AMBIENT: slot = &m_ambient; break;
    case GL_DIFFUSE: slot = &m_diffuse; break;
    case GL_SPECULAR: slot = &m_specular; break;
    default: break;
    }
    const bool tracked = parameter == GL_AMBIENT || parameter == GL_DIFFUSE;
    // With colour material on or unknown, a recorded ambient or diffuse could be replaced by the
    // current colour at once. The call is therefore sent without a comparison and both slots stay
    // unknown.
    if (tracked && !IsKnownOff(m_capabilities[2].known, m_capabilities[2].words[0])) {
        gl.Materialxv(GL_FRONT_AND_BACK, parameter, value);
        ForgetMaterialColors();
        return;
    }
    if (!slot || Change(*slot, value, 4)) gl.Materialxv(GL_FRONT_AND_BACK, parameter, value);
}

void GLESStateCache::Shininess(const GLESFunctions& gl, int32_t shininess) {
    if (Change(m_shininess, &shininess, 1)) gl.Materialx(GL_FRONT_AND_BACK, GL_SHININESS, shininess);
}

void GLESStateCache::LightModelAmbient(const GLESFunctions& gl, const int32_t color[4]) {
    if (Change(m_lightModelAmbient, color, 4)) gl.LightModelxv(GL_LIGHT_MODEL_AMBIENT, color);
}

void GLESStateCache::LightColor(const GLESFunctions& gl, uint32_t light, uint32_t parameter, const int32_t value[4]) {
    Value* slot = nullptr;
    if (light < kLights) {
        Light& l = m_lights[light];
        if (parameter == GL_AMBIENT) slot = &l.ambient;
        if (parameter == GL_DIFFUSE) slot = &l.diffuse;
        if (parameter == GL_SPECULAR) slot = &l.specular;
    }
    if (!slot || Change(*slot, value, 4)) gl.Lightxv(GL_LIGHT0 + light, parameter, value);
}

void GLESStateCache::LightAttenuation(const GLESFunctions& gl, uint32_t light, uint32_t parameter, int32_t value) {
    Value* slot = nullptr;
    if (light < kLights) {
        Light& l = m_lights[light];
        if (parameter == GL_CONSTANT_ATTENUATION) slot = &l.constant;
        if (parameter == GL_LINEAR_ATTENUATION) slot = &l.linear;
        if (parameter == GL_QUADRATIC_ATTENUATION) slot = &l.quadratic;
    }
    if (!slot || Change(*slot, &value, 1)) gl.Lightx(GL_LIGHT0 + light, parameter, value);
}

// GL transforms a light's position by the model-view matrix loaded at the moment of the call and
// keeps the result. ModelView must therefore run first, and an equal position may be skipped only
// if the matrices are equal too.
void GLESStateCache::LightPosition(const GLESFunctions& gl, uint32_t light, const int32_t position[4]) {
    if (light >= kLights) {
        gl.Lightxv(GL_LIGHT0 + light, GL_POSITION, position);
        return;
    }
    Light& l = m_lights[light];
    const bool modelViewKnown = m_view.known && m_world.known;
    // A direction has w = 0, which cancels the translation in words 12 to 14. Moving the world
    // matrix from x = 0 to x = 5 thus sends nothing for a directional light, but sends a light
    // with w = 1 again.
    const uint32_t worldWords = position[3] == 0 ? kDirectionWords : 16;
    const bool same = modelViewKnown && l.position.known && l.positionView.known &&
                      std::memcmp(l.position.words, position, 4 * sizeof(uint32_t)) == 0 &&
                      std::memcmp(l.positionView.words, m_view.words, 16 * sizeof(uint32_t)) == 0 &&
                      std::memcmp(l.positionWorld.words, m_world.words, worldWords * sizeof(uint32_t)) == 0;
    if (same) return;
    gl.Lightxv(GL_LIGHT0 + light, GL_POSITION, position);
    std::memcpy(l.position.words, position, 4 * sizeof(uint32_t));
    l.positionView = m_view;
    l.positionWorld = m_world;
    // If either matrix was unknown, the record is marked unknown as well, so the next call is sent
    // even with the same values.
    l.position.known = l.positionView.known = l.positionWorld.known = modelViewKnown;
}

void GLESStateCache::Viewport(const GLESFunctions& gl, const int32_t viewport[4]) {
    if (Change(m_viewport, viewport, 4)) gl.Viewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

void GLESStateCache::MatrixMode(const GLESFunctions& gl, uint32_t mode) {
    if (Change(m_matrixMode, &mode, 1)) gl.MatrixMode(mode);
}

void GLESStateCache::Projection(const GLESFunctions& gl, const float matrix[16]) {
    // Compared before the mode is touched, so an unchanged matrix does not cause a switch of
    // matrix mode.
    if (!Change(m_projection, matrix, 16)) return;
    MatrixMode(gl, GL_PROJECTION);
    gl.LoadMatrixf(matrix);
}

void GLESStateCache::ModelView(const GLESFunctions& gl, const float view[16], const float world[16]) {
    // Both results are taken before the test: joining the two calls with || would skip the second
    // when the view changed, and the new world matrix would go unrecorded.
    const bool viewChanged = Change(m_view, view, 16);
    const bool worldChanged = Change(m_world, world, 16);
    if (!viewChanged && !worldChanged) return;
    MatrixMode(gl, GL_MODELVIEW);
    gl.LoadMatrixf(view);
    // GL multiplies on the right, giving view x world: a vertex goes through the world matrix
    // first, then the view.
    gl.MultMatrixf(world);
}

// ---- texture units ----

void GLESStateCache::SelectUnit(const GLESFunctions& gl, uint32_t unit) {
    if (Change(m_activeUnit, &unit, 1)) gl.ActiveTexture(GL_TEXTURE0 + unit);
}

// GL keeps this selector apart from the one in SelectUnit: this one steers texture coordinate
// arrays, the other bindings, environments and texture matrices.
void GLESStateCache::SelectClientUnit(const GLESFunctions& gl, uint32_t unit) {
    if (Change(m_clientUnit, &unit, 1)) gl.ClientActiveTexture(GL_TEXTURE0 + unit);
}

void GLESStateCache::ActiveTexture(const GLESFunctions& gl, uint32_t unit) { SelectUnit(gl, unit); }

void GLESStateCache::BindTexture(const GLESFunctions& gl, uint32_t unit, uint32_t texture) {
    // Units from kUnits up have no record, so their calls go straight through.
    if (unit < kUnits && !Change(m_units[unit].texture, &texture, 1)) return;
    SelectUnit(gl, unit);
    gl.BindTexture(GL_TEXTURE_2D, texture);
}

void GLESStateCache::Texture2D(const GLESFunctions& gl, uint32_t unit, bool on) {
    const uint32_t value = on ? 1 : 0;
    if (unit < kUnits && !Change(m_units[unit].enabled, &value, 1)) return;
    SelectUnit(gl, unit);
    if (on) gl.Enable(GL_TEXTURE_2D);
    else gl.Disable(GL_TEXTURE_2D);
}

void GLESStateCache::TextureMatrix(const GLESFunctions& gl, uint32_t unit, const float* matrix) {
    // A null matrix means identity and is compared as such, so null after an explicit identity
    // sends nothing.
    if (unit < kUnits && !Change(m_units[unit].matrix, matrix ? matrix : kIdentity, 16)) return;
    // Each unit has its own texture matrix, so the unit must be selected before the load.
    SelectUnit(gl, unit);
    MatrixMode(gl, GL_TEXTURE);
    if (matrix) gl.LoadMatrixf(matrix);
    else gl.LoadIdentity();
}

void GLESStateCache::TexEnv(const GLESFunctions& gl, uint32_t unit, uint32_t parameter, int32_t value) {
    int index = -1;
    switch (parameter) {
    case GL_TEXTURE_ENV_MODE: index = 0; break;
    case GL_COMBINE_RGB: index = 1; break;
    case GL_RGB_SCALE: index = 2; break;
    case GL_SRC0_RGB: index = 3; break;
    case GL_SRC1_RGB: index = 4; break;
    case GL_SRC2_RGB: index = 5; break;
    case GL_COMBINE_ALPHA: index = 6; break;
    case GL_SRC0_ALPHA: index = 7; break;
    case GL_SRC1_ALPHA: index = 8; break;
    case GL_SRC2_ALPHA: index = 9; break;
    default: break;
    }
    // An index of -1 marks a parameter that is not recorded; it is sent each time.
    if (unit < kUnits && index >= 0 && !Change(m_units[unit].env[index], &value, 1)) return;
    SelectUnit(gl, unit);
    gl.TexEnvx(GL_TEXTURE_ENV, parameter, value);
}

void GLESStateCache::TexEnvColor(const GLESFunctions& gl, uint32_t unit, const int32_t color[4]) {
    if (unit < kUnits && !Change(m_units[unit].envColor, color, 4)) return;
    SelectUnit(gl, unit);
    gl.TexEnvxv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, color);
}

// Wrap and filter belong to the texture object, not to the unit, so they are recorded by texture
// name. A filter set on texture 7 through unit 0 is not sent again when texture 7 is bound to unit
// 1. BindTexture must come first, as it decides which texture is meant.
void GLESStateCache::TexParameter(const GLESFunctions& gl, uint32_t unit, uint32_t parameter, int32_t value) {
    const uint32_t texture = GetBoundTexture(unit);
    uint32_t* slot = nullptr;
    if (texture < kSampledTextures) {
        Sampling& s = m_sampling[texture];
        if (parameter == GL_TEXTURE_WRAP_S) slot = &s.wrapS;
        if (parameter == GL_TEXTURE_WRAP_T) slot = &s.wrapT;
        if (parameter == GL_TEXTURE_MIN_FILTER) slot = &s.minFilter;
        if (parameter == GL_TEXTURE_MAG_FILTER) slot = &s.magFilter;
    }
    // Every value of these parameters is a GL enumerant, never 0: 0 stands for unknown.
    if (slot && value != 0 && *slot == static_cast<uint32_t>(value)) return;
    SelectUnit(gl, unit);
    gl.TexParameterx(GL_TEXTURE_2D, parameter, value);
    if (slot) *slot = static_cast<uint32_t>(value);
}

uint32_t GLESStateCache::GetBoundTexture(uint32_t unit) const {
    // All bits set stands for an unknown binding. TexParameter finds no sampling record for it and
    // sends the call.
    if (unit >= kUnits || !m_units[unit].texture.known) return 0xFFFFFFFFu;
    return m_units[unit].texture.words[0];
}

// ---- buffers and client arrays ----

void GLESStateCache::BindBuffer(const GLESFunctions& gl, uint32_t target, uint32_t buffer) {
    Value* slot = target == GL_ARRAY_BUFFER ? &m_arrayBuffer : target == GL_ELEMENT_ARRAY_BUFFER ? &m_elementBuffer : nullptr;
    if (!slot || Change(*slot, &buffer, 1)) gl.BindBuffer(target, buffer);
}

void GLESStateCache::ClientArray(const GLESFunctions& gl, uint32_t array, uint32_t unit, bool on) {
    Value* slot = ArraySlot(array, unit, false);
    const uint32_t value = on ? 1 : 0;
    if (slot && !Change(*slot, &value, 1)) return;
    if (array == GL_TEXTURE_COORD_ARRAY) SelectClientUnit(gl, unit);
    if (on) gl.EnableClientState(array);
    else gl.DisableClientState(array);
}

void GLESStateCache::ArrayPointer(const GLESFunctions& gl, uint32_t array, uint32_t unit, int32_t size, uint32_t type,
                                  int32_t stride, uint32_t buffer, const void* pointer) {
    const uint64_t address = reinterpret_cast<uintptr_t>(pointer);
    // Word 3 must remain the buffer name, because BufferDeleted looks for it there. The address is
    // widened to 64 bits first, so the shift by 32 is valid with 32-bit pointers too and then
    // gives 0.
    const uint32_t value[6] = {static_cast<uint32_t>(size), type, static_cast<uint32_t>(stride), buffer,
                               static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32)};
    Value* slot = ArraySlot(array, unit, true);
    if (slot && !Change(*slot, value, 6)) return;
    // The pointer call takes the buffer bound at the time.
    BindBuffer(gl, GL_ARRAY_BUFFER, buffer);
    switch (array) {
    case GL_VERTEX_ARRAY: gl.VertexPointer(size, type, stride, pointer); break;
    case GL_NORMAL_ARRAY: gl.NormalPointer(type, stride, pointer); break;
    case GL_COLOR_ARRAY: gl.ColorPointer(size, type, stride, pointer); break;
    case GL_TEXTURE_COORD_ARRAY:
        SelectClientUnit(gl, unit);
        gl.TexCoordPointer(size, type, stride, pointer);
        break;
    default: break;
    }
}

// ---- notices ----

void GLESStateCache::DrawIssued() {
    // After a draw with the colour array enabled, GL leaves the current colour undefined, so it
    // has to be forgotten, and with it the material colours that may follow it. With the array
    // known to be off, the draw leaves the colour alone.
    if (IsKnownOff(m_colorArray.known, m_colorArray.words[0])) return;
    m_color.known = false;
    if (!IsKnownOff(m_capabilities[2].known, m_capabilities[2].words[0])) ForgetMaterialColors();
}

void GLESStateCache::TextureDeleted(uint32_t texture) {
    for (Unit& unit : m_units) {
        // GL itself binds 0 in place of a deleted texture, so the record becomes 0 and stays
        // known.
        if (unit.texture.known && unit.texture.words[0] == texture) unit.texture.words[0] = 0;
    }
    TextureCreated(texture);
}

void GLESStateCache::TextureCreated(uint32_t texture) {
    // GL may hand out a deleted name again, and the new texture starts with default sampling;
    // values kept from the old one would hold back calls that it needs.
    if (texture < kSampledTextures) m_sampling[texture] = Sampling{0, 0, 0, 0};
}

void GLESStateCache::BufferDeleted(uint32_t buffer) {
    // GL ignores the deletion of buffer 0. Going on would forget the pointers into client memory,
    // which carry buffer 0 in word 3.
    if (buffer == 0) return;
    Value* bindings[2] = {&m_arrayBuffer, &m_elementBuffer};
    for (Value* binding : bindings) {
        if (binding->known && binding->words[0] == buffer) binding->words[0] = 0;
    }
    Value* pointers[3 + kUnits] = {&m_vertexPointer, &m_normalPointer, &m_colorPointer};
    for (uint32_t i = 0; i < kUnits; ++i) pointers[3 + i] = &m_units[i].texCoordPointer;
    for (Value* pointer : pointers) {
        // A later buffer can get the same name, and an equal-looking pointer would then be skipped
        // though GL needs it set again.
        if (pointer->known && pointer->words[3] == buffer) pointer->known = false;
    }
}

}  // namespace EngineCore
