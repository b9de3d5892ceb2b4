#include "EngineCore/External/LUA/LUA50Translator.h"

#include "EngineCore/External/LUA/LUA50Chunk.h"
#include "EngineCore/External/LUA/LUA50Globals.h"
#include "EngineCore/LowLevel/Core/Buffer.h"

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <algorithm>
#include <cstring>

namespace EngineCore {

using namespace LUA50;

namespace {

// The Lua 5.1 opcodes this translation writes, in 5.1's numbering.
enum Opcode51 : uint32_t {
    kMove51 = 0, kLoadK51 = 1, kLoadBool51 = 2, kLoadNil51 = 3, kGetUpval51 = 4, kGetGlobal51 = 5,
    kGetTable51 = 6, kSetGlobal51 = 7, kSetUpval51 = 8, kSetTable51 = 9, kNewTable51 = 10, kSelf51 = 11,
    kAdd51 = 12, kSub51 = 13, kMul51 = 14, kDiv51 = 15, kPow51 = 17, kUnm51 = 18, kNot51 = 19, kConcat51 = 21,
    kJmp51 = 22, kEq51 = 23, kLt51 = 24, kLe51 = 25, kTest51 = 26, kTestSet51 = 27, kCall51 = 28,
    kTailCall51 = 29, kReturn51 = 30, kForLoop51 = 31, kForPrep51 = 32, kTForLoop51 = 33, kSetList51 = 34,
    kClose51 = 35, kClosure51 = 36
};

// 5.1 operands reach constants 0-255 (with bit 8 set); LOADK reaches every one.
constexpr uint32_t kDirectConstants = 256;
constexpr uint32_t kMaxConstants = 262144;
constexpr int64_t kMaxJump = 131071;
// 5.1 stores lists in batches of 50; a batch number fits in 9 bits.
constexpr uint32_t kBatch51 = 50;
constexpr uint32_t kMaxBatch51 = 511;
// Vararg flags: has `arg`, is vararg, needs `arg` (5.1's 5.0-compatible vararg functions).
constexpr uint8_t kVarargWithArg = 7;
// The name of the main function's hidden upvalue, which Load fills: only functions of ours see it.
constexpr const char* kPrepareName = "(for prepare)";
// The name of an upvalue that the chunk did not name.
const LUA50String kUnnamed = {reinterpret_cast<const uint8_t*>("?"), 2};
// A list key without its constant yet.
constexpr uint32_t kNoEntry = 0xFFFFFFFFu;
// A temporary register that liveness could not find: the function's stack grows instead.
constexpr uint8_t kNoRegister = 0xFF;
// A table constructor's size hints stay hints: never above this.
constexpr uint32_t kMaxTableHint = 4096;
// The whole translation stays below this many bytes.
constexpr uint32_t kMaxOutput = 64u << 20;

uint32_t ABC(uint32_t op, uint32_t a, uint32_t b, uint32_t c) { return op | a << 6 | c << 14 | b << 23; }
uint32_t ABx(uint32_t op, uint32_t a, uint32_t bx) { return op | a << 6 | bx << 14; }
// A 5.0 list batch that one 5.1 SETLIST stores (its first index follows a multiple of 50).
bool IsDirectBatch(uint32_t start) { return start % kBatch51 == 0 && start / kBatch51 + 1 <= kMaxBatch51; }

// 5.1's size hint byte: x below 8 as it is, else (e + 1) * 8 + (m - 8) for x rounded up to m * 2^e, m 8..15.
uint32_t HintByte(uint32_t x) {
    uint32_t e = 0;
    while (x >= 16) {
        x = (x + 1) >> 1;
        ++e;
    }
    return x < 8 ? x : ((e + 1) << 3) | (x - 8);
}

uint32_t Clamped(uint32_t mantissa, uint32_t shift) {
    if (mantissa == 0) return 0;
    return shift > 12 ? kMaxTableHint : (mantissa << shift < kMaxTableHint ? mantissa << shift : kMaxTableHint);
}

// Registers 0-255 as a set.
struct Registers {
    uint64_t bits[4] = {0, 0, 0, 0};

