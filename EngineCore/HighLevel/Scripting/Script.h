#pragma once
// One piece of an AI model's Lua code (a handler, a function or one of a state's three functions) as a
// resource of its own. It holds the source text, read and written only in edition mode, and the chunk the
// player runs ("byte code"): Lua 5.0 byte code as the system's tool chain writes it, or Lua source text as
// our own builder writes it. A Lua host runs byte code only through its checking Lua 5.0 loader.
//
// Files of a script named N: the source N.lua and the chunk N.lub in "Resources/Scripts/"; a folder part of
// N ("Enemies/Orc_Handler_onInit") goes in front of "Resources/". The kernel's table of compiled scripts
// takes precedence over the .lub file. Made by the resource factory through Create; shared by reference.

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace EngineCore {

class Script : public Resource {
public:
    /// The factory's create operation: a new empty script, or null with the warning
    /// "Not enougth memory to allocate script".
    static bool Create(Resource*& out);

    /// Empty source and chunk; savable.
    Script();
    ~Script() override;

    /// Edition mode reads the source file; every mode then loads the chunk (LoadByteCode). Always true: a
    /// script without a chunk shows only when a host compiles it.
    bool Load() override;
    /// Writes the source text, and nothing else, to the source file; false with "Could not save script '%s'".
    [[nodiscard]] bool Save() override;

    /// Replaces the chunk: the kernel's compiled entry of this name, else the file at path. False when
    /// neither has it (the chunk is then empty).
    bool LoadByteCode(const String& path);
    /// Replaces the model name in the first "function <model>." header of the source by newName; false
    /// when the source has no such header.
    bool RenameModel(const String& newName);
    /// The element name the source's first "function <model>.<name>" header defines; false when none.
    bool GetFunctionName(String& out) const;

    const String& GetSource() const { return m_source; }
    void SetSource(const String& source) { m_source = source; }
    const Buffer& GetByteCode() const { return m_byteCode; }

private:
    // The path of the source file ("lua"); the chunk's path differs in its last letter.
    String BuildSourcePath() const;

    String m_source;
    Buffer m_byteCode;
};

}  // namespace EngineCore
