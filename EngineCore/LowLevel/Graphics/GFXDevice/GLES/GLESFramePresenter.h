#pragma once
// Shows the game's frame in a window of another shape. The game draws into an offscreen framebuffer of its
// own size (a colour texture and a 16-bit depth buffer), exactly as it would draw into the handset's
// screen; Present then draws that texture as one quad into the window's framebuffer, turned back by the
// viewport rotation (so a game held sideways stands upright) and as large as the window allows with its
// aspect kept (black bars fill the rest). The positions of the window map back to the frame's through the
// same scale and turn. The owner creates it with its GL context current and destroys it the same way.
//
// Present changes GL state behind the graphics device's back (framebuffer, viewport, matrices, texture
// unit 0, client arrays, capabilities): the device must send its state afresh before it draws again.

#include <cstdint>

namespace EngineCore {

struct GLESFramebufferFunctions;

class GLESFramePresenter {
public:
    /// A rectangle of a window in pixels, from its top left corner.
    struct Rect {
        int32_t x, y, width, height;
    };

    GLESFramePresenter() = default;
    ~GLESFramePresenter() { Destroy(); }
    GLESFramePresenter(const GLESFramePresenter&) = delete;
    GLESFramePresenter& operator=(const GLESFramePresenter&) = delete;

    /// A platform's entry-point loader: the function of that name, or null.
    using Loader = void* (*)(const char* name);

    /// Makes the offscreen framebuffer of width x height with the current context, its entry points loaded
    /// through the loader, and binds it. False (logged) when it cannot be made; nothing is left behind.
    bool Create(Loader loader, uint16_t width, uint16_t height);
    /// Deletes the framebuffer, texture and depth buffer (the context must be current). Safe to call twice.
    void Destroy();
    /// Binds the offscreen framebuffer: the game draws into it.
    bool BindFrame();
    /// Draws the frame into framebuffer `target` (0: the window's) of width x height pixels: bars in black,
    /// the picture turned back by the viewport rotation (degrees: 0, 90, -90 or 180) in PictureRect, its
    /// colours and alpha as the frame holds them. The target stays bound.
    void Present(uint32_t target, int32_t width, int32_t height, int16_t rotation);

    bool IsCreated() const { return mFramebuffer != 0; }
    uint16_t GetWidth() const { return mWidth; }
    uint16_t GetHeight() const { return mHeight; }

    /// The frame's size as a window shows it: width and height swapped for a quarter turn (90 or -90).
    static void TurnedSize(uint16_t width, uint16_t height, int16_t rotation, int32_t& outWidth, int32_t& outHeight);
    /// Where a frame of frameWidth x frameHeight turned by the rotation shows in a window of width x
    /// height: as large as fits with its aspect kept, centred.
    static Rect PictureRect(uint16_t frameWidth, uint16_t frameHeight, int16_t rotation, int32_t width, int32_t height);
    /// A point of a window of width x height (pixels from its top left) as the point of the frame it shows
    /// (pixels from the frame's top left, as the handset's screen gives touches), through the picture's
    /// scale and turn. A point in the bars is brought to the picture's nearest edge; false then.
    static bool WindowToFrame(uint16_t frameWidth, uint16_t frameHeight, int16_t rotation, int32_t width,
                              int32_t height, float x, float y, float& frameX, float& frameY);

private:
    GLESFramebufferFunctions* mFunctions = nullptr;  // the OES entry points, while created
    uint32_t mFramebuffer = 0;
    uint32_t mTexture = 0;
    uint32_t mDepthBuffer = 0;
    uint16_t mWidth = 0;
    uint16_t mHeight = 0;
    // The texture's size: the frame's, or the powers of two above it when the GL lacks npot textures.
    uint16_t mTextureWidth = 0;
    uint16_t mTextureHeight = 0;
    int32_t mTextureUnits = 1;
    int32_t mFilter = 0;  // the texture's current filter
};

}  // namespace EngineCore
