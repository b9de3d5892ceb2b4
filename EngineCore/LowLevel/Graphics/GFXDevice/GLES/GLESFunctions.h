/*
 * Turns one list of GL entry points into a struct of function pointers and keeps a static pointer
 * to the table in use. A caller takes the table from Get and calls through its members, so Install
 * redirects the calls by changing a single pointer. The same list also fills the library's table,
 * so a new entry point needs one more X line and nothing else to have its member and its system
 * address. A reference taken from Get before an Install still names the earlier table, so code
 * that should follow the switch has to ask Get again.
 */
#pragma once
// The table of OpenGL ES 1.1 entry points that the driver calls. Every GL call of the driver goes through
// the current table, so a test can put a recording table in front of the library and check the order of
// the calls. The table starts out pointing at the library's own entry points.

#include <GLES/gl.h>

namespace EngineCore {

// Each entry: return type, name without the "gl" prefix, parameter list, argument list.
#define ENGINE_GLES_FUNCTIONS(X)                                                                         \
    X(void, ActiveTexture, (GLenum texture), (texture))                                                  \
    X(void, AlphaFuncx, (GLenum func, GLclampx ref), (func, ref))                                        \
    X(void, BindBuffer, (GLenum target, GLuint buffer), (target, buffer))                                \
    X(void, BindTexture, (GLenum target, GLuint texture), (target, texture))                             \
    X(void, BlendFunc, (GLenum sfactor, GLenum dfactor), (sfactor, dfactor))                             \
    X(void, BufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage),                \
      (target, size, data, usage))                                                                       \
    X(void, BufferSubData, (GLenum target, GLintptr offset, GLsizeiptr size, const void* data),          \
      (target, offset, size, data))                                                                      \
    X(void, Clear, (GLbitfield mask), (mask))                                                            \
    X(void, ClearColorx, (GLclampx r, GLclampx g, GLclampx b, GLclampx a), (r, g, b, a))                 \
    X(void, ClientActiveTexture, (GLenum texture), (texture))                                            \
    X(void, Color4ub, (GLubyte r, GLubyte g, GLubyte b, GLubyte a), (r, g, b, a))                        \
    X(void, ColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))               \
    X(void, ColorPointer, (GLint size, GLenum type, GLsizei stride, const void* pointer),                \
      (size, type, stride, pointer))                                                                     \
    X(void, CompressedTexImage2D,                                                                        \
      (GLenum target, GLint level, GLenum internalformat, GLsizei width, GLsizei height, GLint border,    \
       GLsizei imageSize, const void* data),                                                             \
      (target, level, internalformat, width, height, border, imageSize, data))                           \
    X(void, CopyTexSubImage2D,                                                                           \
      (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x, GLint y, GLsizei width,        \
       GLsizei height),                                                                                  \
      (target, level, xoffset, yoffset, x, y, width, height))                                            \
    X(void, CullFace, (GLenum mode), (mode))                                                             \
    X(void, DeleteBuffers, (GLsizei n, const GLuint* buffers), (n, buffers))                             \
    X(void, DeleteTextures, (GLsizei n, const GLuint* textures), (n, textures))                          \
    X(void, DepthFunc, (GLenum func), (func))                                                            \
    X(void, DepthMask, (GLboolean flag), (flag))                                                         \
    X(void, Disable, (GLenum cap), (cap))                                                                \
    X(void, DisableClientState, (GLenum array), (array))                                                 \
    X(void, DrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count))                 \
    X(void, DrawElements, (GLenum mode, GLsizei count, GLenum type, const void* indices),                \
      (mode, count, type, indices))                                                                      \
    X(void, Enable, (GLenum cap), (cap))                                                                 \
    X(void, EnableClientState, (GLenum array), (array))                                                  \
    X(void, Flush, (), ())                                                                               \
    X(void, Fogx, (GLenum pname, GLfixed param), (pname, param))                                         \
    X(void, Fogxv, (GLenum pname, const GLfixed* param), (pname, param))                                 \
    X(void, GenBuffers, (GLsizei n, GLuint* buffers), (n, buffers))                                      \
    X(void, GenTextures, (GLsizei n, GLuint* textures), (n, textures))                                   \
    X(void, GetBufferParameteriv, (GLenum target, GLenum pname, GLint* params), (target, pname, params)) \
    X(GLenum, GetError, (), ())                                                                          \
    X(void, GetFloatv, (GLenum pname, GLfloat* data), (pname, data))                                     \
    X(void, GetIntegerv, (GLenum pname, GLint* data), (pname, data))                                     \
    X(const GLubyte*, GetString, (GLenum name), (name))                                                  \
    X(void, Hint, (GLenum target, GLenum mode), (target, mode))                                          \
    X(void, LightModelxv, (GLenum pname, const GLfixed* param), (pname, param))                          \
    X(void, Lightx, (GLenum light, GLenum pname, GLfixed param), (light, pname, param))                  \
    X(void, Lightxv, (GLenum light, GLenum pname, const GLfixed* params), (light, pname, params))        \
    X(void, LineWidthx, (GLfixed width), (width))                                                        \
    X(void, LoadIdentity, (), ())                                                                        \
    X(void, LoadMatrixf, (const GLfloat* m), (m))                                                        \
    X(void, Materialx, (GLenum face, GLenum pname, GLfixed param), (face, pname, param))                 \
    X(void, Materialxv, (GLenum face, GLenum pname, const GLfixed* param), (face, pname, param))         \
    X(void, MatrixMode, (GLenum mode), (mode))                                                           \
    X(void, MultMatrixf, (const GLfloat* m), (m))                                                        \
    X(void, NormalPointer, (GLenum type, GLsizei stride, const void* pointer), (type, stride, pointer))  \
    X(void, PixelStorei, (GLenum pname, GLint param), (pname, param))                                    \
    X(void, PolygonOffsetx, (GLfixed factor, GLfixed units), (factor, units))                            \
    X(void, ReadPixels,                                                                                  \
      (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels),       \
      (x, y, width, height, format, type, pixels))                                                       \
    X(void, ShadeModel, (GLenum mode), (mode))                                                           \
    X(void, TexCoordPointer, (GLint size, GLenum type, GLsizei stride, const void* pointer),             \
      (size, type, stride, pointer))                                                                     \
    X(void, TexEnvx, (GLenum target, GLenum pname, GLfixed param), (target, pname, param))               \
    X(void, TexEnvxv, (GLenum target, GLenum pname, const GLfixed* params), (target, pname, params))     \
    X(void, TexImage2D,                                                                                  \
      (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border,    \
       GLenum format, GLenum type, const void* pixels),                                                  \
      (target, level, internalformat, width, height, border, format, type, pixels))                      \
    X(void, TexParameterx, (GLenum target, GLenum pname, GLfixed param), (target, pname, param))         \
    X(void, TexSubImage2D,                                                                               \
      (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height,          \
       GLenum format, GLenum type, const void* pixels),                                                  \
      (target, level, xoffset, yoffset, width, height, format, type, pixels))                            \
    X(void, VertexPointer, (GLint size, GLenum type, GLsizei stride, const void* pointer),               \
      (size, type, stride, pointer))                                                                     \
    X(void, Viewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))

