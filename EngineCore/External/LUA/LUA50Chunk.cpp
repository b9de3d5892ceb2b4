/*
 * Parses a precompiled Lua 5.0 chunk into a flat array of function prototypes and refuses byte
 * code that breaks the rules checked here. Read drives it: the header fixes the byte order and
 * field sizes that later reads depend on, then ReadFunction recurses through the nested functions,
 * checking each one's code once its children are read. The Take and Read helpers share one cursor
 * over the caller's bytes, while the checks pass transfers, loops and captured registers along in
 * member arrays refilled for each function. Besides accepting or refusing, the checks leave role
 * bits on instructions, which mark what a translation to Lua 5.1 must treat specially.
 */
#include "EngineCore/External/LUA/LUA50Chunk.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace EngineCore {

using namespace LUA50;

namespace {

// Marks an instruction that lies inside no numeric loop in the table CheckLoopBodies builds.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint8_t kMaxUpvalues = 32;
// The header's test number (its integer part is what 5.0 compares).
constexpr double kTestNumber = 31415926.0;


// The instructions that either run the next one or skip it. CheckOperands requires a JMP behind
// each of them and records the skip to pc + 2.
bool IsTest(uint32_t op) { return op == kEq || op == kLt || op == kLe || op == kTest || op == kTForLoop; }

// An instruction after which the next one takes every result up to the stack top.
bool IsOpenCall(const LUA50Prototype& p, uint32_t pc) {
    // The words behind a CLOSURE describe its upvalues and never run, so they cannot leave results
    // open.
    if (p.roles[pc] & kRoleCapture) return false;
    const uint32_t i = p.code[pc];
    // C of a CALL holds the number of results plus one, so 0 means "up to the stack top". A
    // TAILCALL counts as open whatever its C; CheckOperands separately insists that C is 0.
    return (GetOp(i) == kCall && GetC(i) == 0) || GetOp(i) == kTailCall;
}

// An instruction that takes the results of an open call.
bool TakesOpenResults(uint32_t i) {
    const uint32_t op = GetOp(i);
    // B of a call or return holds a count plus one, so 0 means the values reach up to the stack
    // top. SETLISTO has no such count and takes open results every time.
    return ((op == kCall || op == kTailCall || op == kReturn) && GetB(i) == 0) || op == kSetListO;
}


// The registers the translated instruction may write: up to two ranges, [lo, hi] each; `top` stands for
// every register above (a call's frame starts at its function). Answers how many ranges there are.
uint32_t WrittenRegisters(const LUA50Prototype& p, uint32_t pc, uint32_t top, uint32_t lo[2], uint32_t hi[2]) {
    const uint32_t i = p.code[pc];
    const uint32_t a = GetA(i);
    lo[0] = hi[0] = a;
    switch (GetOp(i)) {
    case kMove: case kLoadK: case kLoadBool: case kGetUpval: case kGetGlobal: case kGetTable: case kNewTable:
    case kAdd: case kMul: case kDiv: case kPow: case kUnm: case kNot: case kClosure: case kTest:
        return 1;
    // A SUB that FindLoops marked as a loop's preparation writes index, limit and step in its
    // translated form, hence three registers. FindLoops must therefore have run before this is
    // asked.
    case kSub: hi[0] = (p.roles[pc] & kRoleForPrepare) ? a + 2 : a; return 1;
    case kLoadNil: hi[0] = GetB(i); return 1;
    case kSelf: hi[0] = a + 1; return 1;
    // Two ranges: the result in A, and the operands B to C, which concatenation uses as its
    // working space.
    case kConcat: lo[1] = GetB(i); hi[1] = GetC(i); return 2;
    case kForLoop: hi[0] = a + 3; return 1;  // 5.1 also copies the counter into A+3
    case kCall: case kTForPrep: hi[0] = top; return 1;
    case kTForLoop: lo[0] = a + 2; hi[0] = top; return 1;
    case kSetListO: hi[0] = top; return GetListStart(i) > 0 ? 1 : 0;  // the store through a helper call
    default: return 0;
    }
}

}  // namespace

bool LUA50Chunk::Fail(const char* what) {
    // The first reason wins: callers further up may fail again on the way out without hiding the
    // original cause.
    if (m_reason.IsEmpty()) m_reason = what;
    return false;
}

bool LUA50Chunk::FailAt(const LUA50Prototype& prototype, uint32_t pc, const char* what) {
    String reason;
    // pc counts from 0 and the message from 1. Faults of the function as a whole are mostly
    // reported with pc 0 and so name instruction 1.
    reason.Format("bad Lua 5.0 byte code: %s (instruction %u of the function of line %d)", what, pc + 1,
                  static_cast<int>(prototype.lineDefined));
    return Fail(reason.GetBuffer());
}

