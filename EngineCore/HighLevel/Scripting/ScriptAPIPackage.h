#pragma once
// One Lua package of the script API (a global table such as `ai` or `math`): a small virtual interface
// over two static tables of the package, one entry per function and one per constant. Each package is
// a static object of a class derived from this one; the registry (ScriptAPI) only points to it.

#include <cstdint>

struct lua_State;

namespace EngineCore {

class ScriptAPIPackage {
public:
    /// A Lua C function: takes the Lua state, pushes its results and returns how many it pushed.
    using Handler = int (*)(lua_State*);

    /// One function entry. Only the name and the handler are read at run time; the texts and the flag
    /// document the function (flag 1 leaves it out of the documented interface).
    struct Function {
        const char* name;
        Handler handler;
        const char* returns;
        const char* arguments;
        const char* description;
        uint32_t flag;
    };

    /// Constant types: a number whose value is the bits of a 32-bit float, a C string; any other type
    /// registers nil.
    static constexpr uint32_t kConstantNumber = 1;
    static constexpr uint32_t kConstantString = 2;

    /// One constant entry: its name ("kPi"), its type, the float bits of a number, the text of a string.
    struct Constant {
        const char* name;
        uint32_t type;
        uint32_t numberBits;
        const char* text;
    };

    virtual ~ScriptAPIPackage() = default;
    /// Name of the package's global Lua table.
    virtual const char* GetName() const = 0;
    /// The base answers "".
    virtual const char* GetDescription() const;
    virtual uint32_t GetFunctionCount() const = 0;
    virtual uint32_t GetConstantCount() const = 0;
    /// Entry i of the function table (i below GetFunctionCount).
    virtual const Function* GetFunctionAt(uint32_t index) const = 0;
    /// Entry i of the constant table (i below GetConstantCount).
    virtual const Constant* GetConstantAt(uint32_t index) const = 0;
};

}  // namespace EngineCore