    void Add(uint32_t lo, uint32_t hi) {
        for (uint32_t r = lo; r <= hi && r < 256; ++r) bits[r >> 6] |= 1ull << (r & 63);
    }
    bool Has(uint32_t r) const { return (bits[r >> 6] >> (r & 63)) & 1; }
};

// What Lua 5.0's TFORPREP did, for the translated generic loops (through their hidden upvalue): a table
// in the generator's place stands for `next` of the running thread's globals (read raw) and the table.
// Nothing a script can see or replace takes part. A value that cannot be called fails here as 5.0's first
// step failed to call it: "attempt to call a nil value", with the position of the loop and no name (5.1
// would name the loop's hidden variable).
int PrepareGenericLoop(lua_State* L) {
    lua_settop(L, 2);
    if (lua_istable(L, 1)) {
        LUA50Globals::PushGlobalNext(L);
        lua_pushvalue(L, 1);
        return 2;
    }
    if (lua_isfunction(L, 1) || luaL_getmetafield(L, 1, "__call")) {
        lua_settop(L, 2);
        return 2;
    }
    lua_Debug caller;
    if (lua_getstack(L, 1, &caller) && lua_getinfo(L, "Sl", &caller) && caller.currentline >= 0)
        lua_pushfstring(L, "%s:%d: ", caller.short_src, caller.currentline);
    else
        lua_pushliteral(L, "");
    lua_pushfstring(L, "attempt to call a %s value", luaL_typename(L, 1));
    lua_concat(L, 2);
    return lua_error(L);
}

// The registers that the translation of instruction pc reads (use) and overwrites whatever path it takes
// (def). Calls overwrite every register from their function up; "up to the top" counts as every register.
void Effects(const LUA50Prototype& p, uint32_t pc, Registers& use, Registers& def) {
    const uint32_t i = p.code[pc];
    const uint32_t a = GetA(i), b = GetB(i), c = GetC(i);
    auto rk = [&use](uint32_t operand) {
        if (operand < kFirstConstantOperand) use.Add(operand, operand);
    };
    switch (GetOp(i)) {
    case kMove: case kUnm: case kNot: use.Add(b, b); def.Add(a, a); break;
    case kLoadK: case kLoadBool: case kGetUpval: case kGetGlobal: case kNewTable: case kClosure: def.Add(a, a); break;
    case kLoadNil: def.Add(a, b); break;
    case kGetTable: use.Add(b, b); rk(c); def.Add(a, a); break;
    case kSelf: use.Add(b, b); rk(c); def.Add(a, a + 1); break;
    case kSetGlobal: case kSetUpval: use.Add(a, a); break;
    case kSetTable: use.Add(a, a); rk(b); rk(c); break;
    case kAdd: case kSub: case kMul: case kDiv: case kPow:
        if (p.roles[pc] & kRoleForPrepare) {
            use.Add(a, a + 2);
            break;
        }
        rk(b);
        rk(c);
        def.Add(a, a);
        break;
    case kEq: case kLt: case kLe: rk(b); rk(c); break;
    case kConcat: use.Add(b, c); def.Add(a, a); break;
    case kTest: use.Add(b, b); break;  // copies into A only when it jumps
    case kCall: case kTailCall: use.Add(a, b == 0 ? 255 : a + b - 1); def.Add(a, 255); break;
    case kReturn: if (b != 1) use.Add(a, b == 0 ? 255 : a + b - 2); break;
    case kForLoop: use.Add(a, a + 2); break;
    case kTForLoop: use.Add(a, a + 2); def.Add(a + 2, 255); break;
    case kTForPrep: use.Add(a, a + 1); break;
    case kSetList: use.Add(a, a + GetBx(i) % kListBatch + 1); break;
    case kSetListO: use.Add(a, 255); break;
    default: break;  // JMP, CLOSE
    }
}

// The instructions that may run after instruction pc (at most two); a closure's upvalue instructions are
// part of it.
uint32_t Successors(const LUA50Prototype& p, uint32_t pc, uint32_t out[2]) {
    const uint32_t i = p.code[pc];
    switch (GetOp(i)) {
    case kReturn: return 0;
    case kJmp: case kTForPrep: out[0] = static_cast<uint32_t>(int64_t(pc) + 1 + GetSBx(i)); return 1;
    case kForLoop:
        out[0] = pc + 1;
        out[1] = static_cast<uint32_t>(int64_t(pc) + 1 + GetSBx(i));
        return 2;
    case kEq: case kLt: case kLe: case kTest: case kTForLoop:
        out[0] = pc + 1;
        out[1] = pc + 2;
        return 2;
    case kLoadBool: out[0] = pc + (GetC(i) != 0 ? 2 : 1); return 1;
    default: {
        uint32_t next = pc + 1;
        while (next < p.code.GetCount() && (p.roles[next] & kRoleCapture)) ++next;
        out[0] = next;
        return 1;
    }
    }
}

// Appends the 5.1 chunk to a buffer in the running Lua's native layout, growing it by doubling.
class ChunkWriter {
public:
    explicit ChunkWriter(Buffer& out) : m_out(out) {}
    bool Failed() const { return m_failed; }
    void Bytes(const void* bytes, uint32_t count) {
        if (m_failed || count == 0) return;
        const uint64_t size = static_cast<uint64_t>(m_out.GetDataSize()) + count;
        if (size > kMaxOutput) {
            m_failed = true;
            return;
        }
        if (size > m_out.GetAllocSize()) {
            const uint64_t doubled = 2ull * m_out.GetAllocSize();
            m_failed = !m_out.Reserve(static_cast<uint32_t>(doubled > size && doubled <= kMaxOutput ? doubled : size));
        }
        m_failed = m_failed || !m_out.AddData(count, bytes);
    }
    void Byte(uint8_t value) { Bytes(&value, 1); }
    void Int(int32_t value) {
        const int native = value;
        Bytes(&native, sizeof native);
    }
    void Size(uint32_t value) {
        const size_t native = value;
        Bytes(&native, sizeof native);
    }
    void Number(double value) {
        const lua_Number native = value;
        Bytes(&native, sizeof native);
    }
    void Text(const LUA50String& text) {
        Size(text.size);
        Bytes(text.bytes, text.size);
    }
    void Code(const Array<uint32_t>& code) {
        Int(static_cast<int32_t>(code.GetCount()));
        Bytes(code.GetData(), code.GetCount() * 4u);
    }
    void Header() {
        const uint16_t probe = 1;
        uint8_t little = 0;
        std::memcpy(&little, &probe, 1);
        const uint8_t header[12] = {0x1B, 'L', 'u', 'a', 0x51, 0, little, sizeof(int), sizeof(size_t), 4,
                                    sizeof(lua_Number), 0};
        Bytes(header, sizeof header);
    }

private:
    Buffer& m_out;
    bool m_failed = false;
};

// A constant of the 5.1 function; tier orders the table: 0 reached through operands, 1 list keys, 2 others.
struct PoolEntry {
    uint8_t tag;
    double number;
    LUA50String text;
    uint8_t tier;
};

// One 5.0 prototype becoming a 5.1 function: its constant table, stack size and code. A function with a
// generic loop, or with a nested function that has one, gets one more upvalue after its own: the loop
// preparation, handed down from the main function, which Load gives it.
class FunctionTranslation {
public:
    // byUse: the operands that more instructions name take 5.1's direct reach first (see BuildPool).
    FunctionTranslation(const LUA50Chunk& chunk, uint32_t index, const Array<uint8_t>& prepares, bool byUse)
        : m_chunk(chunk), m_p(chunk.GetPrototype(index)), m_main(index == 0), m_prepares(prepares),
          m_prepare(prepares[index] != 0), m_byUse(byUse) {}

    // Builds everything but the children; false with reason.
    bool Build(String& reason);
    // After a failed Build: whether it failed on a jump past 5.1's reach.
    bool HasLongJump() const { return m_longJump; }
    // The function's fields up to its constants.
    void WriteHead(ChunkWriter& out) const;
    // The list-store helpers this function needs, after its own children.
    void WriteHelpers(ChunkWriter& out) const;
    // Its line, local and upvalue-name tables.
    void WriteDebug(ChunkWriter& out) const;
    uint32_t GetHelperCount() const { return m_helpers.GetCount(); }

private:
    struct Jump {
        uint32_t at;    // the instruction to patch
        uint32_t to;    // the 5.0 pc whose translation it jumps to
    };

    bool BuildPool();
    uint32_t AddConstant(const PoolEntry& entry);
    uint32_t FindOrAdd(uint8_t tag, double number, const char* text, uint8_t tier);
    bool IsFar(uint32_t operand) const;
    uint32_t FarConstants(uint32_t pc) const;
    bool MayBeNamed(uint32_t pc, uint32_t slot) const;
    bool BuildTemporaries();
    bool BuildStack();
    bool BuildTargets();
    bool IsNumberAt(uint32_t pc, uint32_t r) const;
    // The register from which the translation of the TFORLOOP at pc runs 5.1's TFORLOOP.
    uint32_t GenericLoopBase(uint32_t pc) const;
    bool EmitAll();
    bool ResolveJumps();
    void EmitInstruction(uint32_t pc);
    void EmitListHelperCall(uint32_t pc);
    void EmitForLoop(uint32_t pc);
    void EmitGenericLoop(uint32_t pc);
    void EmitGenericPrepare(uint32_t pc);
    void EmitListStore(uint32_t pc);
    void EmitPrepareCapture();
    void Emit(uint32_t instruction);
    void EmitJump(uint32_t op, uint32_t a, uint32_t to);
    // A 5.1 operand for constant k: direct when it can be, else loaded into register temporary first.
    uint32_t ConstantOperand(uint32_t k, uint32_t temporary);
    // The register the current instruction loads its slot-th far constant into (slot 0 or 1: its first far
    // operand, then its second).
    uint32_t Temporary(uint32_t slot) const;
    uint32_t RK(uint32_t operand, uint32_t slot);
    bool Fail(String& reason, const char* what) const;

    const LUA50Chunk& m_chunk;
    const LUA50Prototype& m_p;
    const bool m_main;
    const Array<uint8_t>& m_prepares;  // per prototype of the chunk: it has the loop preparation upvalue
    const bool m_prepare;
    const bool m_byUse;
    bool m_longJump = false;
    Array<PoolEntry> m_entries;  // the 5.0 constants, then the added ones
    Array<uint32_t> m_index;     // each entry's place in the 5.1 table
    Array<uint32_t> m_order;     // the entries in 5.1 order
    Array<uint32_t> m_keys;      // per index of a list item that no 5.1 SETLIST stores: its key's entry
    uint32_t m_nil = 0, m_zero = 0;
    bool m_spares = false;         // some operand names a constant past 5.1's direct reach
    Array<uint8_t> m_temporaries;  // with spares: per pc, a free register for each far operand, or kNoRegister
    uint32_t m_extraRegisters = 0; // registers above the 5.0 frame for temporaries liveness did not find
    uint32_t m_maxStack = 0;