bool LUA50Chunk::Read(const uint8_t* bytes, uint32_t size, String& reason) {
    // The strings in the prototypes point into these bytes rather than owning copies, so the
    // buffer must outlive every use of them.
    m_bytes = bytes;
    m_size = bytes ? size : 0;
    m_at = 0;
    m_reason.Empty();
    m_prototypes.RemoveAll(true);
    uint32_t main = 0;
    // The main function is added first and so has index 0 in m_prototypes; the returned index is
    // not needed here.
    const bool read = ReadHeader() && ReadFunction(0, main);
    // Bytes after the main function are ignored, as Lua 5.0 ignores them.
    m_transfers.RemoveAll(true);
    // The work arrays are emptied on success and failure alike; only the prototypes are the
    // result.
    m_loops.RemoveAll(true);
    m_forLoops.RemoveAll(true);
    m_captured.RemoveAll(true);
    if (read) return true;
    // A failed read leaves no half-checked prototypes behind. On success the caller's reason is
    // left untouched.
    m_prototypes.RemoveAll(true);
    reason = m_reason.IsEmpty() ? String("bad Lua 5.0 byte code") : m_reason;
    return false;
}

bool LUA50Chunk::Take(uint32_t count, const uint8_t*& at) {
    // Written as a subtraction because m_at never passes m_size, whereas m_at + count could wrap
    // for a huge count. With 10 bytes and the cursor at 8, a count of 3 fails and the cursor stays
    // where it is.
    if (count > m_size - m_at) return Fail("bad Lua 5.0 byte code: the chunk is cut short");
    at = m_bytes + m_at;
    m_at += count;
    return true;
}

bool LUA50Chunk::ReadByte(uint8_t& out) {
    const uint8_t* at = nullptr;
    if (!Take(1, at)) return false;
    out = *at;
    return true;
}

bool LUA50Chunk::ReadUnsigned(uint32_t width, uint64_t& out) {
    const uint8_t* at = nullptr;
    if (!Take(width, at)) return false;
    out = 0;
    for (uint32_t k = 0; k < width; ++k) {
        // Bytes are gathered from the most significant down, so the result does not depend on the
        // host's byte order or on alignment. The bytes 01 02 00 00 give 0x0201 (513) from a
        // little-endian chunk and 0x01020000 from a big-endian one.
        const uint32_t byte = m_bigEndian ? k : width - 1 - k;
        out = (out << 8) | at[byte];
    }
    return true;
}

bool LUA50Chunk::ReadInt(int32_t& out) {
    uint64_t bits = 0;
    if (!ReadUnsigned(m_intSize, bits)) return false;
    // Counts, pcs and lines: Lua 5.0 refuses negative ones, and none is larger than an int of 4 bytes.
    if (bits > 0x7FFFFFFFu) return Fail("bad Lua 5.0 byte code: a negative or oversized integer");
    out = static_cast<int32_t>(bits);
    return true;
}

bool LUA50Chunk::ReadCount(uint32_t minElementSize, uint32_t& out) {
    int32_t count = 0;
    if (!ReadInt(count)) return false;
    // minElementSize is the fewest bytes one element can take in the chunk, so an accepted count
    // bounds the allocation that follows it. With 100 bytes left and 4 bytes an element, 25 passes
    // and 26 is refused. The product is taken in 64 bits so that it cannot wrap.
    if (static_cast<uint64_t>(count) * minElementSize > m_size - m_at)
        return Fail("bad Lua 5.0 byte code: a count larger than what is left of the chunk");
    out = static_cast<uint32_t>(count);
    return true;
}

bool LUA50Chunk::ReadString(LUA50String& out) {
    uint64_t size = 0;
    if (!ReadUnsigned(m_sizeSize, size)) return false;
    out = LUA50String();
    // Size 0 means no string at all. An empty string has size 1, because the stored size includes
    // the terminating zero; callers that need a string test for size 0.
    if (size == 0) return true;
    // Checked before anything is taken: a hostile length never becomes an allocation.
    if (size > m_size - m_at) return Fail("bad Lua 5.0 byte code: a string longer than what is left of the chunk");
    const uint8_t* at = nullptr;
    // The result can be ignored: the check above already proved that the bytes are there.
    Take(static_cast<uint32_t>(size), at);
    if (at[size - 1] != 0) return Fail("bad Lua 5.0 byte code: a string without its terminating zero");
    out.bytes = at;
    // The size keeps the terminating zero in its count. Zeros inside the string are allowed, as
    // only the last byte was looked at.
    out.size = static_cast<uint32_t>(size);
    return true;
}

