#pragma once
// A movie (resource type 16, "Movies/*.ogg") as the drawing code sees it: a resource whose current frame is
// a texture. Materials (effect map 0), per-subset overrides and the HUD draw GetTexture. No decoding back
// end exists yet: Load fails with its log line, so a movie never has a frame texture and draws nothing.

#include "EngineCore/LowLevel/Resource/Resource.h"

namespace EngineCore {

class GFXTexture;

class MOVMovie : public Resource {
public:
    MOVMovie();
    /// Releases the frame texture.
    ~MOVMovie() override;

    /// The resource factory's creator; null, with "Not enougth memory to allocate movie", when the movie
    /// cannot be allocated.
    static bool Create(Resource*& out);

    /// Opens the movie's file through its decoding back end; without one it logs "Error while opening
    /// movie '%s'" and answers false.
    bool Load() override;
    /// Writes nothing; clears the modified flag; true.
    bool Save() override;

    /// The texture showing the current frame, or null when the movie has none.
    GFXTexture* GetTexture();

private:
    GFXTexture* m_frameTexture = nullptr;
};

}  // namespace EngineCore
