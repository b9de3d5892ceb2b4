#pragma once
// What the OpenGL ES context holds, as far as the driver set it. The render-state cache of the current
// GFXDeviceContext says what the next draw wants and its dirty bits say which states to look at; this
// says what GL already has, so the driver sends a value only when it differs. Every piece of
// fixed-function state the driver sends goes through here: capabilities, blending, alpha test, depth,
// culling, fog, raster states, the colour, the material, the light slots, the viewport, the three
// matrices, the texture units (binding, enable, matrix, environment and its colour), the sampling of each
// texture, the buffer bindings and the client arrays. A draw whose state matches the one before costs
// its draw call alone.
//
// Each value is known or unknown; an unknown value is always sent, and then known. Invalidate makes
// everything unknown: the device calls it when it starts and stops, and GFXDevice::InvalidateAPIStateCache
// is the entry for code that issues GL calls of its own on the context (or makes a new context) before it
// hands the context back to the device. One GL context serves the process's device, so there is one
// instance. Main thread only.

#include <cstdint>

namespace EngineCore {

struct GLESFunctions;

class GLESStateCache {
public:
    static constexpr uint32_t kUnits = 8;
    static constexpr uint32_t kLights = 8;
    /// Textures whose sampling is remembered: names below this; the sampling of others is always sent.
    static constexpr uint32_t kSampledTextures = 4096;

    /// The driver's instance.
    static GLESStateCache& Instance();

    /// Forgets everything GL holds: every value becomes unknown.
    void Invalidate();

    // Server state. Each sends its call (or calls) when the value differs from GL's or GL's is unknown.
    /// glEnable / glDisable of a capability (GL_LIGHTi included; GL_TEXTURE_2D goes through Texture2D).
    void Capability(const GLESFunctions& gl, uint32_t cap, bool on);
    void BlendFunc(const GLESFunctions& gl, uint32_t source, uint32_t destination);
    void AlphaFunc(const GLESFunctions& gl, uint32_t func, int32_t reference);
    /// glColorMask with the same value for the four channels.
    void ColorMask(const GLESFunctions& gl, bool on);
    void CullFace(const GLESFunctions& gl, uint32_t face);
    void DepthFunc(const GLESFunctions& gl, uint32_t func);
    void DepthMask(const GLESFunctions& gl, bool on);
    void FogDensity(const GLESFunctions& gl, int32_t density);
    void FogColor(const GLESFunctions& gl, const int32_t color[4]);
    void LineWidth(const GLESFunctions& gl, int32_t width);
    /// glPolygonOffsetx(offset, offset).
    void PolygonOffset(const GLESFunctions& gl, int32_t offset);
    void ShadeModel(const GLESFunctions& gl, uint32_t mode);
    void ClearColor(const GLESFunctions& gl, const int32_t color[4]);
    /// glColor4ub.
    void Color(const GLESFunctions& gl, const uint8_t color[4]);
    /// glMaterialxv(GL_FRONT_AND_BACK, ...) of GL_EMISSION, GL_AMBIENT, GL_DIFFUSE or GL_SPECULAR. While
    /// GL_COLOR_MATERIAL may be on, the ambient and diffuse colours follow the vertex colour: they are
    /// always sent and stay unknown.
    void Material(const GLESFunctions& gl, uint32_t parameter, const int32_t value[4]);
    void Shininess(const GLESFunctions& gl, int32_t shininess);
    void LightModelAmbient(const GLESFunctions& gl, const int32_t color[4]);
    /// glLightxv of light slot i: GL_AMBIENT, GL_DIFFUSE or GL_SPECULAR.
    void LightColor(const GLESFunctions& gl, uint32_t light, uint32_t parameter, const int32_t value[4]);
    /// glLightx of light slot i: GL_CONSTANT_ATTENUATION, GL_LINEAR_ATTENUATION or
    /// GL_QUADRATIC_ATTENUATION.
    void LightAttenuation(const GLESFunctions& gl, uint32_t light, uint32_t parameter, int32_t value);
    /// GL_POSITION of light slot i. GL keeps it in eye space, through the model-view matrix of the moment,
    /// so it is sent again when that matrix differs from the one it was sent under; the direction of a
    /// directional light (w = 0) does not depend on the world matrix's translation.
    void LightPosition(const GLESFunctions& gl, uint32_t light, const int32_t position[4]);
    void Viewport(const GLESFunctions& gl, const int32_t viewport[4]);
    /// glMatrixMode(GL_PROJECTION), glLoadMatrixf.
    void Projection(const GLESFunctions& gl, const float matrix[16]);
    /// glMatrixMode(GL_MODELVIEW), glLoadMatrixf(view), glMultMatrixf(world).
    void ModelView(const GLESFunctions& gl, const float view[16], const float world[16]);
    /// The matrix mode left after the matrices of an apply (the texture matrices change it).
    void MatrixMode(const GLESFunctions& gl, uint32_t mode);