bool LUA50Chunk::ReadNumber(double& out) {
    uint64_t bits = 0;
    if (!ReadUnsigned(m_numberSize, bits)) return false;
    if (m_numberSize == 8) {
        // ReadUnsigned has already put the bits into the host's order, so copying them gives the
        // value. A 4-byte number goes through float below and widens to double without loss.
        std::memcpy(&out, &bits, 8);
    } else {
        const uint32_t narrow = static_cast<uint32_t>(bits);
        float value = 0.0f;
        std::memcpy(&value, &narrow, 4);
        out = value;
    }
    return true;
}

bool LUA50Chunk::ReadInstruction(uint32_t& out) {
    uint64_t bits = 0;
    if (!ReadUnsigned(m_instructionSize, bits)) return false;
    // A 64-bit compiler stores instructions in 8 bytes; only the low 32 bits mean anything.
    if (bits > 0xFFFFFFFFu) return Fail("bad Lua 5.0 byte code: an instruction wider than 32 bits");
    out = static_cast<uint32_t>(bits);
    return true;
}

bool LUA50Chunk::ReadHeader() {
    // A null buffer was given size 0 by Read, so the size test keeps memcmp from touching it.
    if (m_size < 4 || std::memcmp(m_bytes, "\x1bLua", 4) != 0) return Fail("binary chunk that is not Lua byte code");
    if (m_size < 5) return Fail("bad Lua 5.0 byte code: the chunk is cut short");
    // The version is looked at before the whole header is taken, so a short chunk of another
    // version is still refused for its version. The high four bits are the major number and the
    // low four the minor: 0x52 reads as 5.2.
    const uint8_t version = m_bytes[4];
    if (version == 0x51) return Fail("Lua 5.1 byte code is refused: only Lua 5.0 byte code is loaded");
    if (version != 0x50) {
        String reason;
        reason.Format("byte code of Lua version %u.%u is refused: only Lua 5.0 byte code is loaded", version >> 4,
                      version & 15u);
        return Fail(reason.GetBuffer());
    }
    const uint8_t* h = nullptr;
    // Signature (4 bytes), version (1) and the nine bytes described below. The test number follows
    // them.
    if (!Take(14, h)) return false;
    // h[5..13]: byte order, sizes of int, size_t, instruction, the opcode and A, B, C field widths, Number.
    if (h[5] > 1) return Fail("bad Lua 5.0 byte code: unknown byte order");
    // 1 stands for little-endian, 0 for big-endian.
    m_bigEndian = h[5] == 0;
    if ((h[6] != 4 && h[6] != 8) || (h[7] != 4 && h[7] != 8) || (h[8] != 4 && h[8] != 8))
        return Fail("bad Lua 5.0 byte code: int, size_t and instructions must have 4 or 8 bytes");
    // GetOp, GetA and the other field readers are applied to instructions as they come, so only
    // this one layout can be accepted.
    if (h[9] != 6 || h[10] != 8 || h[11] != 9 || h[12] != 9)
        return Fail("bad Lua 5.0 byte code: instruction fields other than 6, 8, 9 and 9 bits");
    if (h[13] != 4 && h[13] != 8) return Fail("bad Lua 5.0 byte code: numbers must have 4 or 8 bytes");
    // These must be set before the test number is read, since ReadNumber uses the size and the
    // byte order.
    m_intSize = h[6];
    m_sizeSize = h[7];
    m_instructionSize = h[8];
    m_numberSize = h[13];
    double test = 0.0;
    if (!ReadNumber(test)) return false;
    // The fraction is dropped before comparing. A 4-byte float also passes: it moves in steps of 2
    // in this range and can hold 31415926 exactly. The negated comparison refuses a NaN as well.
    if (!(std::trunc(test) == kTestNumber)) return Fail("bad Lua 5.0 byte code: unknown number format");
    return true;
}