    Array<uint32_t> m_code;
    Array<int32_t> m_lines;
    Array<uint32_t> m_start;  // per 5.0 pc (and one past the end): where its translation starts
    Array<Jump> m_jumps;
    Array<uint32_t> m_helpers;   // per list-store helper: the index before its first item
    Array<uint8_t> m_skipJump;   // per 5.0 pc: a LOADBOOL whose skip becomes a JMP
    Array<uint8_t> m_targets;    // with numeric loops: per 5.0 pc, whether an instruction other than the one
                                 // before it may lead there
    uint32_t m_pc = 0;
    uint32_t m_capturesLeft = 0;  // upvalue instructions of the last CLOSURE still to come
    bool m_capturePrepare = false; // its function gets the loop preparation after them
    bool m_failed = false;
};

bool FunctionTranslation::Fail(String& reason, const char* what) const {
    reason.Format("Lua 5.0 byte code that cannot run on Lua 5.1: %s (function of line %d)", what,
                  static_cast<int>(m_p.lineDefined));
    return false;
}

bool FunctionTranslation::Build(String& reason) {
    if (!BuildPool()) return m_failed ? Fail(reason, "not enough memory") : Fail(reason, "too many constants");
    if (m_spares && !BuildTemporaries()) return Fail(reason, "not enough memory");
    if (!BuildStack()) return Fail(reason, "more than 250 registers needed");
    if (!BuildTargets()) return Fail(reason, "not enough memory");
    if (!EmitAll()) return Fail(reason, "not enough memory, or too much code");
    if (!ResolveJumps()) {
        m_longJump = true;
        return Fail(reason, "a jump too long for Lua 5.1");
    }
    return true;
}

uint32_t FunctionTranslation::AddConstant(const PoolEntry& entry) {
    if (!Push(m_entries, entry)) m_failed = true;
    return m_failed ? 0 : m_entries.GetCount() - 1;
}

uint32_t FunctionTranslation::FindOrAdd(uint8_t tag, double number, const char* text, uint8_t tier) {
    const uint32_t size = text ? static_cast<uint32_t>(std::strlen(text)) + 1 : 0;
    for (uint32_t k = 0; k < m_entries.GetCount(); ++k) {
        PoolEntry& entry = m_entries[k];
        if (entry.tag != tag) continue;
        if ((tag == 3 && entry.number == number) || tag == 0 ||
            (tag == 4 && entry.text.size == size && std::memcmp(entry.text.bytes, text, size) == 0)) {
            if (tier < entry.tier) entry.tier = tier;
            return k;
        }
    }
    PoolEntry added = {tag, number, {reinterpret_cast<const uint8_t*>(text), size}, tier};
    return AddConstant(added);
}

bool FunctionTranslation::BuildPool() {
    const uint32_t count = m_p.constants.GetCount();
    Array<uint32_t> uses;  // per 5.0 constant: the operands that name it
    if (!m_entries.Reserve(count + 8) || !AddElements(uses, count, false))
        return !(m_failed = true);
    if (count > 0) std::memset(uses.GetData(), 0, count * sizeof(uint32_t));
    for (uint32_t k = 0; k < count; ++k) {
        const LUA50Constant& c = m_p.constants[k];
        AddConstant({c.tag, c.number, c.text, 2});
    }
    bool generic = false, guard = false;
    uint32_t largestKey = 0;  // the largest index of a list item that no 5.1 SETLIST stores
    for (uint32_t pc = 0; pc < m_p.code.GetCount(); ++pc) {
        const uint32_t i = m_p.code[pc];
        const uint32_t op = GetOp(i);
        if (m_p.roles[pc] & kRoleCapture) continue;
        // Constants reached through RK operands keep their direct reach when they can.
        const bool rkB = op == kSetTable || (op >= kAdd && op <= kPow) || (op >= kEq && op <= kLe);
        const bool rkC = rkB || op == kGetTable || op == kSelf;
        if (rkB && GetB(i) >= kFirstConstantOperand) {
            m_entries[GetB(i) - kFirstConstantOperand].tier = 0;
            ++uses[GetB(i) - kFirstConstantOperand];
        }
        if (rkC && GetC(i) >= kFirstConstantOperand) {
            m_entries[GetC(i) - kFirstConstantOperand].tier = 0;
            ++uses[GetC(i) - kFirstConstantOperand];
        }
        generic = generic || op == kTForLoop;
        guard = guard || (m_p.roles[pc] & (kRoleGuardIndex | kRoleGuardLimit | kRoleGuardStep));
        if (op == kSetList && !IsDirectBatch(GetListStart(i))) {
            const uint32_t last = GetListStart(i) + GetBx(i) % kListBatch + 1;
            if (last > largestKey) largestKey = last;
        }
    }
    // The nil that ends a generic loop and the 0 of a loop guard join the operands after the function's own:
    // first in the table they would push two of its own operands past the direct reach, each then needing
    // a free register at every use, where past it they load into registers that are free by construction
    // (EmitForLoop, EmitGenericLoop).
    if (generic) m_nil = FindOrAdd(0, 0.0, nullptr, 0);
    if (guard) m_zero = FindOrAdd(3, 0.0, nullptr, 0);
    // Keys of the list items that no 5.1 SETLIST can store (their batch starts elsewhere than 50 k + 1): one
    // constant per distinct key, shared with an equal number of the function's own, so that the table grows
    // with the largest list rather than with the number of lists.
    if (largestKey > 0) {
        if (!AddElements(m_keys, largestKey + 1, false)) return !(m_failed = true);
        std::memset(m_keys.GetData(), 0xFF, (largestKey + 1) * sizeof(uint32_t));
        for (uint32_t k = 0; k < count; ++k) {
            const PoolEntry& entry = m_entries[k];
            if (entry.tag == 3 && entry.number >= 1.0 && entry.number <= largestKey &&
                entry.number == static_cast<double>(static_cast<uint32_t>(entry.number)) &&
                m_keys[static_cast<uint32_t>(entry.number)] == kNoEntry)
                m_keys[static_cast<uint32_t>(entry.number)] = k;
        }
        for (uint32_t pc = 0; pc < m_p.code.GetCount() && !m_failed; ++pc) {
            const uint32_t i = m_p.code[pc];
            if ((m_p.roles[pc] & kRoleCapture) || GetOp(i) != kSetList || IsDirectBatch(GetListStart(i))) continue;
            for (uint32_t key = GetListStart(i) + 1; key <= GetListStart(i) + GetBx(i) % kListBatch + 1; ++key) {
                if (m_keys[key] == kNoEntry) {
                    m_keys[key] = AddConstant({3, static_cast<double>(key), {}, 1});
                } else if (m_entries[m_keys[key]].tier > 1) {
                    m_entries[m_keys[key]].tier = 1;
                }
            }
        }
    }
    const uint32_t total = m_entries.GetCount();
    if (m_failed || total > kMaxConstants) return false;
    // The 5.1 table: the entries of tier 0, then 1, then 2, each tier in its first order; by use, the
    // operands that more instructions name come first, so that where they pass the direct reach, the
    // constants loaded into a register first are those named least, and the translation grows least.
    uint32_t firstOfTier[4] = {0, 0, 0, 0};
    for (uint32_t k = 0; k < total; ++k) ++firstOfTier[m_entries[k].tier + 1];
    for (uint32_t t = 1; t < 4; ++t) firstOfTier[t] += firstOfTier[t - 1];
    m_spares = firstOfTier[2] > kDirectConstants;
    if (!AddElements(m_index, total, false) || !AddElements(m_order, total, false))
        return !(m_failed = true);
    for (uint32_t k = 0; k < total; ++k) {
        m_index[k] = firstOfTier[m_entries[k].tier]++;
        m_order[m_index[k]] = k;
    }
    const uint32_t operands = firstOfTier[0];
    if (m_byUse && operands > kDirectConstants) {
        auto named = [&uses, count](uint32_t entry) { return entry < count ? uses[entry] : 0u; };
        std::stable_sort(m_order.GetData(), m_order.GetData() + operands,
                         [&named](uint32_t x, uint32_t y) { return named(x) > named(y); });
        for (uint32_t k = 0; k < operands; ++k) m_index[m_order[k]] = k;
    }
    return true;
}

bool FunctionTranslation::IsFar(uint32_t operand) const {
    return operand >= kFirstConstantOperand && m_index[operand - kFirstConstantOperand] >= kDirectConstants;
}

uint32_t FunctionTranslation::FarConstants(uint32_t pc) const {
    const uint32_t i = m_p.code[pc];
    if (m_p.roles[pc] & (kRoleCapture | kRoleForPrepare)) return 0;
    switch (GetOp(i)) {
    case kGetTable: case kSelf: return IsFar(GetC(i)) ? 1 : 0;
    case kSetTable: case kAdd: case kSub: case kMul: case kDiv: case kPow: case kEq: case kLt: case kLe:
        // A constant named by both operands is loaded once.
        return (IsFar(GetB(i)) ? 1 : 0) + (IsFar(GetC(i)) && GetC(i) != GetB(i) ? 1 : 0);
    default: return 0;
    }
}

bool FunctionTranslation::MayBeNamed(uint32_t pc, uint32_t slot) const {
    // Arithmetic that fails names its operand: Lua 5.1 after the local in scope in its register, where 5.0
    // named no constant. A number constant never fails.
    const uint32_t i = m_p.code[pc];
    if (GetOp(i) < kAdd || GetOp(i) > kPow) return false;
    const uint32_t operand = slot == 0 && IsFar(GetB(i)) ? GetB(i) : GetC(i);
    return m_p.constants[operand - kFirstConstantOperand].tag != 3;
}

bool FunctionTranslation::BuildTemporaries() {
    // A constant past 5.1's direct reach is loaded into a register first: one that no path reads again
    // before writing it (backward liveness) and that no closure captured. The registers above the locals in
    // scope come first; a local's register is taken only where none of those is free (a dead local: nothing
    // reads it again before it is written), and never for a constant that an error may name. Only where
    // there is none does the stack grow past the 5.0 frame.
    const uint32_t n = m_p.code.GetCount();
    Array<Registers> live;     // per pc: the registers live on entry
    Array<int32_t> scope;      // locals entering (+1) and leaving (-1) scope at each pc
    Array<uint32_t> first;     // per pc: where its predecessors start in predecessors
    Array<uint32_t> predecessors;
    Array<uint32_t> work;      // pcs whose entry set may grow
    Array<uint8_t> queued;
    if (!AddElements(live, n, true) || !AddElements(scope, n + 1, false) || !AddElements(first, n + 1, false) ||
        !AddElements(predecessors, 2 * n, false) || !work.Reserve(n) || !AddElements(queued, n, false) ||
        !AddElements(m_temporaries, 2 * n, false))
        return !(m_failed = true);
    std::memset(scope.GetData(), 0, (n + 1) * sizeof(int32_t));
    std::memset(first.GetData(), 0, (n + 1) * sizeof(uint32_t));
    std::memset(m_temporaries.GetData(), kNoRegister, 2 * n);
    for (uint32_t k = 0; k < m_p.locals.GetCount(); ++k) {
        ++scope[m_p.locals[k].startPc];
        --scope[m_p.locals[k].endPc];
    }
    Registers captured;
    for (uint32_t pc = 0; pc < n; ++pc) {
        const uint32_t b = GetB(m_p.code[pc]);
        if ((m_p.roles[pc] & kRoleCapture) && GetOp(m_p.code[pc]) == kMove) captured.Add(b, b);
    }
    // Predecessor lists (counted, then filled), and a work list holding every pc, the last on top.
    uint32_t next[2];
    for (uint32_t pc = 0; pc < n; ++pc) {
        if (m_p.roles[pc] & kRoleCapture) continue;
        for (uint32_t k = 0, count = Successors(m_p, pc, next); k < count; ++k)
            if (next[k] < n) ++first[next[k] + 1];
    }
    for (uint32_t pc = 0; pc < n; ++pc) first[pc + 1] += first[pc];
    for (uint32_t pc = 0; pc < n; ++pc) {
        queued[pc] = !(m_p.roles[pc] & kRoleCapture);
        if (queued[pc]) work.Add(pc);
        if (!queued[pc]) continue;
        for (uint32_t k = 0, count = Successors(m_p, pc, next); k < count; ++k)
            if (next[k] < n) predecessors[first[next[k]]++] = pc;
    }
    for (uint32_t pc = n; pc > 0; --pc) first[pc] = first[pc - 1];
    first[0] = 0;
    // Entry sets only grow, each at most 256 times: the work ends.
    while (!work.IsEmpty()) {
        const uint32_t pc = work.GetLast();
        work.RemoveLast();
        queued[pc] = 0;
        Registers use, def, out;
        for (uint32_t k = 0, count = Successors(m_p, pc, next); k < count; ++k)
            if (next[k] < n)
                for (uint32_t w = 0; w < 4; ++w) out.bits[w] |= live[next[k]].bits[w];
        Effects(m_p, pc, use, def);
        bool changed = false;
        for (uint32_t w = 0; w < 4; ++w) {
            const uint64_t in = use.bits[w] | (out.bits[w] & ~def.bits[w]);
            changed = changed || in != live[pc].bits[w];
            live[pc].bits[w] = in;
        }
        if (!changed) continue;
        for (uint32_t k = first[pc]; k < first[pc + 1]; ++k) {
            if (queued[predecessors[k]]) continue;
            queued[predecessors[k]] = 1;
            work.Add(predecessors[k]);
        }
    }
    int32_t inScope = 0;
    for (uint32_t pc = 0; pc < n; ++pc) {
        inScope += scope[pc];
        const uint32_t i = m_p.code[pc];
        uint32_t needed = FarConstants(pc);
        if (!(m_p.roles[pc] & kRoleCapture) && GetOp(i) == kSetList && !IsDirectBatch(GetListStart(i))) {
            for (uint32_t item = 1; item <= GetBx(i) % kListBatch + 1; ++item)
                if (m_index[m_keys[GetListStart(i) + item]] >= kDirectConstants) needed = 1;
        }
        if (needed == 0) continue;
        Registers blocked = live[pc];
        for (uint32_t w = 0; w < 4; ++w) blocked.bits[w] |= captured.bits[w];
        // SELF writes A + 1 before it reads its key; A, like every destination, only after.
        if (GetOp(i) == kSelf) blocked.Add(GetA(i) + 1, GetA(i) + 1);
        // The search starts above the locals in scope and ends with their registers, which a constant that
        // an error may name never takes.
        const uint32_t locals = inScope <= 0 ? 0 : static_cast<uint32_t>(inScope);
        const uint32_t start = locals < m_p.maxStack ? locals : 0;
        auto take = [&](uint32_t slot) {
            const bool named = MayBeNamed(pc, slot);
            for (uint32_t k = 0; k < m_p.maxStack; ++k) {
                const uint32_t r = (start + k) % m_p.maxStack;
                if (blocked.Has(r) || (named && r < locals)) continue;
                m_temporaries[2 * pc + slot] = static_cast<uint8_t>(r);
                blocked.Add(r, r);
                return 1u;
            }
            return 0u;
        };
        // Such a constant chooses first, so that a number takes a local's register rather than it.
        const bool secondFirst = needed == 2 && MayBeNamed(pc, 1) && !MayBeNamed(pc, 0);
        uint32_t found = 0;
        for (uint32_t k = 0; k < needed; ++k) found += take(secondFirst ? 1 - k : k);
        if (needed - found > m_extraRegisters) m_extraRegisters = needed - found;
    }
    return true;
}

bool FunctionTranslation::BuildTargets() {
    const uint32_t n = m_p.code.GetCount();
    bool loops = false;
    for (uint32_t pc = 0; pc < n && !loops; ++pc) loops = (m_p.roles[pc] & kRoleForPrepare) != 0;
    if (!loops) return true;
    if (!AddElements(m_targets, n + 1, false)) return !(m_failed = true);
    std::memset(m_targets.GetData(), 0, n + 1);
    uint32_t next[2];
    for (uint32_t pc = 0; pc < n; ++pc) {
        if (m_p.roles[pc] & kRoleCapture) continue;
        for (uint32_t k = 0, count = Successors(m_p, pc, next); k < count; ++k)
            if (next[k] != pc + 1 && next[k] <= n) m_targets[next[k]] = 1;
    }
    return true;
}

bool FunctionTranslation::IsNumberAt(uint32_t pc, uint32_t r) const {
    // Whether register r certainly holds a number when instruction pc starts: the straight code before it
    // (a few instructions, none of which another one leads into) last wrote r with a number constant.
    constexpr uint32_t kMaxLookBack = 64;
    for (uint32_t q = pc; q-- > 0 && pc - q <= kMaxLookBack;) {
        if (m_targets[q + 1]) return false;
        const uint8_t role = m_p.roles[q];
        if (role & kRoleCapture) continue;
        if (role & kRoleOpenListCall) return false;  // its helper takes the table's register
        const uint32_t i = m_p.code[q];
        const uint32_t a = GetA(i);
        bool writes = false;
        switch (GetOp(i)) {
        case kLoadK:
            if (a == r) return m_p.constants[GetBx(i)].tag == 3;
            break;
        case kMove: case kLoadBool: case kGetUpval: case kGetGlobal: case kGetTable: case kNewTable: case kAdd:
        case kSub: case kMul: case kDiv: case kPow: case kUnm: case kNot: case kClosure: case kTest:
            writes = (role & kRoleForPrepare) ? a <= r && r <= a + 3 : a == r;
            break;
        case kLoadNil: writes = a <= r && r <= GetB(i); break;
        case kSelf: writes = r == a || r == a + 1; break;
        case kConcat: writes = r == a || (GetB(i) <= r && r <= GetC(i)); break;
        case kForLoop: writes = a <= r && r <= a + 3; break;
        case kCall: case kTailCall: case kTForPrep: case kTForLoop: case kSetListO: writes = r >= a; break;
        default: break;  // stores, comparisons, jumps, returns and CLOSE write no register
        }
        if (writes) return false;
    }
    return false;
}

uint32_t FunctionTranslation::GenericLoopBase(uint32_t pc) const {
    // 5.0 calls the iterator above the loop's variables and moves its results down: 5.1's TFORLOOP takes
    // copies of the iterator, its state and the control value there, and calls three registers above them.
    // Where that would pass 250 registers, it takes them where 5.0 keeps them.
    const uint32_t i = m_p.code[pc];
    const uint32_t results = GetC(i) + 1, above = GetA(i) + GetC(i) + 3;
    return above + 3 + (results > 3 ? results : 3) > kMaxRegisters ? GetA(i) : above;
}

bool FunctionTranslation::BuildStack() {
    uint32_t stack = m_p.maxStack < 2 ? 2 : m_p.maxStack;
    auto need = [&stack](uint32_t registers) {
        if (registers > stack) stack = registers;
    };
    for (uint32_t pc = 0; pc < m_p.code.GetCount(); ++pc) {
        const uint32_t i = m_p.code[pc];
        if (m_p.roles[pc] & kRoleCapture) continue;
        if (GetOp(i) == kForLoop) need(GetA(i) + 4);  // 5.1's FORLOOP copies the counter into A+3
        if (GetOp(i) == kTForLoop) {
            // 5.1's TFORLOOP holds the iterator, its state and the control value at its base and calls the
            // iterator with two of them three registers above, where its C+1 results come.
            const uint32_t results = GetC(i) + 1;
            need(GenericLoopBase(pc) + 3 + (results > 3 ? results : 3));
        }
        if (m_p.roles[pc] & kRoleOpenListCall) need(GetA(i) + GetB(i) + 1);
    }
    need(m_p.maxStack + m_extraRegisters);
    m_maxStack = stack;
    return stack <= kMaxRegisters;
}

bool FunctionTranslation::EmitAll() {
    const uint32_t n = m_p.code.GetCount();
    // Room for the code and its lines as most functions translate, in one block each.
    const uint32_t room = n + n / 2 + 16;
    if (!AddElements(m_start, n + 1, false) || !AddElements(m_skipJump, n, false) || !m_code.Reserve(room) ||
        (!m_p.lines.IsEmpty() && !m_lines.Reserve(room)))
        return !(m_failed = true);
    std::memset(m_skipJump.GetData(), 0, n);
    for (int pass = 0; pass < 2; ++pass) {
        m_code.RemoveAll(false);
        m_lines.RemoveAll(false);
        m_jumps.RemoveAll(false);
        m_helpers.RemoveAll(false);
        for (uint32_t pc = 0; pc < n && !m_failed; ++pc) {
            m_start[pc] = m_code.GetCount();
            m_pc = pc;
            EmitInstruction(pc);
        }
        m_start[n] = m_code.GetCount();
        if (m_failed) return false;
        // A LOADBOOL skips one 5.1 instruction: where the next 5.0 instruction became more (or a LOADBOOL
        // that became two), the skip becomes a jump. Going backwards, each decision sees the final size
        // of what follows.
        bool changed = false;
        uint32_t nextSize = 1;
        for (uint32_t pc = n; pc-- > 0;) {
            const uint32_t i = m_p.code[pc];
            uint32_t size = m_start[pc + 1] - m_start[pc];
            if (!(m_p.roles[pc] & kRoleCapture) && GetOp(i) == kLoadBool && GetC(i) != 0 && !m_skipJump[pc] &&
                nextSize != 1) {
                m_skipJump[pc] = 1;
                changed = true;
            }
            if (m_skipJump[pc]) size = 2;
            nextSize = size;
        }
        if (!changed) return true;
    }
    return true;
}

bool FunctionTranslation::ResolveJumps() {
    for (uint32_t k = 0; k < m_jumps.GetCount(); ++k) {
        const Jump& jump = m_jumps[k];
        const int64_t offset = int64_t(m_start[jump.to]) - (int64_t(jump.at) + 1);
        if (offset < -kMaxJump || offset > kMaxJump + 1) return false;
        m_code[jump.at] |= static_cast<uint32_t>(offset + kMaxJump) << 14;
    }
    return true;
}

void FunctionTranslation::Emit(uint32_t instruction) {
    if (m_failed) return;
    if (m_code.GetCount() >= (1u << 24) || !Push(m_code, instruction)) {
        m_failed = true;
        return;
    }
    // New instructions carry the line of the 5.0 instruction they come from.
    if (!m_p.lines.IsEmpty() && !Push(m_lines, m_p.lines[m_pc])) m_failed = true;
}

void FunctionTranslation::EmitJump(uint32_t op, uint32_t a, uint32_t to) {
    if (!Push(m_jumps, Jump{m_code.GetCount(), to})) m_failed = true;
    Emit(ABx(op, a, 0));
}

uint32_t FunctionTranslation::ConstantOperand(uint32_t k, uint32_t temporary) {
    if (k < kDirectConstants) return kDirectConstants | k;
    Emit(ABx(kLoadK51, temporary, k));
    return temporary;
}

uint32_t FunctionTranslation::Temporary(uint32_t slot) const {
    if (m_temporaries.IsEmpty()) return m_p.maxStack + slot;
    const uint8_t* found = &m_temporaries[2 * m_pc];
    if (found[slot] != kNoRegister) return found[slot];
    // The slots liveness could not fill follow the 5.0 frame from its end, in their order.
    return m_p.maxStack + slot - (slot > 0 && found[0] != kNoRegister ? 1 : 0);
}

uint32_t FunctionTranslation::RK(uint32_t operand, uint32_t slot) {
    if (operand < kFirstConstantOperand) return operand;
    return ConstantOperand(m_index[operand - kFirstConstantOperand], Temporary(slot));
}

void FunctionTranslation::EmitPrepareCapture() {
    // After a closure's own upvalues: the loop preparation, passed on from this function's.
    if (m_capturePrepare) Emit(ABC(kGetUpval51, 0, m_p.upvalueCount, 0));
    m_capturePrepare = false;
}

void FunctionTranslation::EmitInstruction(uint32_t pc) {
    const uint32_t i = m_p.code[pc];
    const uint32_t op = GetOp(i), a = GetA(i), b = GetB(i), c = GetC(i), bx = GetBx(i);
    const uint8_t role = m_p.roles[pc];
    if (role & kRoleCapture) {
        Emit(ABC(op == kMove ? kMove51 : kGetUpval51, 0, b, 0));
        if (m_capturesLeft > 0 && --m_capturesLeft == 0) EmitPrepareCapture();
        return;
    }
    if (role & kRoleOpenListCall) EmitListHelperCall(pc);
    switch (op) {
    case kMove: Emit(ABC(kMove51, a, b, 0)); break;
    case kLoadK: Emit(ABx(kLoadK51, a, m_index[bx])); break;
    case kLoadBool:
        // 5.1 keeps a boolean's B as it is: only 0 and 1 compare equal to false and true.
        Emit(ABC(kLoadBool51, a, b != 0, c != 0 && !m_skipJump[pc]));
        if (c != 0 && m_skipJump[pc]) EmitJump(kJmp51, 0, pc + 2);
        break;
    case kLoadNil: Emit(ABC(kLoadNil51, a, b, 0)); break;
    case kGetUpval: Emit(ABC(kGetUpval51, a, b, 0)); break;
    case kGetGlobal: Emit(ABx(kGetGlobal51, a, m_index[bx])); break;
    case kGetTable: {
        const uint32_t key = RK(c, 0);
        Emit(ABC(kGetTable51, a, b, key));
        break;
    }
    case kSetGlobal: Emit(ABx(kSetGlobal51, a, m_index[bx])); break;
    case kSetUpval: Emit(ABC(kSetUpval51, a, b, 0)); break;
    case kSetTable: case kAdd: case kSub: case kMul: case kDiv: case kPow: case kEq: case kLt: case kLe: {
        if (role & kRoleForPrepare) {
            // SUB A A A+2 and its JMP to the FORLOOP: 5.1's FORPREP checks the three values and subtracts.
            // A start or step that is not a number made 5.0's subtraction fail as arithmetic does, naming
            // where the value came from; 5.1's FORPREP words it otherwise. Unless both are number
            // constants, the same subtraction into A+3 comes first and fails as 5.0's did. A+3 is in the
            // frame (BuildStack), no 5.0 compiler keeps a value there when a loop starts (its body's first
            // local goes there), and 5.1's FORLOOP overwrites it on every step.
            if (!IsNumberAt(pc, a) || !IsNumberAt(pc, a + 2)) Emit(ABC(kSub51, a + 3, a, a + 2));
            EmitJump(kForPrep51, a, pc + 2 + GetSBx(m_p.code[pc + 1]));
            break;
        }
        static const uint32_t kOps[] = {kSetTable51, 0, 0, kAdd51, kSub51, kMul51, kDiv51, kPow51, 0, 0, 0, 0,
                                        kEq51,       kLt51, kLe51};
        // Each far constant takes the next temporary: C takes the first when B needs none.
        const uint32_t left = RK(b, 0);
        const uint32_t right = c == b ? left : RK(c, IsFar(b) ? 1 : 0);
        Emit(ABC(kOps[op - kSetTable], a, left, right));
        break;
    }
    case kNewTable:
        Emit(ABC(kNewTable51, a, HintByte(Clamped(b & 7, b >> 3)), HintByte(c == 0 ? 0 : Clamped(1, c - 1))));
        break;
    case kSelf: {
        const uint32_t key = RK(c, 0);
        Emit(ABC(kSelf51, a, b, key));
        break;
    }
    case kUnm: Emit(ABC(kUnm51, a, b, 0)); break;
    case kNot: Emit(ABC(kNot51, a, b, 0)); break;
    case kConcat: Emit(ABC(kConcat51, a, b, c)); break;
    case kJmp: EmitJump(kJmp51, 0, pc + 1 + GetSBx(i)); break;
    // 5.0's TEST copies on success, which is 5.1's TESTSET; with A = B that is 5.1's TEST.
    case kTest: Emit(a == b ? ABC(kTest51, b, 0, c) : ABC(kTestSet51, a, b, c)); break;
    case kCall: Emit(ABC(kCall51, a, b, c)); break;
    case kTailCall: Emit(ABC(kTailCall51, a, b, 0)); break;
    case kReturn: Emit(ABC(kReturn51, a, b, 0)); break;
    case kForLoop: EmitForLoop(pc); break;
    case kTForLoop: EmitGenericLoop(pc); break;
    case kTForPrep: EmitGenericPrepare(pc); break;
    case kSetList: EmitListStore(pc); break;
    case kSetListO:
        // Past item 1 the table went into the helper's upvalue, and R[A] is the helper: call it.
        Emit(GetListStart(i) == 0 ? ABC(kSetList51, a, 0, 1) : ABC(kCall51, a, 0, 2));
        break;
    case kClose: Emit(ABC(kClose51, a, 0, 0)); break;
    case kClosure: {
        Emit(ABx(kClosure51, a, bx));
        m_capturesLeft = m_chunk.GetPrototype(m_p.children[bx]).upvalueCount;
        m_capturePrepare = m_prepares[m_p.children[bx]] != 0;
        if (m_capturesLeft == 0) EmitPrepareCapture();
        break;
    }
    default: break;
    }
}

void FunctionTranslation::EmitForLoop(uint32_t pc) {
    const uint32_t i = m_p.code[pc];
    const uint32_t a = GetA(i);
    // 5.0's FORLOOP checked that its registers are numbers, 5.1's trusts FORPREP: where the body or an
    // upvalue may have changed one, comparing it with a number raises the error first. Either outcome of
    // the comparison falls through to the FORLOOP.
    const uint8_t guards[3] = {kRoleGuardIndex, kRoleGuardLimit, kRoleGuardStep};
    for (uint32_t r = 0; r < 3; ++r) {
        if (!(m_p.roles[pc] & guards[r])) continue;
        // Past the direct reach, 0 goes into A+3: the frame has it (BuildStack), 5.1's FORLOOP overwrites it
        // on every step, and no 5.0 compiler keeps a value there past the body.
        const uint32_t zero = ConstantOperand(m_index[m_zero], a + 3);
        Emit(ABC(kLt51, 0, zero, a + r));
        Emit(ABx(kJmp51, 0, kMaxJump));
    }
    EmitJump(kForLoop51, a, pc + 1 + GetSBx(i));
}

void FunctionTranslation::EmitGenericLoop(uint32_t pc) {
    // 5.0's TFORLOOP keeps the first variable at A+2, where 5.1's keeps a control value (its variables start
    // at A+3). So 5.1's TFORLOOP runs on copies in the area the 5.0 compiler reserved above the variables, at
    // A+C+3, and calls the iterator as 5.0's did, a C call (nested iterators stop with "C stack overflow" as
    // deep as in 5.0, and an iterator cannot yield); the results then go to the variables, and the loop ends
    // when the first is nil. A loop too wide for that area runs the TFORLOOP on the registers themselves
    // (while the iterator runs, the variables after the first hold its arguments).
    const uint32_t i = m_p.code[pc];
    const uint32_t a = GetA(i), results = GetC(i) + 1, base = GenericLoopBase(pc);
    if (base != a)
        for (uint32_t r = 0; r < 3; ++r) Emit(ABC(kMove51, base + r, a + r, 0));
    Emit(ABC(kTForLoop51, base, 0, results));
    // Whether it goes on or ends, the loop comes to the test below.
    Emit(ABx(kJmp51, 0, kMaxJump));
    for (uint32_t r = 0; r < results; ++r) Emit(ABC(kMove51, a + 2 + r, base + 3 + r, 0));
    // Past the direct reach, nil goes into the register above the variables: 5.0's TFORLOOP overwrote it on
    // every step, the chunk check keeps it inside the frame, and the results have left it.
    const uint32_t nil = ConstantOperand(m_index[m_nil], a + GetC(i) + 3);
    Emit(ABC(kEq51, 1, a + 2, nil));
    EmitJump(kJmp51, 0, pc + 2);  // the loop's end; the JMP after this TFORLOOP goes back to the body
}

void FunctionTranslation::EmitGenericPrepare(uint32_t pc) {
    // The preparation (the hidden upvalue) turns a table into `next` and the table, as 5.0 did; it is
    // called in the area that the loop's step uses.
    const uint32_t i = m_p.code[pc];
    const uint32_t a = GetA(i), step = pc + 1 + GetSBx(i);
    const uint32_t call = a + GetC(m_p.code[step]) + 3;
    Emit(ABC(kGetUpval51, call, m_p.upvalueCount, 0));
    Emit(ABC(kMove51, call + 1, a, 0));
    Emit(ABC(kMove51, call + 2, a + 1, 0));
    // The call fails where 5.0 failed to call the generator: on the line of the loop's step.
    m_pc = step;
    Emit(ABC(kCall51, call, 3, 3));
    m_pc = pc;
    Emit(ABC(kMove51, a, call, 0));
    Emit(ABC(kMove51, a + 1, call + 1, 0));
    EmitJump(kJmp51, 0, step);
}

void FunctionTranslation::EmitListStore(uint32_t pc) {
    const uint32_t i = m_p.code[pc];
    const uint32_t a = GetA(i), count = GetBx(i) % kListBatch + 1, start = GetListStart(i);
    if (IsDirectBatch(start)) {
        Emit(ABC(kSetList51, a, count, start / kBatch51 + 1));
        return;
    }
    // The table under construction has no metatable, so a plain store is the raw store 5.0 made.
    for (uint32_t item = 1; item <= count; ++item) {
        const uint32_t key = ConstantOperand(m_index[m_keys[start + item]], Temporary(0));
        Emit(ABC(kSetTable51, a, key, a + item));
    }
}

void FunctionTranslation::EmitListHelperCall(uint32_t pc) {
    // Before the chain of calls whose results a SETLISTO stores past item 1: the table goes into the
    // upvalue of a new helper, which takes R[A]'s place; the SETLISTO then calls it with the pending items
    // and every result, and it stores them and gives the table back.
    uint32_t store = pc + 1;
    while (GetOp(m_p.code[store]) == kCall) ++store;
    const uint32_t table = GetA(m_p.code[store]);
    const uint32_t helper = GetA(m_p.code[pc]) + GetB(m_p.code[pc]);
    Emit(ABx(kClosure51, helper, m_p.children.GetCount() + m_helpers.GetCount()));
    Emit(ABC(kMove51, 0, table, 0));
    Emit(ABC(kClose51, table, 0, 0));
    Emit(ABC(kMove51, table, helper, 0));
    if (!Push(m_helpers, GetListStart(m_p.code[store]))) m_failed = true;
}

void FunctionTranslation::WriteHead(ChunkWriter& out) const {
    out.Text(m_p.source);
    out.Int(m_p.lineDefined);
    out.Int(0);  // last line: unknown
    out.Byte(static_cast<uint8_t>(m_p.upvalueCount + (m_prepare ? 1 : 0)));
    out.Byte(m_p.parameterCount);
    out.Byte(m_p.vararg ? kVarargWithArg : 0);
    out.Byte(static_cast<uint8_t>(m_maxStack));
    out.Code(m_code);
    out.Int(static_cast<int32_t>(m_order.GetCount()));
    for (uint32_t k = 0; k < m_order.GetCount(); ++k) {
        const PoolEntry& entry = m_entries[m_order[k]];
        out.Byte(entry.tag);
        if (entry.tag == 3) out.Number(entry.number);
        if (entry.tag == 4) out.Text(entry.text);
    }
}

void FunctionTranslation::WriteHelpers(ChunkWriter& out) const {
    // function (...) for i = 1, arg.n do t[start + i] = arg[i] end return t end, with t its one upvalue.
    static const LUA50String kN = {reinterpret_cast<const uint8_t*>("n"), 2};
    for (uint32_t h = 0; h < m_helpers.GetCount(); ++h) {
        Array<uint32_t> code;
        const uint32_t body[] = {
            ABC(kGetUpval51, 1, 0, 0),                     // R1 = t
            ABC(kGetTable51, 2, 0, kDirectConstants | 0),  // R2 = arg.n
            ABx(kLoadK51, 3, 1),                           // R3..R5: 1, arg.n, 1
            ABC(kMove51, 4, 2, 0),
            ABx(kLoadK51, 5, 1),
            ABx(kForPrep51, 3, 3 + kMaxJump),                 // to the FORLOOP
            ABC(kGetTable51, 7, 0, 6),                         // R7 = arg[i]
            ABC(kAdd51, 8, 6, kDirectConstants | 2),           // R8 = start + i
            ABC(kSetTable51, 1, 8, 7),                         // t[R8] = R7
            ABx(kForLoop51, 3, static_cast<uint32_t>(kMaxJump - 4)),  // back to the GETTABLE
            ABC(kReturn51, 1, 2, 0),
        };
        for (const uint32_t instruction : body) code.Add(instruction);
        out.Size(0);  // the source is the parent's
        out.Int(m_p.lineDefined);
        out.Int(0);
        out.Byte(1);
        out.Byte(0);
        out.Byte(kVarargWithArg);
        out.Byte(9);
        out.Code(code);
        out.Int(3);
        out.Byte(4);
        out.Text(kN);
        out.Byte(3);
        out.Number(1.0);
        out.Byte(3);
        out.Number(static_cast<double>(m_helpers[h]));
        for (int table = 0; table < 3; ++table) out.Int(0);  // no children, lines or locals
        out.Int(1);  // the name of its upvalue
        out.Text(kUnnamed);
    }
}

void FunctionTranslation::WriteDebug(ChunkWriter& out) const {
    out.Int(static_cast<int32_t>(m_lines.GetCount()));
    out.Bytes(m_lines.GetData(), m_lines.GetCount() * 4u);
    out.Int(static_cast<int32_t>(m_p.locals.GetCount()));
    for (uint32_t k = 0; k < m_p.locals.GetCount(); ++k) {
        const LUA50Local& local = m_p.locals[k];
        out.Text(local.name);
        out.Int(static_cast<int32_t>(m_start[local.startPc]));
        out.Int(static_cast<int32_t>(m_start[local.endPc]));
    }
    // Every upvalue has a name, "?" where the chunk kept none (which is what 5.1's error messages say for an
    // upvalue without a name): Lua 5.1's C API shows the upvalues of a function only when they have names,
    // and the engine looks at what a function's upvalues hold (the finalizers' collections: AIBaseLibrary).
    // The loop preparation comes last, named, where Load (in the main function) and CountUpvalues find it.
    const uint32_t own = m_p.upvalueCount;
    out.Int(static_cast<int32_t>(own + (m_prepare ? 1 : 0)));
    for (uint32_t k = 0; k < own; ++k) out.Text(k < m_p.upvalueNames.GetCount() ? m_p.upvalueNames[k] : kUnnamed);
    if (m_prepare) {
        const LUA50String name = {reinterpret_cast<const uint8_t*>(kPrepareName),
                                  static_cast<uint32_t>(std::strlen(kPrepareName)) + 1};
        out.Text(name);
    }
}

bool WriteFunction(const LUA50Chunk& chunk, uint32_t index, const Array<uint8_t>& prepares, ChunkWriter& out,
                   String& reason);

// Writes a built function and, through WriteFunction, its children.
bool WriteTranslation(const LUA50Chunk& chunk, const FunctionTranslation& function, uint32_t index,
                      const Array<uint8_t>& prepares, ChunkWriter& out, String& reason) {
    const LUA50Prototype& p = chunk.GetPrototype(index);
    function.WriteHead(out);
    out.Int(static_cast<int32_t>(p.children.GetCount() + function.GetHelperCount()));
    for (uint32_t k = 0; k < p.children.GetCount(); ++k)
        if (!WriteFunction(chunk, p.children[k], prepares, out, reason)) return false;
    function.WriteHelpers(out);
    function.WriteDebug(out);
    return true;
}

bool WriteFunction(const LUA50Chunk& chunk, uint32_t index, const Array<uint8_t>& prepares, ChunkWriter& out,
                   String& reason) {
    {
        FunctionTranslation function(chunk, index, prepares, false);
        if (function.Build(reason)) return WriteTranslation(chunk, function, index, prepares, out, reason);
        if (!function.HasLongJump()) return false;
    }
    // Loads of constants past the direct reach made a jump too long: again with the constants named most
    // within that reach, which leaves the fewest loads.
    FunctionTranslation function(chunk, index, prepares, true);
    return function.Build(reason) && WriteTranslation(chunk, function, index, prepares, out, reason);
}

}  // namespace

bool LUA50Translator::Translate(const uint8_t* bytes, uint32_t size, Buffer& out, String& reason) {
    out.Empty(false);
    LUA50Chunk chunk;
    if (!chunk.Read(bytes, size, reason)) return false;
    // The functions that reach the loop preparation: those with a generic loop, and every function around
    // them (children come after their parent).
    Array<uint8_t> prepares;
    const uint32_t count = chunk.GetPrototypeCount();
    if (!AddElements(prepares, count, false)) {
        reason = "Lua 5.0 byte code that cannot run on Lua 5.1: not enough memory";
        return false;
    }
    for (uint32_t index = count; index-- > 0;) {
        const LUA50Prototype& p = chunk.GetPrototype(index);
        bool prepare = false;
        for (uint32_t pc = 0; pc < p.code.GetCount() && !prepare; ++pc)
            prepare = !(p.roles[pc] & kRoleCapture) && GetOp(p.code[pc]) == kTForPrep;
        for (uint32_t k = 0; k < p.children.GetCount() && !prepare; ++k) prepare = prepares[p.children[k]] != 0;
        prepares[index] = prepare ? 1 : 0;
    }
    // Room for the translation as most chunks become, in one block: the pages of the block that the
    // translation does not need are never touched.
    const uint64_t room = static_cast<uint64_t>(size) + size / 2 + 4096;
    if (!out.Reserve(static_cast<uint32_t>(room < kMaxOutput ? room : kMaxOutput))) {
        reason = "Lua 5.0 byte code that cannot run on Lua 5.1: not enough memory";
        return false;
    }
    ChunkWriter writer(out);
    writer.Header();
    if (WriteFunction(chunk, 0, prepares, writer, reason) && !writer.Failed()) return true;
    if (writer.Failed()) reason = "Lua 5.0 byte code that cannot run on Lua 5.1: its translation is too large";
    out.Empty(false);
    return false;
}

int LUA50Translator::Load(lua_State* L, const void* translation, size_t size, const char* chunkName) {
    const int status = luaL_loadbuffer(L, static_cast<const char*>(translation), size, chunkName);
    if (status != 0) return status;
    const char* name = lua_getupvalue(L, -1, 1);
    if (!name) return 0;
    lua_pop(L, 1);
    if (std::strcmp(name, kPrepareName) == 0) {
        lua_pushcfunction(L, PrepareGenericLoop);
        lua_setupvalue(L, -2, 1);
    }
    return 0;
}

int LUA50Translator::CountUpvalues(lua_State* L, int index) {
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
    lua_Debug function;
    lua_pushvalue(L, index);
    if (!lua_getinfo(L, ">u", &function)) return 0;
    int count = function.nups;
    // The preparation comes last and has its name; nothing a script makes holds that C function.
    const char* name = count > 0 ? lua_getupvalue(L, index, count) : nullptr;
    if (name) {
        if (std::strcmp(name, kPrepareName) == 0 && lua_tocfunction(L, -1) == PrepareGenericLoop) --count;
        lua_pop(L, 1);
    }
    return count;
}

}  // namespace EngineCore
