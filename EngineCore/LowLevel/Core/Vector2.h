#pragma once
// A point or direction in the plane: two floats, copied freely.

namespace EngineCore {

struct Vector2 {
    float x = 0.0f;
    float y = 0.0f;

    Vector2() = default;
    /// Builds (x, y).
    Vector2(float vx, float vy) : x(vx), y(vy) {}
};

}  // namespace EngineCore