bool LUA50Chunk::ReadFunction(uint32_t depth, uint32_t& out) {
    // Each nested function costs a level of this method's own recursion, so the limit also
    // protects the native stack.
    if (depth > kMaxNesting) return Fail("bad Lua 5.0 byte code: functions nested too deeply");
    // The index is taken before the children are read, so a parent has a lower index than its
    // children.
    const uint32_t index = m_prototypes.GetCount();
    if ((index == m_prototypes.GetCapacity() && !m_prototypes.Reserve(index < 16 ? 16 : index)) ||
        m_prototypes.AddEmpty(1, true) == Array<LUA50Prototype>::kInvalidIndex)
        return Fail("not enough memory to read the chunk");
    {
        // This reference lives only in this block: reading children can grow m_prototypes and
        // leave it dangling.
        LUA50Prototype& p = m_prototypes[index];
        if (!ReadString(p.source) || !ReadInt(p.lineDefined) || !ReadByte(p.upvalueCount) ||
            !ReadByte(p.parameterCount) || !ReadByte(p.vararg) || !ReadByte(p.maxStack) || !ReadDebug(p) ||
            !ReadConstants(p))
            return false;
        // Lua 5.0 runs a chunk's main function as a closure without upvalues.
        if (depth == 0 && p.upvalueCount != 0) return Fail("bad Lua 5.0 byte code: a main function with upvalues");
    }
    // The smallest function: its source, line and four bytes, six counts and one instruction.
    const uint32_t smallest = m_sizeSize + 7u * m_intSize + 4u + m_instructionSize;
    // With a size_t of 8 bytes and ints and instructions of 4, the smallest function takes 8 + 28
    // + 4 + 4 = 44 bytes, so 100 bytes left allow at most two children.
    uint32_t count = 0;
    if (!ReadCount(smallest, count)) return false;
    if (!AddElements(m_prototypes[index].children, count, false))
        return Fail("not enough memory to read the chunk");
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t child = 0;
        if (!ReadFunction(depth + 1, child)) return false;
        // Reading the child may have moved the prototypes: find this one again.
        m_prototypes[index].children[k] = child;
    }
    LUA50Prototype& p = m_prototypes[index];
    // The code comes last in the chunk, after the children. The checks rely on that: CheckCapture
    // needs each child's upvalue count, and the shared work arrays are free again once the
    // children are done.
    if (!ReadCode(p) || !CheckCounts(p) || !CheckInstructions(p)) return false;
    out = index;
    return true;
}

bool LUA50Chunk::ReadDebug(LUA50Prototype& p) {
    uint32_t count = 0;
    // Each of the three lists may be empty, as in a chunk stripped of debug information. Whether
    // the lines and upvalue names fit the function is left to CheckCounts, because the code is not
    // read yet.
    if (!ReadCount(m_intSize, count)) return false;
    if (!AddElements(p.lines, count, false))
        return Fail("not enough memory to read the chunk");
    for (uint32_t k = 0; k < count; ++k)
        if (!ReadInt(p.lines[k])) return false;

    // A local takes at least the size of its name and two pcs, even before any characters of the
    // name.
    if (!ReadCount(m_sizeSize + 2u * m_intSize, count)) return false;
    if (!AddElements(p.locals, count, true))
        return Fail("not enough memory to read the chunk");
    for (LUA50Local* local = p.locals.GetData(); local != p.locals.GetData() + count; ++local) {
        if (!ReadString(local->name) || !ReadInt(local->startPc) || !ReadInt(local->endPc)) return false;
        if (local->name.size == 0) return Fail("bad Lua 5.0 byte code: a local variable without a name");
    }

    if (!ReadCount(m_sizeSize, count)) return false;
    if (!AddElements(p.upvalueNames, count, true))
        return Fail("not enough memory to read the chunk");
    for (uint32_t k = 0; k < count; ++k) {
        if (!ReadString(p.upvalueNames[k])) return false;
        if (p.upvalueNames[k].size == 0) return Fail("bad Lua 5.0 byte code: an upvalue without a name");
    }
    return true;
}

bool LUA50Chunk::ReadConstants(LUA50Prototype& p) {
    uint32_t count = 0;
    // A nil constant is nothing but its tag, so one byte is the least a constant can take.
    if (!ReadCount(1, count)) return false;
    if (!AddElements(p.constants, count, true))
        return Fail("not enough memory to read the chunk");
    for (uint32_t k = 0; k < count; ++k) {
        LUA50Constant& constant = p.constants[k];
        if (!ReadByte(constant.tag)) return false;
        switch (constant.tag) {
        // Tags are Lua's own type numbers: 0 for nil, 3 for a number, 4 for a string. A nil has no
        // data behind its tag.
        case 0: break;
        case 3:
            if (!ReadNumber(constant.number)) return false;
            break;
        case 4:
            if (!ReadString(constant.text)) return false;
            if (constant.text.size == 0) return Fail("bad Lua 5.0 byte code: a string constant without a string");
            break;
        default: {
            String reason;
            reason.Format("bad Lua 5.0 byte code: a constant of unknown type %u", constant.tag);
            return Fail(reason.GetBuffer());
        }
        }
    }
    return true;
}

// Only copies the words; CheckCounts and CheckInstructions judge them afterwards, when the whole
// function is known.
bool LUA50Chunk::ReadCode(LUA50Prototype& p) {
    uint32_t count = 0;
    if (!ReadCount(m_instructionSize, count)) return false;
    if (!AddElements(p.code, count, false))
        return Fail("not enough memory to read the chunk");
    for (uint32_t k = 0; k < count; ++k)
        if (!ReadInstruction(p.code[k])) return false;
    return true;
}

