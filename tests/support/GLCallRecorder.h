#pragma once
// Records the OpenGL ES calls the driver makes, in order, as text such as "glEnable(3042)". While a
// recorder is started, the driver's entry-point table is replaced by one that notes each call and then
// runs the library's own entry point, so the pixels stay real. Pointers are written as "ptr" or "null",
// except fixed-point vectors, written as their four values "[a,b,c,d]".

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace TestSupport {

class GLCallRecorder {
public:
    GLCallRecorder() = default;
    ~GLCallRecorder() { Stop(); }

    /// Empties the record and routes the driver's calls through this recorder.
    void Start();
    /// Gives the driver back the library's entry points. The record stays.
    void Stop();
    /// The calls recorded since Start.
    const std::vector<std::string>& Calls() const { return mCalls; }
    /// The recorded calls whose name is one of the given names.
    std::vector<std::string> CallsNamed(std::initializer_list<const char*> names) const;
    void Clear() { mCalls.clear(); }

    /// Formats one call the way the recorder writes it: Call("glEnable", GL_BLEND) -> "glEnable(3042)".
    template <typename... Args> static std::string Call(const char* name, Args... args) {
        std::ostringstream out;
        out << name << '(';
        int index = 0;
        (AppendArgument(out, index++, args), ...);
        (void)index;
        out << ')';
        return out.str();
    }

    /// Formats a call from an argument list written after it: Formatter{"glFlush"}().
    struct Formatter {
        const char* name;
        template <typename... Args> std::string operator()(Args... args) const { return Call(name, args...); }
    };

    /// Used by the recording table.
    static void Note(std::string call);

private:
    template <typename T> static void AppendArgument(std::ostringstream& out, int index, T value) {
        if (index > 0) out << ',';
        if constexpr (std::is_same_v<T, const int32_t*>) {
            // Fixed-point vectors (lights, materials, fog, texture environment) always hold four values.
            if (!value) {
                out << "null";
            } else {
                out << '[' << value[0] << ',' << value[1] << ',' << value[2] << ',' << value[3] << ']';
            }
        } else if constexpr (std::is_pointer_v<T>) {
            out << (value ? "ptr" : "null");
        } else if constexpr (std::is_floating_point_v<T>) {
            out << static_cast<double>(value);
        } else if constexpr (sizeof(T) == 1) {
            out << static_cast<int>(value);
        } else {
            out << static_cast<int64_t>(value);
        }
    }

    std::vector<std::string> mCalls;
};

}  // namespace TestSupport
