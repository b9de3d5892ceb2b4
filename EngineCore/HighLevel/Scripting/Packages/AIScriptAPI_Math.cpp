/*
 * Implements scalar, curve, intersection and vector arithmetic as Lua handlers that keep no state
 * of their own. A handler reads its arguments by stack position, computes, pushes its results and
 * returns how many it pushed. Small templates adapt plain float functions to that form, so one
 * adapter serves several table rows. The three intersection handlers share a path: ReadSegment
 * builds the segment, Ray3 tests it, and PushHit turns the squared distance into a point or three
 * nils. Vectors travel as three separate numbers, so a second vector starts at argument 4.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Math.h"

#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/BoundingSphere.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Plane.h"
#include "EngineCore/LowLevel/Core/Ray3.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

#include <lua5.1/lua.h>

#include <cmath>

namespace EngineCore {

namespace {

using ScriptArguments::ReadFloat;

// Pi / 180 and 180 / pi: scripts work in degrees while the C++ functions take and give radians.
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.29578f;

int PushFloat(lua_State* L, float value) {
    lua_pushnumber(L, value);
    return 1;
}

int PushVector(lua_State* L, double x, double y, double z) {
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    lua_pushnumber(L, z);
    return 3;
}

Vector3 ReadVector(lua_State* L, int first) {
    return Vector3(ReadFloat(L, first), ReadFloat(L, first + 1), ReadFloat(L, first + 2));
}

// The factor used unchanged inside (0, 1), 1 from 1 up, 0 otherwise (NaN included).
float ClampFactor(float t) {
    // NaN fails both comparisons, which is how it reaches the final 0.
    if (t >= 1.0f) return 1.0f;
    return t > 0.0f ? t : 0.0f;
}

// floor(v) + 1 when the fraction is above one half, else floor(v): exactly one half goes down.
float RoundHalfDown(float v) {
    // Because floor goes toward minus infinity, the fraction is never negative, even for negative
    // input. 2.6 gives 2 + 1 = 3, 2.5 stays at 2, and -2.5 has floor -3 and fraction 0.5, so it
    // gives -3.
    const float f = std::floor(v);
    return v - f > 0.5f ? f + 1.0f : f;
}

int Clamp(lua_State* L) { return PushFloat(L, Math::Clamp(ReadFloat(L, 1), ReadFloat(L, 2), ReadFloat(L, 3))); }

// The clamped factor keeps the result between the two ends: from 10 to 20, a factor of 0.25 gives
// 12.5 and a factor of 3 gives 20. VectorInterpolate does not limit its factor this way.
int Interpolate(lua_State* L) {
    const float source = ReadFloat(L, 1);
    const float target = ReadFloat(L, 2);
    return PushFloat(L, source + ClampFactor(ReadFloat(L, 3)) * (target - source));
}

// The function is a template argument, so each instantiation is a separate handler whose address
// can stand in the table. An angle of 90 becomes about 1.5708 before the call.
template <float (*function)(float)>
int AngleFunction(lua_State* L) {
    return PushFloat(L, function(ReadFloat(L, 1) * kDegreesToRadians));
}

// The conversion comes after the call here: asin of 1 is about 1.5708, pushed as 90. For asin and
// acos an input outside -1 .. 1 gives NaN, which is pushed as it is.
template <float (*function)(float)>
int InverseAngleFunction(lua_State* L) {
    return PushFloat(L, function(ReadFloat(L, 1)) * kRadiansToDegrees);
}

// The first argument is y and the second x, and their signs pick the quadrant: (1, -1) gives 135,
// where atan of the quotient -1 would give -45.
int Atan2(lua_State* L) {
    const double y = ReadFloat(L, 1);
    const double x = ReadFloat(L, 2);
    return PushFloat(L, static_cast<float>(std::atan2(y, x)) * kRadiansToDegrees);
}

int Min(lua_State* L) {
    const float a = ReadFloat(L, 1), b = ReadFloat(L, 2);
    // If either value is NaN the comparison is false and the second argument is returned. Max
    // behaves the same way.
    return PushFloat(L, a < b ? a : b);
}

int Max(lua_State* L) {
    const float a = ReadFloat(L, 1), b = ReadFloat(L, 2);
    return PushFloat(L, a > b ? a : b);
}

template <float (*function)(float)>
int FloatFunction(lua_State* L) {
    return PushFloat(L, function(ReadFloat(L, 1)));
}

int Random(lua_State* L) {
    const float low = ReadFloat(L, 1), high = ReadFloat(L, 2);
    // A draw of 0 maps to the first bound and a draw of 1 to the second. The bounds are not put in
    // order first.
    return PushFloat(L, low + Math::Random() * (high - low));
}

int GaussianRandom(lua_State* L) { return PushFloat(L, Math::GaussianRandom(ReadFloat(L, 1), ReadFloat(L, 2))); }

int Pow(lua_State* L) {
    const double value = ReadFloat(L, 1), power = ReadFloat(L, 2);
    // Computed in doubles and narrowed once at the end. A negative base with a fractional power
    // gives NaN.
    return PushFloat(L, static_cast<float>(std::pow(value, power)));
}

// Rounds rather than truncates, ties toward minus infinity. The name is the system's own.
int Trunc(lua_State* L) {
    const float value = ReadFloat(L, 1);
    const uint32_t decimals = ScriptArguments::ReadU32(L, 2);
    if (decimals == 0) return PushFloat(L, RoundHalfDown(value));
    // The scale moves the wanted decimals in front of the point, where RoundHalfDown can work on
    // them: 1.237 with 2 decimals becomes 123.7, then 124, then 1.24.
    const float scale = static_cast<float>(std::pow(10.0, static_cast<double>(decimals)));
    return PushFloat(L, RoundHalfDown(value * scale) / scale);
}

int RoundToNearestInteger(lua_State* L) { return PushFloat(L, RoundHalfDown(ReadFloat(L, 1))); }

// Equal distances go to the lower power, and 0 gives 2 (the distance to 1 wraps as an unsigned number).
// Above 2^31 the upper candidate is 2^32, pushed as it is.
int RoundToNearestPowerOfTwo(lua_State* L) {
    const uint32_t a = ScriptArguments::ReadU32(L, 1);
    // a & (a - 1) clears the lowest set bit, so the result is 0 only when a single bit was set.
    // Exact powers leave here, and the search below sees just 0 and the numbers between powers.
    if (a != 0 && (a & (a - 1)) == 0) {
        lua_pushnumber(L, a);
        return 1;
    }
    // Ends at the largest power below a. For 6 it goes 1, 2, 4 and stops as 4 is above 6 / 2.
    // Comparing with a / 2 means that the shift cannot pass a, so 32 bits are enough.
    uint32_t lower = 1;
    if (a > 2)
        while (lower <= a / 2) lower <<= 1;
    // Needs 64 bits: for input above 2^31 the loop must reach 2^32, which would wrap to 0 in 32
    // bits and never end.
    uint64_t upper = 2;
    if (a > 1)
        while (upper <= a) upper <<= 1;
    const uint32_t below = a - lower;  // wraps for 0
    const uint64_t above = upper - a;
    // For 6 the distances to 4 and 8 are both 2 and 4 wins; for 7 they are 3 and 1, so 8 is
    // pushed.
    lua_pushnumber(L, below <= above ? static_cast<double>(lower) : static_cast<double>(upper));
    return 1;
}

int Mod(lua_State* L) {
    const float a = ReadFloat(L, 1), b = ReadFloat(L, 2);
    // A divisor this close to zero gives 0; fmod by an exact zero would give NaN.
    if (std::fabs(b) < 0.000001f) return PushFloat(L, 0.0f);
    // The result takes the sign of the dividend: -7 and 3 give -1, whereas Lua's own % operator
    // gives 2.
    return PushFloat(L, static_cast<float>(std::fmod(static_cast<double>(a), static_cast<double>(b))));
}

// A negative value or NaN is replaced by 0 first, which gives minus infinity.
template <float (*function)(float)>
int Logarithm(lua_State* L) {
    float value = ReadFloat(L, 1);
    // Written as a negated >= because NaN fails every ordered comparison; a plain value < 0 would
    // let it through.
    if (!(value >= 0.0f)) value = 0.0f;
    return PushFloat(L, function(value));
}

// Arguments 1 to 4 are the curve's values and argument 5 is the factor, handed on without clamping
// here.
template <float (*blend)(float, float, float, float, float)>
int Blend(lua_State* L) {
    return PushFloat(L, blend(ReadFloat(L, 1), ReadFloat(L, 2), ReadFloat(L, 3), ReadFloat(L, 4), ReadFloat(L, 5)));
}

// The segment from S = arguments 1-3 to S + length (argument 7) x direction (arguments 4-6).
Ray3 ReadSegment(lua_State* L) {
    const Vector3 start = ReadVector(L, 1);
    const Vector3 direction = ReadVector(L, 4);
    const float length = ReadFloat(L, 7);
    // The direction is not normalised, so the length counts in multiples of it: direction (2, 0,
    // 0) with length 5 ends 10 units from the start.
    return Ray3(start, Vector3(start.x + length * direction.x, start.y + length * direction.y,
                               start.z + length * direction.z));
}

// On a hit, the point at distance sqrt(squaredDistance) from the start along the segment; else three nils.
int PushHit(lua_State* L, const Ray3& segment, bool hit, float squaredDistance) {
    // Three nils match the three numbers of a hit, so a script can assign x, y, z in both cases
    // and test one of them.
    if (!hit) {
        lua_pushnil(L);
        lua_pushnil(L);
        lua_pushnil(L);
        return 3;
    }
    Vector3 direction = segment.end - segment.start;
    // The distance is in world units, not a fraction of the segment, so the direction must have
    // unit length. On a segment from the origin to (10, 0, 0), a squared distance of 9 gives the
    // point (3, 0, 0).
    direction.Normalize();
    const Vector3 point = segment.start + direction * Math::Sqrt(squaredDistance);
    return PushVector(L, point.x, point.y, point.z);
}

int ComputeRayPlaneIntersection(lua_State* L) {
    const Ray3 segment = ReadSegment(L);
    Plane plane(ReadFloat(L, 8), ReadFloat(L, 9), ReadFloat(L, 10), ReadFloat(L, 11));
    const float normal2 = plane.a * plane.a + plane.b * plane.b + plane.c * plane.c;
    // Scripts may pass a normal of another length. All four coefficients are scaled, d included,
    // so that the plane itself stays where it was: (0, 2, 0, -6) has squared length 4, k is 0.5,
    // and the result is (0, 1, 0, -3).
    if (std::fabs(normal2 - 1.0f) >= 0.000001f) {
        const float k = Math::RSqrt(normal2);
        plane = Plane(plane.a * k, plane.b * k, plane.c * k, plane.d * k);
    }
    float squaredDistance = 0.0f;
    const bool hit = segment.IntersectPlane(plane, squaredDistance, false);
    return PushHit(L, segment, hit, squaredDistance);
}

int ComputeRaySphereIntersection(lua_State* L) {
    const Ray3 segment = ReadSegment(L);
    // The centre is arguments 8 to 10 and the radius argument 11.
    const BoundingSphere sphere(ReadVector(L, 8), ReadFloat(L, 11));
    float squaredDistance = 0.0f;
    const bool hit = segment.IntersectSphere(sphere, squaredDistance);
    return PushHit(L, segment, hit, squaredDistance);
}

// The corners may come in either order: the test works on their centre and half extents.
int ComputeRayAABoxIntersection(lua_State* L) {
    const Ray3 segment = ReadSegment(L);
    const BoundingBox box(ReadVector(L, 8), ReadVector(L, 11));
    float squaredDistance = 0.0f;
    const bool hit = segment.IntersectBox(box, squaredDistance);
    return PushHit(L, segment, hit, squaredDistance);
}

// The six functions below compute on the Lua doubles without narrowing.
struct DoubleVector {
    double x, y, z;
};

// lua_tonumber gives 0 for a missing argument or one that is not convertible to a number, so a
// short argument list reads as zeros. Reading doubles keeps values a float cannot hold, such as
// 16777217.
DoubleVector ReadDoubleVector(lua_State* L, int first) {
    return {lua_tonumber(L, first), lua_tonumber(L, first + 1), lua_tonumber(L, first + 2)};
}

int VectorAdd(lua_State* L) {
    const DoubleVector a = ReadDoubleVector(L, 1), b = ReadDoubleVector(L, 4);
    return PushVector(L, a.x + b.x, a.y + b.y, a.z + b.z);
}

int VectorSubtract(lua_State* L) {
    const DoubleVector a = ReadDoubleVector(L, 1), b = ReadDoubleVector(L, 4);
    return PushVector(L, a.x - b.x, a.y - b.y, a.z - b.z);
}

int VectorDotProduct(lua_State* L) {
    const DoubleVector a = ReadDoubleVector(L, 1), b = ReadDoubleVector(L, 4);
    lua_pushnumber(L, a.x * b.x + a.y * b.y + a.z * b.z);
    return 1;
}

// The order of the operands matters: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and swapping them
// flips the sign.
int VectorCrossProduct(lua_State* L) {
    const DoubleVector a = ReadDoubleVector(L, 1), b = ReadDoubleVector(L, 4);
    return PushVector(L, a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

int VectorScale(lua_State* L) {
    const DoubleVector a = ReadDoubleVector(L, 1);
    const double scale = lua_tonumber(L, 4);
    return PushVector(L, a.x * scale, a.y * scale, a.z * scale);
}

// The factor is not clamped: outside 0 .. 1 it extrapolates.
int VectorInterpolate(lua_State* L) {
    const DoubleVector a = ReadDoubleVector(L, 1), b = ReadDoubleVector(L, 4);
    const double t = lua_tonumber(L, 7);
    // From 0 to 10, a factor of 1.5 gives 15 on that axis.
    return PushVector(L, a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z));
}

int VectorNormalize(lua_State* L) {
    Vector3 v = ReadVector(L, 1);
    v.Normalize();
    return PushVector(L, v.x, v.y, v.z);
}

int VectorLength(lua_State* L) { return PushFloat(L, ReadVector(L, 1).Length()); }

// V1 - 2 (V1 . V2) V2 with V2 as given: a reflection only for a unit V2.
int VectorReflect(lua_State* L) {
    const Vector3 v = ReadVector(L, 1), n = ReadVector(L, 4);
    // For V1 = (1, -1, 0) and V2 = (0, 1, 0) the dot product is -1 and the result (1, 1, 0). With
    // V2 = (0, 2, 0) it would be (1, 7, 0), so callers should normalise V2 first.
    const Vector3 r = v - n * (2.0f * v.DotProduct(n));
    return PushVector(L, r.x, r.y, r.z);
}

// Normalised in floats, then scaled in doubles.
int VectorSetLength(lua_State* L) {
    Vector3 v = ReadVector(L, 1);
    v.Normalize();
    const double length = lua_tonumber(L, 4);
    // (3, 0, 4) with length 10 becomes (0.6, 0, 0.8) and then (6, 0, 8), up to float rounding. A
    // negative length reverses the direction.
    return PushVector(L, v.x * length, v.y * length, v.z * length);
}

// The standard functions are overloaded; these wrappers give each one a single float signature
// that fits the template parameters above.
float Sin(float x) { return std::sin(x); }
float Cos(float x) { return std::cos(x); }
float Tan(float x) { return std::tan(x); }
float Asin(float x) { return std::asin(x); }
float Acos(float x) { return std::acos(x); }
float Atan(float x) { return std::atan(x); }
float Sqrt(float x) { return std::sqrt(x); }
float Floor(float x) { return std::floor(x); }
float Ceil(float x) { return std::ceil(x); }
float Abs(float x) { return std::fabs(x); }
float Log(float x) { return std::log(x); }
float Log10(float x) { return std::log10(x); }

// Builds a table row that also carries a description text.
#define MATH_DOC_ENTRY(name, handler, returns, arguments, description) \
    { name, ScriptPackage::Guarded<handler>, returns, arguments, description, 0 }

// Argument lists shared by several rows. The handlers read by position, so the order of the names
// here has to follow the order in which the handlers read them.
constexpr const char* kVector1 = "nV1x, nV1y, nV1z";
constexpr const char* kVector2 = "nV1x, nV1y, nV1z, nV2x, nV2y, nV2z";
constexpr const char* kSegment = "nRayPntX, nRayPntY, nRayPntZ, nRayDirX, nRayDirY, nRayDirZ, nRayLength";
constexpr const char* kCurve = "nValue1, nValue2, nValue3, nValue4, nFactor";

const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("clamp", Clamp, "nResult", "nNumber, nMin, nMax"),
    SCRIPT_ENTRY("interpolate", Interpolate, "nResult", "nSrc, nDst, nFactor"),
    SCRIPT_ENTRY("sin", AngleFunction<Sin>, "nResult", "nAngle"),
    SCRIPT_ENTRY("cos", AngleFunction<Cos>, "nResult", "nAngle"),
    SCRIPT_ENTRY("tan", AngleFunction<Tan>, "nResult", "nAngle"),
    SCRIPT_ENTRY("asin", InverseAngleFunction<Asin>, "nResult", "nValue"),
    SCRIPT_ENTRY("acos", InverseAngleFunction<Acos>, "nResult", "nValue"),
    SCRIPT_ENTRY("atan", InverseAngleFunction<Atan>, "nResult", "nValue"),
    SCRIPT_ENTRY("atan2", Atan2, "nResult", "nValue1, nValue2"),
    SCRIPT_ENTRY("min", Min, "nResult", "nValue1, nValue2"),
    SCRIPT_ENTRY("max", Max, "nResult", "nValue1, nValue2"),
    SCRIPT_ENTRY("sqrt", FloatFunction<Sqrt>, "nResult", "nValue"),
    SCRIPT_ENTRY("random", Random, "nValue", "nMin, nMax"),
    SCRIPT_ENTRY("gaussianRandom", GaussianRandom, "nValue", "nCenter, nRadius"),
    SCRIPT_ENTRY("pow", Pow, "nResult", "nValue, nPower"),
    SCRIPT_ENTRY("floor", FloatFunction<Floor>, "nResult", "nValue"),
    SCRIPT_ENTRY("trunc", Trunc, "nResult", "nValue, nDecimals"),
    SCRIPT_ENTRY("roundToNearestInteger", RoundToNearestInteger, "nResult", "nValue"),
    SCRIPT_ENTRY("roundToNearestPowerOfTwo", RoundToNearestPowerOfTwo, "nResult", "nValue"),
    SCRIPT_ENTRY("ceil", FloatFunction<Ceil>, "nResult", "nValue"),
    SCRIPT_ENTRY("abs", FloatFunction<Abs>, "nResult", "nValue"),
    SCRIPT_ENTRY("mod", Mod, "nResult", "nValue1, nValue2"),
    SCRIPT_ENTRY("log", Logarithm<Log>, "nResult", "nValue"),
    SCRIPT_ENTRY("log10", Logarithm<Log10>, "nResult", "nValue"),
    SCRIPT_ENTRY("evaluateBSpline", Blend<Math::EvaluateBSpline>, "nResult", kCurve),
    SCRIPT_ENTRY("evaluateBezier", Blend<Math::EvaluateBezier>, "nResult", kCurve),
    SCRIPT_ENTRY("evaluateCatmullRom", Blend<Math::EvaluateCatmullRom>, "nResult", kCurve),
    MATH_DOC_ENTRY("computeRayPlaneIntersection", ComputeRayPlaneIntersection, "x, y, z",
                   "nRayPntX, nRayPntY, nRayPntZ, nRayDirX, nRayDirY, nRayDirZ, nRayLength, nPlaneA, nPlaneB, "
                   "nPlaneC, nPlaneD",
                   "Call this function to get the intersection point between the ray and the plane. Returns (nil, "
                   "nil, nil) if no intersection."),
    MATH_DOC_ENTRY("computeRaySphereIntersection", ComputeRaySphereIntersection, "x, y, z",
                   "nRayPntX, nRayPntY, nRayPntZ, nRayDirX, nRayDirY, nRayDirZ, nRayLength, nSphereX, nSphereY, "
                   "nSphereZ, nSphereR",
                   "Call this function to get the intersection point between the ray and the sphere. Returns (nil, "
                   "nil, nil) if no intersection."),
    MATH_DOC_ENTRY("computeRayAABoxIntersection", ComputeRayAABoxIntersection, "x, y, z",
                   "nRayPntX, nRayPntY, nRayPntZ, nRayDirX, nRayDirY, nRayDirZ, nRayLength, nBoxMinX, nBoxMinY, "
                   "nBoxMinZ, nBoxMaxX, nBoxMaxY, nBoxMaxZ",
                   "Call this function to get the intersection point between the ray and the global axis aligned "
                   "box. Returns (nil, nil, nil) if no intersection."),
    MATH_DOC_ENTRY("vectorAdd", VectorAdd, "x, y, z", kVector2,
                   "Returns the vector ( nV1x + nV2x, nV1y + nV2y, nV1z + nV2z )"),
    MATH_DOC_ENTRY("vectorSubtract", VectorSubtract, "x, y, z", kVector2,
                   "Returns the vector ( nV1x - nV2x, nV1y - nV2y, nV1z - nV2z )"),
    MATH_DOC_ENTRY("vectorDotProduct", VectorDotProduct, "nResult", kVector2,
                   "Returns the dot product between the two vectors."),
    MATH_DOC_ENTRY("vectorCrossProduct", VectorCrossProduct, "x, y, z", kVector2,
                   "Returns the cross product between the two vectors."),
    MATH_DOC_ENTRY("vectorNormalize", VectorNormalize, "x, y, z", kVector1,
                   "Returns the normalized vector (with a length of one)."),
    MATH_DOC_ENTRY("vectorLength", VectorLength, "nResult", kVector1, "Returns the length of the vector."),
    MATH_DOC_ENTRY("vectorScale", VectorScale, "x, y, z", "nV1x, nV1y, nV1z, nScale",
                   "Returns the vector ( nV1x * nScale, nV1y * nScale, nV1z * nScale )"),
    SCRIPT_ENTRY("vectorInterpolate", VectorInterpolate, "x, y, z", "nV1x, nV1y, nV1z, nV2x, nV2y, nV2z, nFactor"),
    MATH_DOC_ENTRY("vectorReflect", VectorReflect, "x, y, z", kVector2,
                   "Returns the reflected vector against the plane which normal is the second vector."),
    MATH_DOC_ENTRY("vectorSetLength", VectorSetLength, "x, y, z", "nV1x, nV1y, nV1z, nLength",
                   "Call this function to set the length of a vector."),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

#undef MATH_DOC_ENTRY

// The minus one leaves out the closing null row. New function rows are counted by themselves,
// unlike the constants, whose count of 3 is written by hand in the constructor.
constexpr uint32_t kFunctionCount = sizeof s_functions / sizeof s_functions[0] - 1;

// The float bits of the largest finite float (3.4028235e38), of 0.000001 and of pi (3.1415927).
const ScriptAPIPackage::Constant s_constants[] = {
    {"kInfinity", ScriptAPIPackage::kConstantNumber, 0x7F7FFFFFu, nullptr},
    {"kEpsilon", ScriptAPIPackage::kConstantNumber, 0x358637BDu, nullptr},
    {"kPi", ScriptAPIPackage::kConstantNumber, 0x40490FDBu, nullptr},
    {nullptr, 0, 0, nullptr},
};

}  // namespace

AIScriptAPI_Math::AIScriptAPI_Math() : ScriptPackage("math", s_functions, kFunctionCount, s_constants, 3) {}

AIScriptAPI_Math& AIScriptAPI_Math::GetInstance() {
    static AIScriptAPI_Math instance;
    return instance;
}

}  // namespace EngineCore