bool LUA50Chunk::CheckCounts(const LUA50Prototype& p) {
    const uint32_t n = p.code.GetCount();
    // With a RETURN at the end, execution cannot fall off the code.
    if (n == 0 || GetOp(p.code[n - 1]) != kReturn)
        return FailAt(p, n, "the function does not end with a return");
    // Line information is either absent or has one entry per instruction. Upvalue names follow the
    // same rule below.
    if (p.lines.GetCount() != 0 && p.lines.GetCount() != n)
        return FailAt(p, 0, "line information that does not match the code");
    if (p.upvalueNames.GetCount() != 0 && p.upvalueNames.GetCount() != p.upvalueCount)
        return FailAt(p, 0, "upvalue names that do not match the upvalues");
    for (const LUA50Local* local = p.locals.GetData(); local != p.locals.GetData() + p.locals.GetCount(); ++local)
        if (local->startPc > local->endPc || static_cast<uint32_t>(local->endPc) > n)
            return FailAt(p, 0, "a local variable outside the code");
    if (p.maxStack > kMaxRegisters) return FailAt(p, 0, "a stack larger than 250 registers");
    if (p.vararg > 1 || p.upvalueCount > kMaxUpvalues) return FailAt(p, 0, "bad function header");
    // A vararg function needs one more register, for the table of extra arguments: 3 parameters
    // and vararg need a stack of at least 4. The bytes are added as ints, so the sum does not
    // wrap.
    if (p.parameterCount + p.vararg > p.maxStack) return FailAt(p, 0, "parameters that do not fit the stack");
    return true;
}

bool LUA50Chunk::CheckInstructions(LUA50Prototype& p) {
    const uint32_t n = p.code.GetCount();
    m_transfers.RemoveAll(false);
    m_forLoops.RemoveAll(false);
    m_captured.RemoveAll(false);
    if (!AddElements(p.roles, n, false) ||
        !AddElements(m_captured, 256, false))
        return Fail("not enough memory to read the chunk");
    // Roles start at zero for each function; the checks below only ever add bits.
    std::memset(p.roles.GetData(), 0, n);
    std::memset(m_captured.GetData(), 0, 256);
    // The order must be ascending: checking a CLOSURE marks the words behind it as captures before
    // the loop reaches them, and those are then skipped.
    for (uint32_t pc = 0; pc < n; ++pc)
        if (!(p.roles[pc] & kRoleCapture) && !CheckOperands(p, pc)) return false;
    // Each step uses what the previous ones left: transfers and capture marks from the loop above,
    // then the sorted loops and preparation marks of FindLoops, which CheckLoopBodies needs.
    return CheckTransfers(p) && FindLoops(p) && CheckLoopBodies(p) && CheckOpenLists(p);
}

