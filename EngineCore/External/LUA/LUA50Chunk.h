#pragma once
// A Lua 5.0 binary chunk, the byte code that the game's tool chain writes into ".lub" files, read and checked
// before anything of it runs. Reading takes the layouts a 5.0 compiler writes: int and size_t of 4 or 8 bytes,
// instructions of 4 or 8 bytes (the upper half zero), either byte order, and numbers that are IEEE doubles or
// floats, with the header's test number. Every count and string length is checked against what is left of
// the input before it is used, so a hostile chunk never causes a large allocation.
//
// Checking then proves, for every prototype, what the translation to Lua 5.1 relies on: register, constant,
// upvalue and prototype operands within the prototype's own counts and stack size; jumps inside the code and
// never onto a closure's upvalue instructions or into an open call; tests followed by their jump; open calls
// followed by the instruction that takes their results; numeric loops entered only through their
// preparation and never changing their limit or step; a main function without upvalues (5.0 gives it none);
// and a last instruction that returns. The checker marks what the translation needs to know in each
// instruction's role.
//
// Strings are not copied: they point into the input, which must outlive the chunk.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

namespace EngineCore {

namespace LUA50 {

/// The 5.0 opcodes, in their numbering.
enum Opcode : uint32_t {
    kMove, kLoadK, kLoadBool, kLoadNil, kGetUpval, kGetGlobal, kGetTable, kSetGlobal, kSetUpval, kSetTable,
    kNewTable, kSelf, kAdd, kSub, kMul, kDiv, kPow, kUnm, kNot, kConcat, kJmp, kEq, kLt, kLe, kTest, kCall,
    kTailCall, kReturn, kForLoop, kTForLoop, kTForPrep, kSetList, kSetListO, kClose, kClosure, kOpcodeCount
};

/// Operands of RK kind name a constant from this value on (value - 250), a register below it.
constexpr uint32_t kFirstConstantOperand = 250;
/// List items stored by one SETLIST.
constexpr uint32_t kListBatch = 32;

inline uint32_t GetOp(uint32_t i) { return i & 0x3F; }
inline uint32_t GetA(uint32_t i) { return i >> 24; }
inline uint32_t GetB(uint32_t i) { return (i >> 15) & 0x1FF; }
inline uint32_t GetC(uint32_t i) { return (i >> 6) & 0x1FF; }
inline uint32_t GetBx(uint32_t i) { return (i >> 6) & 0x3FFFF; }
inline int32_t GetSBx(uint32_t i) { return static_cast<int32_t>(GetBx(i)) - 131071; }
/// The items a SETLIST or SETLISTO stores before its first one (a multiple of the batch).
inline uint32_t GetListStart(uint32_t i) { return GetBx(i) - GetBx(i) % kListBatch; }
/// Registers a function may use, in 5.0 and in 5.1.
constexpr uint32_t kMaxRegisters = 250;

/// Appends value, doubling the block when it is full: past 1,024 elements an array grows by a fixed step,
/// which makes a long run of appends quadratic. False when the block cannot grow. value must not be an
/// element of array.
template <typename T, uint8_t Tag> bool Push(Array<T, Tag>& array, const T& value) {
    if (array.GetCount() == array.GetCapacity() && !array.Reserve(array.GetCount() < 16 ? 16 : array.GetCount()))
        return false;
    return array.Add(value) != Array<T, Tag>::kInvalidIndex;
}

/// Appends count elements (default-constructed when construct) in one allocation at most; false when the
/// block cannot grow. (AddEmpty alone grows the block once per step of the growth rule.)
template <typename T, uint8_t Tag> bool AddElements(Array<T, Tag>& array, uint32_t count, bool construct) {
    return array.Reserve(count) && array.AddEmpty(count, construct) != Array<T, Tag>::kInvalidIndex;
}

/// What the check found an instruction to be (bits of a role byte).
enum Role : uint8_t {
    kRoleCapture = 1,      // an upvalue instruction of the CLOSURE before it, not executed
    kRoleForPrepare = 2,   // the SUB that prepares the numeric loop whose JMP follows
    kRoleOpenListCall = 4, // the first call of an open call chain whose results a SETLISTO stores past item 1
    kRoleGuardIndex = 8,   // (FORLOOP) its counter may hold a non-number when the loop steps
    kRoleGuardLimit = 16,  // (FORLOOP) so may its limit
    kRoleGuardStep = 32,   // (FORLOOP) so may its step
};

}  // namespace LUA50

/// A string of a chunk: size bytes in the input, the last of them the terminating zero; size 0 is "no string".
struct LUA50String {
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
};

/// A constant: tag 0 nil, 3 number, 4 string.
struct LUA50Constant {
    uint8_t tag = 0;
    double number = 0.0;
    LUA50String text;
};

/// A local variable's debug record: its register holds it for startPc <= pc < endPc.
struct LUA50Local {
    LUA50String name;
    int32_t startPc = 0;
    int32_t endPc = 0;
};

/// One function of a chunk.
struct LUA50Prototype {
    LUA50String source;  // "no string" when it is its parent's
    int32_t lineDefined = 0;
    uint8_t upvalueCount = 0;
    uint8_t parameterCount = 0;
    uint8_t vararg = 0;
    uint8_t maxStack = 0;
    Array<int32_t> lines;  // none, or one per instruction
    Array<LUA50Local> locals;
    Array<LUA50String> upvalueNames;  // none, or one per upvalue
    Array<LUA50Constant> constants;
    Array<uint32_t> children;  // indices of the nested prototypes in the chunk
    Array<uint32_t> code;
    Array<uint8_t> roles;  // one LUA50::Role set per instruction
};

class LUA50Chunk {
public:
    /// Deepest nesting of functions in a chunk.
    static constexpr uint32_t kMaxNesting = 100;
    /// Deepest nesting of numeric loops in a function.
    static constexpr uint32_t kMaxLoopNesting = 200;

