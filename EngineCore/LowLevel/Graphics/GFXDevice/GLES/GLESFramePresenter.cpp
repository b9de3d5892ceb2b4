/*
 * Keeps an offscreen framebuffer the size of the game's frame and shows its colour texture in a
 * window, turned, scaled to fit and centred between black bars. Create needs a current GL context;
 * after it, BindFrame directs drawing into the frame and Present draws the finished picture to
 * another framebuffer, which stays bound, so BindFrame is needed again before the next frame.
 * PictureRect and PictureToFrame serve both Present and WindowToFrame, so a window position maps
 * to the pixel displayed there.
 */
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESFramePresenter.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESFramebufferFunctions.h"

namespace EngineCore {

namespace {

// Accepts only a whole space-separated word, since strstr also finds a name inside a longer one. A
// null list gives false.
bool HasExtension(const char* name) {
    const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    const size_t length = std::strlen(name);
    for (const char* at = list ? std::strstr(list, name) : nullptr; at; at = std::strstr(at + 1, name)) {
        const bool starts = at == list || at[-1] == ' ';
        if (starts && (at[length] == ' ' || at[length] == '\0')) return true;
    }
    return false;
}

// Rounds up to a power of two, keeping exact ones: 320 gives 512, 256 stays 256.
uint16_t PowerOfTwoAbove(uint16_t n) {
    uint32_t p = 1;
    while (p < n) p <<= 1;
    return static_cast<uint16_t>(p);
}

// A point of the window's picture (x right, y up, -1..1) as the point of the frame it shows: the inverse of
// the input device's turn of a frame position by the viewport rotation, which gives the game the picture's
// own axes.
void PictureToFrame(int16_t rotation, float x, float y, float& frameX, float& frameY) {
    // At 90 the picture's bottom left (-1, -1) shows the frame's top left (-1, 1). An angle not
    // listed counts as unturned.
    switch (rotation) {
    case 90: frameX = y, frameY = -x; break;
    case -90: frameX = -y, frameY = x; break;
    case 180: frameX = -x, frameY = -y; break;
    default: frameX = x, frameY = y; break;
    }
}

}  // namespace

bool GLESFramePresenter::Create(Loader loader, uint16_t width, uint16_t height) {
    // A repeated call starts from nothing, and each failure below ends in Destroy too, so a failed
    // Create leaves an empty presenter.
    Destroy();
    mFunctions = new (std::nothrow) GLESFramebufferFunctions;
    if (width == 0 || height == 0 || !mFunctions || !mFunctions->Load(loader)) {
        Log::Error(2, "GLES frame: no offscreen framebuffer for the frame (empty size or no OES framebuffer)");
        Destroy();
        return false;
    }
    // Without either extension a 320x480 frame gets a 512x512 texture and fills only its lower
    // left part; Present scales its texture coordinates to match.
    const bool npot = HasExtension("GL_OES_texture_npot") || HasExtension("GL_ARB_texture_non_power_of_two");
    mTextureWidth = npot ? width : PowerOfTwoAbove(width);
    mTextureHeight = npot ? height : PowerOfTwoAbove(height);
    GLint units = 1;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
    mTextureUnits = units > 0 ? units : 1;

    GLuint name = 0;
    glActiveTexture(GL_TEXTURE0);
    glGenTextures(1, &name);
    mTexture = name;
    glBindTexture(GL_TEXTURE_2D, mTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, mTextureWidth, mTextureHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The texture has one level, and GL's default minifying filter expects mipmaps, which would
    // leave it incomplete and unusable for drawing.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    mFilter = GL_NEAREST;
    glBindTexture(GL_TEXTURE_2D, 0);

    mFunctions->GenRenderbuffers(1, &name);
    mDepthBuffer = name;
    mFunctions->BindRenderbuffer(GL_RENDERBUFFER_OES, mDepthBuffer);
    // Takes the texture's size, not the frame's: the OES extension wants all attachments of a
    // framebuffer to have equal dimensions.
    mFunctions->RenderbufferStorage(GL_RENDERBUFFER_OES, GL_DEPTH_COMPONENT16_OES, mTextureWidth, mTextureHeight);
    mFunctions->BindRenderbuffer(GL_RENDERBUFFER_OES, 0);

    mFunctions->GenFramebuffers(1, &name);
    mFramebuffer = name;
    mFunctions->BindFramebuffer(GL_FRAMEBUFFER_OES, mFramebuffer);
    mFunctions->FramebufferTexture2D(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_TEXTURE_2D, mTexture, 0);
    mFunctions->FramebufferRenderbuffer(GL_FRAMEBUFFER_OES, GL_DEPTH_ATTACHMENT_OES, GL_RENDERBUFFER_OES, mDepthBuffer);
    const GLenum status = mFunctions->CheckFramebufferStatus(GL_FRAMEBUFFER_OES);
    if (status != GL_FRAMEBUFFER_COMPLETE_OES) {
        Log::ErrorF(2, "GLES frame: the frame's offscreen framebuffer is incomplete (0x%x)",
                    static_cast<unsigned>(status));
        Destroy();
        return false;
    }
    // Set only once the framebuffer is complete, which on success is left bound.
    mWidth = width;
    mHeight = height;
    return true;
}

void GLESFramePresenter::Destroy() {
    // GL is called only when there is something to delete, so an empty presenter can be destroyed
    // without a context. Otherwise the context that made the names must be current.
    if (mFunctions && (mFramebuffer || mTexture || mDepthBuffer)) {
        mFunctions->BindFramebuffer(GL_FRAMEBUFFER_OES, 0);
        GLuint name = mFramebuffer;
        if (name) mFunctions->DeleteFramebuffers(1, &name);
        name = mDepthBuffer;
        if (name) mFunctions->DeleteRenderbuffers(1, &name);
        name = mTexture;
        if (name) glDeleteTextures(1, &name);
    }
    delete mFunctions;
    mFunctions = nullptr;
    // The zero framebuffer name is what makes BindFrame and Present refuse to work until the next
    // Create.
    mFramebuffer = mTexture = mDepthBuffer = 0;
    mWidth = mHeight = mTextureWidth = mTextureHeight = 0;
}

bool GLESFramePresenter::BindFrame() {
    if (!mFramebuffer) return false;
    mFunctions->BindFramebuffer(GL_FRAMEBUFFER_OES, mFramebuffer);
    return true;
}

// Changes GL state directly and does not put it back, bypassing GLESStateCache: drawing through
// that cache afterwards needs InvalidateStateCache first.
void GLESFramePresenter::Present(uint32_t target, int32_t width, int32_t height, int16_t rotation) {
    if (!mFramebuffer || width <= 0 || height <= 0) return;
    mFunctions->BindFramebuffer(GL_FRAMEBUFFER_OES, target);
    // Scissor and colour mask would also limit the clear of the bars, so both are reset before it.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    const Rect picture = PictureRect(mWidth, mHeight, rotation, width, height);
    // Bars only where the picture leaves room: a picture that fills the window covers every pixel.
    if (picture.width != width || picture.height != height) {
        glViewport(0, 0, width, height);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // A very flat frame can round to zero pixels on one side; the window has then already been
    // cleared to black.
    if (picture.width <= 0 || picture.height <= 0) return;
    // The rectangle counts y from the window's top, glViewport from its bottom.
    glViewport(picture.x, height - picture.y - picture.height, picture.width, picture.height);

    for (GLenum matrix : {GL_PROJECTION, GL_MODELVIEW}) {
        glMatrixMode(matrix);
        glLoadIdentity();
    }
    for (GLenum capability : {GL_BLEND, GL_DEPTH_TEST, GL_ALPHA_TEST, GL_FOG, GL_LIGHTING, GL_CULL_FACE,
                              GL_STENCIL_TEST, GL_COLOR_LOGIC_OP, GL_POLYGON_OFFSET_FILL})
        glDisable(capability);
    // Counts down so that unit 0 is the active one at the end; the enable, texture matrix and
    // binding that follow all apply to it.
    for (int32_t unit = mTextureUnits - 1; unit >= 0; --unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glDisable(GL_TEXTURE_2D);
    }
    glEnable(GL_TEXTURE_2D);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glBindTexture(GL_TEXTURE_2D, mTexture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // Whole scales keep the frame's pixels sharp; others are smoothed.
    int32_t turnedWidth = 0, turnedHeight = 0;
    TurnedSize(mWidth, mHeight, rotation, turnedWidth, turnedHeight);
    // A 320x480 frame turned by 90 is 480x320: shown at 960x640 it stays sharp, at 1000x667 it is
    // smoothed.
    const bool whole = picture.width % turnedWidth == 0 && picture.height % turnedHeight == 0;
    const GLint filter = whole ? GL_NEAREST : GL_LINEAR;
    if (filter != mFilter) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        mFilter = filter;
    }

    // The picture's corners (a strip: bottom left, bottom right, top left, top right) and the frame's
    // points they show, in the texture's coordinates.
    const GLfloat corners[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    // The share of the texture the frame covers: 320 of 512 gives 0.625, and 1 when the sizes are
    // equal.
    const float uScale = static_cast<float>(mWidth) / mTextureWidth;
    const float vScale = static_cast<float>(mHeight) / mTextureHeight;
    GLfloat uv[8];
    for (int i = 0; i < 4; ++i) {
        float x = 0, y = 0;
        PictureToFrame(rotation, corners[2 * i], corners[2 * i + 1], x, y);
        uv[2 * i] = (x + 1.0f) * 0.5f * uScale;
        uv[2 * i + 1] = (y + 1.0f) * 0.5f * vScale;
    }
    // With a buffer bound, the two pointers below would be taken as offsets into it instead of
    // addresses of local arrays.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glClientActiveTexture(GL_TEXTURE0);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, corners);
    glTexCoordPointer(2, GL_FLOAT, 0, uv);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // The arrays live on this stack frame, so GL must not read them in a later draw.
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    // The next frame is drawn into this texture, which must not be sampled at the same time.
    glBindTexture(GL_TEXTURE_2D, 0);
}

void GLESFramePresenter::TurnedSize(uint16_t width, uint16_t height, int16_t rotation, int32_t& outWidth,
                                    int32_t& outHeight) {
    const bool quarter = rotation == 90 || rotation == -90;
    outWidth = quarter ? height : width;
    outHeight = quarter ? width : height;
}

GLESFramePresenter::Rect GLESFramePresenter::PictureRect(uint16_t frameWidth, uint16_t frameHeight,
                                                         int16_t rotation, int32_t width, int32_t height) {
    int32_t turnedWidth = 0, turnedHeight = 0;
    TurnedSize(frameWidth, frameHeight, rotation, turnedWidth, turnedHeight);
    if (turnedWidth <= 0 || turnedHeight <= 0 || width <= 0 || height <= 0) return Rect{0, 0, 0, 0};
    // The side that limits the scale fills the window; the other is rounded to the nearest pixel.
    Rect r{0, 0, width, height};
    // Compares width/turnedWidth with height/turnedHeight by cross products, in 64 bits against
    // overflow. A 480x320 picture in a 1000x700 window is limited by width: height 667 (from
    // 666.67), y 16.
    if (int64_t(width) * turnedHeight <= int64_t(height) * turnedWidth) {
        r.height = static_cast<int32_t>((int64_t(width) * turnedHeight * 2 + turnedWidth) / (2 * turnedWidth));
        r.y = (height - r.height) / 2;
    } else {
        r.width = static_cast<int32_t>((int64_t(height) * turnedWidth * 2 + turnedHeight) / (2 * turnedHeight));
        r.x = (width - r.width) / 2;
    }
    return r;
}

// Gives the position in frame pixels, y down. For a 320x480 frame turned by 90 in a 1136x640
// window the picture starts at x 88, and window point (88, 0) becomes (320, 0).
bool GLESFramePresenter::WindowToFrame(uint16_t frameWidth, uint16_t frameHeight, int16_t rotation, int32_t width,
                                       int32_t height, float x, float y, float& frameX, float& frameY) {
    const Rect r = PictureRect(frameWidth, frameHeight, rotation, width, height);
    if (r.width <= 0 || r.height <= 0) {
        frameX = frameY = 0.0f;
        return false;
    }
    // The picture's own axes: x right, y up, -1..1 over the picture.
    float px = (x - r.x) / r.width * 2.0f - 1.0f;
    float py = 1.0f - (y - r.y) / r.height * 2.0f;
    // Tested before the clamp: a point on the bars returns false but still yields the nearest
    // position on the frame's edge.
    const bool inside = std::fabs(px) <= 1.0f && std::fabs(py) <= 1.0f;
    px = std::fmax(-1.0f, std::fmin(1.0f, px));
    py = std::fmax(-1.0f, std::fmin(1.0f, py));
    float fx = 0, fy = 0;
    PictureToFrame(rotation, px, py, fx, fy);
    frameX = (fx + 1.0f) * 0.5f * frameWidth;
    frameY = (1.0f - fy) * 0.5f * frameHeight;
    return inside;
}

}  // namespace EngineCore