bool LUA50Chunk::CheckOperands(LUA50Prototype& p, uint32_t pc) {
    const uint32_t n = p.code.GetCount();
    const uint32_t i = p.code[pc];
    const uint32_t op = GetOp(i), a = GetA(i), b = GetB(i), c = GetC(i), bx = GetBx(i);
    const uint32_t stack = p.maxStack;
    const uint32_t constants = p.constants.GetCount();
    auto reg = [stack](uint32_t r) { return r < stack; };
    // An operand below kFirstConstantOperand names a register, and one from there on a constant,
    // counted from 0.
    auto rk = [stack, constants](uint32_t v) {
        return v < kFirstConstantOperand ? v < stack : v - kFirstConstantOperand < constants;
    };
    // Targets are computed in 64 bits so that a jump before the start is negative instead of
    // wrapping: a JMP at pc 3 with offset -5 leads to 3 + 1 - 5 = -1 and is refused. A valid one
    // is only recorded, because the roles of later instructions are not known until all have been
    // checked.
    auto transfer = [&](int64_t to) {
        if (to < 0 || to >= n) return FailAt(p, pc, "a jump out of the code");
        if (!Push(m_transfers, Transfer{pc, static_cast<uint32_t>(to)}))
            return Fail("not enough memory to read the chunk");
        return true;
    };

    if (op >= kOpcodeCount) return FailAt(p, pc, "an opcode that does not exist");
    if (op == kEq || op == kLt || op == kLe) {
        if (a > 1) return FailAt(p, pc, "a comparison whose expected result is not 0 or 1");
    } else if (op != kJmp && !reg(a)) {
        return FailAt(p, pc, "a register past the stack");
    }
    // Lua's interpreter carries out the jump as part of the test, reading the next word as a JMP
    // without looking at its opcode.
    if (IsTest(op) && (pc + 1 >= n || GetOp(p.code[pc + 1]) != kJmp))
        return FailAt(p, pc, "a test without its jump");
    // With the opposite check under CALL below, open calls and their takers come strictly in pairs
    // of neighbours. CheckOpenLists walks backwards on the strength of this.
    if (TakesOpenResults(i) && (pc == 0 || !IsOpenCall(p, pc - 1)))
        return FailAt(p, pc, "results of an open call taken without one");

    switch (op) {
    case kMove: case kUnm: case kNot:
        if (!reg(b)) return FailAt(p, pc, "a register past the stack");
        break;
    case kLoadK:
        if (bx >= constants) return FailAt(p, pc, "a constant past the constant table");
        break;
    case kLoadBool:
        if (c != 0) return transfer(int64_t(pc) + 2);
        break;
    case kLoadNil:
        if (!reg(b) || a > b) return FailAt(p, pc, "a register range past the stack");
        break;
    case kGetUpval: case kSetUpval:
        if (b >= p.upvalueCount) return FailAt(p, pc, "an upvalue past the upvalue count");
        break;
    case kGetGlobal: case kSetGlobal:
        if (bx >= constants || p.constants[bx].tag != 4)
            return FailAt(p, pc, "a global name that is not a string constant");
        break;
    case kGetTable:
        if (!reg(b) || !rk(c)) return FailAt(p, pc, "an operand past the stack or the constant table");
        break;
    case kSelf:
        // SELF writes two registers, the method to A and the object to A + 1.
        if (!reg(a + 1) || !reg(b) || !rk(c)) return FailAt(p, pc, "an operand past the stack or the constant table");
        break;
    case kSetTable: case kAdd: case kSub: case kMul: case kDiv: case kPow: case kEq: case kLt: case kLe:
        if (!rk(b) || !rk(c)) return FailAt(p, pc, "an operand past the stack or the constant table");
        if (IsTest(op)) return transfer(int64_t(pc) + 2);
        break;
    case kConcat:
        if (b >= c || !reg(c)) return FailAt(p, pc, "a bad range of registers to concatenate");
        break;
    case kJmp:
        return transfer(int64_t(pc) + 1 + GetSBx(i));
    case kTest:
        if (!reg(b) || c > 1) return FailAt(p, pc, "a bad test");
        return transfer(int64_t(pc) + 2);
    case kCall: case kTailCall:
        // The function is in A, its B - 1 arguments follow, and the C - 1 results start at A
        // again. CALL 3 3 2 uses registers 3 to 5 and leaves one result in 3: 3 + 3 - 1 = 5 and 3
        // + 2 - 2 = 3.
        if ((b != 0 && !reg(a + b - 1)) || (c > 1 && !reg(a + c - 2)))
            return FailAt(p, pc, "call registers past the stack");
        if (op == kTailCall && (c != 0 || pc + 1 >= n || GetOp(p.code[pc + 1]) != kReturn))
            return FailAt(p, pc, "a tail call that is not returned");
        if (IsOpenCall(p, pc) && (pc + 1 >= n || !TakesOpenResults(p.code[pc + 1])))
            return FailAt(p, pc, "an open call whose results nothing takes");
        break;
    case kReturn:
        if (b > 1 && !reg(a + b - 2)) return FailAt(p, pc, "returned registers past the stack");
        break;
    case kForLoop:
        if (!reg(a + 2)) return FailAt(p, pc, "loop registers past the stack");
        // Remembered for FindLoops, which matches each one with its preparation once all operands
        // are known to be good.
        if (!Push(m_forLoops, pc)) return Fail("not enough memory to read the chunk");
        return transfer(int64_t(pc) + 1 + GetSBx(i));
    case kTForLoop:
        if (!reg(a + c + 5)) return FailAt(p, pc, "loop registers past the stack");
        return transfer(int64_t(pc) + 2);
    case kTForPrep: {
        const int64_t to = int64_t(pc) + 1 + GetSBx(i);
        if (!reg(a + 1)) return FailAt(p, pc, "loop registers past the stack");
        // The range test must come first, since the target instruction is read right after it.
        if (to < 0 || to >= n || GetOp(p.code[to]) != kTForLoop || GetA(p.code[to]) != a)
            return FailAt(p, pc, "a generic loop that does not lead to its step");
        return transfer(to);
    }
    case kSetList:
        // The items of this batch lie in the registers right above the table in A; the last one is
        // at A + Bx % kListBatch + 1.
        if (!reg(a + bx % kListBatch + 1)) return FailAt(p, pc, "list items past the stack");
        break;
    case kClosure:
        return CheckCapture(p, pc);
    default:  // NEWTABLE, SETLISTO and CLOSE need no more than their register A.
        break;
    }
    return true;
}