/// One pointer per entry point of ENGINE_GLES_FUNCTIONS.
struct GLESFunctions {
// Declares one function pointer per list entry. The line X(void, Clear, (GLbitfield mask), (mask))
// becomes a member named Clear that takes a GLbitfield and returns void, and X(GLenum, GetError,
// (), ()) becomes a member GetError without parameters. The parameter list sits in its own
// parentheses so that its commas do not split it into several macro arguments. GL_APIENTRY carries
// the calling convention of the GL headers; without it the pointer type would not match the
// library's functions on platforms where that convention differs from the default. The argument
// list goes unused in this expansion, but the macro must still accept all four parts.
#define ENGINE_GLES_FUNCTION_MEMBER(ret, name, params, args) ret(GL_APIENTRY* name) params;
    // The members stand in list order: ActiveTexture first, AlphaFuncx second, Viewport last. The
    // system table is initialised by position from the same list, so inserting or moving an X line
    // shifts both together, while a member written by hand between them would break the match. The
    // struct has to stay an aggregate for that initialiser to compile, so it can take no
    // constructor and no virtual function; the private pointer below does no harm because it is
    // static. The members have no default value, so a table made elsewhere must set each pointer
    // that will be called, for instance by starting as a copy of System().
    ENGINE_GLES_FUNCTIONS(ENGINE_GLES_FUNCTION_MEMBER)
#undef ENGINE_GLES_FUNCTION_MEMBER

    /// The table the driver calls now.
    static const GLESFunctions& Get() { return *sCurrent; }
    /// The library's own entry points.
    static const GLESFunctions& System();
    /// Makes the driver call through the given table; null goes back to the library's entry points.
    /// The table must outlive its use.
    static void Install(const GLESFunctions* table);

private:
    // Shared by the whole process and not null at any time: it is initialised with the address of
    // the library's table, which needs no code to run at startup, and Install puts that address
    // back when it is given null. That is why Get can dereference it without a check. It does not
    // own what it points to. Install stores the address and copies nothing, so a later change to
    // an installed table shows in the next call, and a table on a test's stack has to be replaced,
    // for example by Install(nullptr), before it goes out of scope. The pointer has no lock, so
    // switch tables while no other thread draws.
    static const GLESFunctions* sCurrent;
};

}  // namespace EngineCore