    // Texture units. A unit is selected with glActiveTexture only when something is sent for it.
    void ActiveTexture(const GLESFunctions& gl, uint32_t unit);
    void BindTexture(const GLESFunctions& gl, uint32_t unit, uint32_t texture);
    /// GL_TEXTURE_2D on the unit.
    void Texture2D(const GLESFunctions& gl, uint32_t unit, bool on);
    /// The unit's texture matrix; null is the identity (glLoadIdentity).
    void TextureMatrix(const GLESFunctions& gl, uint32_t unit, const float* matrix);
    /// glTexEnvx(GL_TEXTURE_ENV, parameter, value): the mode, the combiner functions, scale and sources.
    void TexEnv(const GLESFunctions& gl, uint32_t unit, uint32_t parameter, int32_t value);
    void TexEnvColor(const GLESFunctions& gl, uint32_t unit, const int32_t color[4]);
    /// glTexParameterx on the texture bound to the unit: wrap modes and filters.
    void TexParameter(const GLESFunctions& gl, uint32_t unit, uint32_t parameter, int32_t value);
    /// The texture bound to the unit now; 0xFFFFFFFF when unknown.
    uint32_t GetBoundTexture(uint32_t unit) const;

    // Buffers and client arrays.
    /// GL_ARRAY_BUFFER or GL_ELEMENT_ARRAY_BUFFER.
    void BindBuffer(const GLESFunctions& gl, uint32_t target, uint32_t buffer);
    /// Enables or disables a client array: GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_COLOR_ARRAY, or the
    /// GL_TEXTURE_COORD_ARRAY of a unit (selected with glClientActiveTexture when a call is needed).
    void ClientArray(const GLESFunctions& gl, uint32_t array, uint32_t unit, bool on);
    /// glVertexPointer / glNormalPointer / glColorPointer / glTexCoordPointer of an array, fed from a
    /// buffer object (pointer = the byte offset) or client memory (buffer 0).
    void ArrayPointer(const GLESFunctions& gl, uint32_t array, uint32_t unit, int32_t size, uint32_t type,
                      int32_t stride, uint32_t buffer, const void* pointer);

    // Notices of what GL changed by itself.
    /// A draw ran: with the colour array on, GL's current colour is undefined after it (and with colour
    /// material, the material colours).
    void DrawIssued();
    /// A texture was deleted: the units it was bound to are back to 0 and its sampling is forgotten.
    void TextureDeleted(uint32_t texture);
    /// A buffer object was deleted: bindings to it are back to 0, and arrays that read from it must be
    /// pointed again.
    void BufferDeleted(uint32_t buffer);
    /// A texture name was made: whatever was known of an earlier texture of that name goes.
    void TextureCreated(uint32_t texture);

private:
    GLESStateCache() { Invalidate(); }

    // A value of up to 16 words (bit patterns: floats compare bitwise) that GL holds, or unknown.
    struct Value {
        bool known;
        uint32_t words[16];
    };
    struct Light {
        Value ambient, diffuse, specular, constant, linear, quadratic, position;
        Value positionView, positionWorld;  // the model-view matrix the position was sent under
    };
    struct Unit {
        Value texture, enabled, matrix, envColor;
        Value env[10];  // mode, combine RGB, RGB scale, three RGB sources, combine alpha, three alpha sources
        Value texCoordArray, texCoordPointer;
    };
    struct Sampling {
        uint32_t wrapS, wrapT, minFilter, magFilter;  // 0 = unknown
    };

    // Whether value differs from what the slot holds (or the slot is unknown); the slot then holds it.
    static bool Change(Value& slot, const void* value, uint32_t words);
    void SelectUnit(const GLESFunctions& gl, uint32_t unit);
    void SelectClientUnit(const GLESFunctions& gl, uint32_t unit);
    void ForgetMaterialColors();
    Value* CapabilitySlot(uint32_t cap);
    Value* ArraySlot(uint32_t array, uint32_t unit, bool pointer);

    Value m_capabilities[10];  // blend, alpha test, colour material, cull, depth, fog, lighting, normalize,
                               // polygon offset fill, line smooth
    Value m_blendFunc, m_alphaFunc, m_colorMask, m_cullFace, m_depthFunc, m_depthMask, m_fogDensity, m_fogColor,
        m_lineWidth, m_polygonOffset, m_shadeModel, m_clearColor, m_color;
    Value m_emission, m_ambient, m_diffuse, m_specular, m_shininess, m_lightModelAmbient;
    Value m_lightEnabled[kLights];
    Light m_lights[kLights];
    Value m_viewport, m_matrixMode, m_projection, m_view, m_world;
    Value m_activeUnit, m_clientUnit;
    Unit m_units[kUnits];
    Value m_arrayBuffer, m_elementBuffer;
    Value m_vertexArray, m_normalArray, m_colorArray, m_vertexPointer, m_normalPointer, m_colorPointer;
    Sampling m_sampling[kSampledTextures];
};

}  // namespace EngineCore