bool LUA50Chunk::CheckCapture(LUA50Prototype& p, uint32_t pc) {
    const uint32_t bx = GetBx(p.code[pc]);
    if (bx >= p.children.GetCount()) return FailAt(p, pc, "a closure of a function that does not exist");
    const uint32_t upvalues = m_prototypes[p.children[bx]].upvalueCount;
    // The closure needs one word per upvalue behind it. In a function of 10 instructions, a
    // CLOSURE at pc 7 has 2 words left, so 3 upvalues are refused.
    if (upvalues >= p.code.GetCount() - pc) return FailAt(p, pc, "a closure without its upvalues");
    for (uint32_t k = 1; k <= upvalues; ++k) {
        const uint32_t capture = p.code[pc + k];
        const uint32_t b = GetB(capture);
        // A MOVE shares a register of this function with the closure; a GETUPVAL passes on one of
        // this function's own upvalues. Only the first makes a register changeable from outside,
        // so only it is noted in m_captured.
        if (GetOp(capture) == kMove && b < p.maxStack) {
            m_captured[b] = 1;
        } else if (GetOp(capture) != kGetUpval || b >= p.upvalueCount) {
            return FailAt(p, pc + k, "a bad upvalue of a closure");
        }
        p.roles[pc + k] |= kRoleCapture;
    }
    return true;
}

bool LUA50Chunk::CheckTransfers(const LUA50Prototype& p) {
    for (uint32_t k = 0; k < m_transfers.GetCount(); ++k) {
        const Transfer& t = m_transfers[k];
        if (p.roles[t.to] & kRoleCapture) return FailAt(p, t.from, "a jump onto the upvalues of a closure");
        // Landing right behind an open call would reach the instruction that takes its results
        // without the call having run, leaving the stack top undefined.
        if (t.to > 0 && IsOpenCall(p, t.to - 1)) return FailAt(p, t.from, "a jump into an open call");
    }
    return true;
}

bool LUA50Chunk::FindLoops(LUA50Prototype& p) {
    // A numeric loop is SUB A A A+2 at p, JMP to the FORLOOP at p+1, the body, then the FORLOOP back to p+2.
    m_loops.RemoveAll(false);
    for (uint32_t k = 0; k < m_forLoops.GetCount(); ++k) {
        const uint32_t end = m_forLoops[k];
        const uint32_t loop = p.code[end];
        // A FORLOOP at 9 with offset -5 has its body at 9 + 1 - 5 = 5, so the SUB must be at 3 and
        // the JMP at 4, whose offset must be 4 to reach 3 + 2 + 4 = 9. An empty body, where the
        // FORLOOP leads to itself, is accepted.
        const int64_t body = int64_t(end) + 1 + GetSBx(loop);
        const uint32_t a = GetA(loop);
        if (body < 2 || body > end) return FailAt(p, end, "a numeric loop without its preparation");
        const uint32_t prepare = static_cast<uint32_t>(body - 2);
        const uint32_t sub = p.code[prepare], jump = p.code[prepare + 1];
        if (GetOp(sub) != kSub || GetA(sub) != a || GetB(sub) != a || GetC(sub) != a + 2 || GetOp(jump) != kJmp ||
            int64_t(prepare) + 2 + GetSBx(jump) != end || (p.roles[prepare] & (kRoleCapture | kRoleForPrepare)))
            return FailAt(p, end, "a numeric loop without its preparation");
        p.roles[prepare] |= kRoleForPrepare;
        if (!Push(m_loops, Loop{prepare, end, a}))
            return Fail("not enough memory to read the chunk");
    }
    // Loops were found in the order of their ends, which puts inner ones first. CheckLoopBodies
    // meets them by preparation, so an outer loop must come before the loops inside it.
    std::sort(m_loops.GetData(), m_loops.GetData() + m_loops.GetCount(),
              [](const Loop& x, const Loop& y) { return x.prepare < y.prepare; });
    return true;
}