    /// Reads and checks the chunk in size bytes at bytes (kept, not copied). False, with a one-line reason,
    /// when they are not a Lua 5.0 chunk or one that fails a check; the chunk is then empty.
    bool Read(const uint8_t* bytes, uint32_t size, String& reason);

    /// The prototypes, the main function first; a parent comes before its children.
    uint32_t GetPrototypeCount() const { return m_prototypes.GetCount(); }
    const LUA50Prototype& GetPrototype(uint32_t index) const { return m_prototypes[index]; }

private:
    struct Transfer {
        uint32_t from;
        uint32_t to;
    };
    struct Loop {
        uint32_t prepare;  // pc of the SUB
        uint32_t end;      // pc of the FORLOOP
        uint32_t base;     // its register A
    };

    // The reading cursor; every read checks what is left and fails once past the end.
    bool Take(uint32_t count, const uint8_t*& at);
    bool ReadByte(uint8_t& out);
    bool ReadUnsigned(uint32_t width, uint64_t& out);
    bool ReadInt(int32_t& out);
    bool ReadCount(uint32_t minElementSize, uint32_t& out);
    bool ReadString(LUA50String& out);
    bool ReadNumber(double& out);
    bool ReadInstruction(uint32_t& out);

    bool ReadHeader();
    // Reads the function at the cursor (and its children) as a new prototype; its index in out.
    bool ReadFunction(uint32_t depth, uint32_t& out);
    bool ReadDebug(LUA50Prototype& prototype);
    bool ReadConstants(LUA50Prototype& prototype);
    bool ReadCode(LUA50Prototype& prototype);

    bool CheckCounts(const LUA50Prototype& prototype);
    bool CheckInstructions(LUA50Prototype& prototype);
    bool CheckOperands(LUA50Prototype& prototype, uint32_t pc);
    bool CheckCapture(LUA50Prototype& prototype, uint32_t pc);
    bool CheckTransfers(const LUA50Prototype& prototype);
    bool FindLoops(LUA50Prototype& prototype);
    bool CheckLoopBodies(LUA50Prototype& prototype);
    bool CheckOpenLists(LUA50Prototype& prototype);

    // Records the reason of the first failure; false.
    bool Fail(const char* what);
    bool FailAt(const LUA50Prototype& prototype, uint32_t pc, const char* what);

    const uint8_t* m_bytes = nullptr;
    uint32_t m_size = 0;
    uint32_t m_at = 0;
    bool m_bigEndian = false;
    uint8_t m_intSize = 4;
    uint8_t m_sizeSize = 4;
    uint8_t m_instructionSize = 4;
    uint8_t m_numberSize = 8;
    String m_reason;
    Array<LUA50Prototype> m_prototypes;
    // Scratch of the function being checked.
    Array<Transfer> m_transfers;
    Array<Loop> m_loops;
    Array<uint32_t> m_forLoops;
    Array<uint8_t> m_captured;  // per register: a closure of the function captures it
};

}  // namespace EngineCore