bool LUA50Chunk::CheckLoopBodies(LUA50Prototype& p) {
    if (m_loops.IsEmpty()) return true;
    const uint32_t n = p.code.GetCount();
    // The innermost loop whose preparation lies before each pc and whose FORLOOP at or after it.
    Array<uint32_t> innermost;
    // A stack of indexes into m_loops: the loops around the current pc, outermost first. As
    // overlapping loops are refused, ends never grow towards the top, and looking at the last one
    // is enough to close loops.
    Array<uint32_t> open;
    if (!AddElements(innermost, n, false)) return Fail("not enough memory to read the chunk");
    uint32_t next = 0;
    for (uint32_t pc = 0; pc < n; ++pc) {
        while (!open.IsEmpty() && m_loops[open.GetLast()].end < pc) open.RemoveLast();
        // Set before a loop starting here is pushed, so its preparation still counts as outside
        // and may be jumped to, while the JMP behind it may not.
        innermost[pc] = open.IsEmpty() ? kNone : open.GetLast();
        uint32_t lo[2], hi[2];
        // 255 stands for the top because a call may use everything above its function. In a loop
        // with base 4, a CALL with A 7 is fine, but one with A 5 covers 5 to 255 and so hits the
        // limit and step in 5 and 6.
        const uint32_t ranges = (p.roles[pc] & kRoleCapture) ? 0 : WrittenRegisters(p, pc, 255, lo, hi);
        for (uint32_t r = 0; r < ranges; ++r) {
            // Every surrounding loop is tested, not just the innermost, since an inner body can
            // overwrite an outer loop's registers too.
            for (uint32_t k = 0; k < open.GetCount(); ++k) {
                const Loop& loop = m_loops[open[k]];
                if (pc < loop.prepare + 2 || pc >= loop.end) continue;
                // 5.1's FORLOOP reads its limit and step unchecked: the body must not write them.
                if (lo[r] <= loop.base + 2 && hi[r] >= loop.base + 1)
                    return FailAt(p, pc, "a numeric loop's limit or step written in its body");
                // Writing the index alone is allowed, but it may then hold something other than a
                // number, so the FORLOOP is marked for a guard.
                if (lo[r] <= loop.base && loop.base <= hi[r]) p.roles[loop.end] |= kRoleGuardIndex;
            }
        }
        if (next < m_loops.GetCount() && m_loops[next].prepare == pc) {
            if (!open.IsEmpty() && m_loops[open.GetLast()].end < m_loops[next].end)
                return FailAt(p, pc, "numeric loops that overlap");
            // The limit also bounds the work above, which visits every open loop for each
            // instruction.
            if (open.GetCount() >= kMaxLoopNesting) return FailAt(p, pc, "numeric loops nested too deeply");
            if (!Push(open, next++)) return Fail("not enough memory to read the chunk");
        }
    }
    // A loop is entered only through its preparation: nothing outside it jumps inside.
    for (uint32_t k = 0; k < m_transfers.GetCount(); ++k) {
        const Transfer& t = m_transfers[k];
        // The innermost loop around the target is enough: loops nest properly, so a jump from
        // within it also comes from within every loop around it.
        const uint32_t index = innermost[t.to];
        if (index != kNone && (t.from < m_loops[index].prepare || t.from > m_loops[index].end))
            return FailAt(p, t.from, "a jump into a numeric loop");
    }
    // A register that a closure captured may change through its upvalue while the loop runs.
    for (uint32_t k = 0; k < m_loops.GetCount(); ++k) {
        const Loop& loop = m_loops[k];
        // m_captured is kept per register for the whole function, so a capture outside the loop
        // sets the guard too. A limit or step changed this way cannot be seen in the body's
        // writes, hence a guard rather than a refusal.
        if (m_captured[loop.base]) p.roles[loop.end] |= kRoleGuardIndex;
        if (m_captured[loop.base + 1]) p.roles[loop.end] |= kRoleGuardLimit;
        if (m_captured[loop.base + 2]) p.roles[loop.end] |= kRoleGuardStep;
    }
    return true;
}

bool LUA50Chunk::CheckOpenLists(LUA50Prototype& p) {
    // A SETLISTO storing past item 1 becomes a call of a helper made just before the chain of calls whose
    // results it stores: that chain must start with a call that has fixed arguments, above the table.
    for (uint32_t pc = 0; pc < p.code.GetCount(); ++pc) {
        const uint32_t i = p.code[pc];
        if ((p.roles[pc] & kRoleCapture) || GetOp(i) != kSetListO || GetListStart(i) == 0) continue;
        // For a list ending in f(g(x)), with g's CALL at 10 (B 2), f's at 11 (B 0) and the
        // SETLISTO at 12, the walk goes from 11 back to 10 and stops. It cannot run off the start,
        // because CheckOperands refused a taker without an open call before it.
        uint32_t first = pc - 1;  // an open CALL: every CALL taking open results follows another
        while (GetB(p.code[first]) == 0) --first;
        const uint32_t call = p.code[first];
        // A + B is the register just past the call's last argument; it must still lie below the
        // register limit, and the whole call must sit above the table.
        if (GetOp(call) != kCall || GetA(call) <= GetA(i) || GetA(call) + GetB(call) >= kMaxRegisters)
            return FailAt(p, pc, "an open list store that cannot be translated");
        p.roles[first] |= kRoleOpenListCall;
    }
    return true;
}

}  // namespace EngineCore
