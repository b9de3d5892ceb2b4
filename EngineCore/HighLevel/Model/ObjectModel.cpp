/*
 * Keeps an object template in memory and moves it to and from a model file. Save writes a fixed
 * header and lets SaveContent add the default object; Load wraps LoadFromFile, which checks the
 * header, consumes the fields older versions carried and passes the rest to LoadContent. Both
 * content methods work inside one chunk with the object's model link taken off meanwhile.
 * SetDefaultObject is the one place that replaces the default object, so the reference and link
 * rules live there.
 */
#include "EngineCore/HighLevel/Model/ObjectModel.h"

#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstring>

namespace EngineCore {

ObjectModel::ObjectModel(const String& name) : m_name(name) {
    const uint32_t kind = Kernel::GetInstance()->GetHeaderKind();
    // A kind outside 1 to 3 is ignored and the member's initial 3 stays, so Save has a magic to
    // write.
    if (kind >= 1 && kind <= 3) m_headerKind = static_cast<uint8_t>(kind);
}

ObjectModel::~ObjectModel() {
    // Off the list first: the factory holds bare pointers, and a lookup must not find a model that
    // is being torn down.
    if (ObjectModelFactory* factory = Kernel::GetInstance()->GetObjectModelFactory()) factory->RemoveObjectModel(this);
    SetDefaultObject(nullptr);
}

void ObjectModel::SetDefaultObject(Object* object) {
    if (object == m_defaultObject) return;
    Object* previous = m_defaultObject;
    // Unlinked while still the default object, so the link drops no reference on the model.
    if (previous && previous->GetModel() == this) previous->SetModel(nullptr);
    // Set before SetModel, mirroring the unlink above: the object must already be the default one
    // when it is linked.
    m_defaultObject = object;
    if (object) {
        object->AddRef();
        object->SetID(0);
        object->SetModel(this);
    }
    if (previous) previous->Release();
}

bool ObjectModel::CreateDefaultObject(uint32_t typeMask) {
    // An existing object satisfies the call, whatever typeMask asks for.
    if (m_defaultObject) return true;
    ObjectFactory* factory = Kernel::GetInstance()->GetObjectFactory();
    Object* object = factory ? factory->CreateObject(typeMask, 0) : nullptr;
    if (!object) return false;
    SetDefaultObject(object);
    // SetDefaultObject took its own reference, so the one from CreateObject is given back.
    object->Release();
    return true;
}

bool ObjectModel::SaveContent(File& file) {
    if (!file.BeginWriteChunk()) return false;
    bool saved = false;
    if (Object* object = m_defaultObject) {
        object->SetID(0);
        // The extra reference keeps the object alive while its link is taken off and put back.
        object->AddRef();
        object->SetModel(nullptr);
        saved = object->Save(file);
        object->SetModel(this);
        object->Release();
    } else {
        Log::ErrorF(3, "Trying to save model '%s' without default object", m_name.GetBuffer());
    }
    // Reached without a default object too, so the opened chunk gets closed; the result is then
    // false.
    file.EndWriteChunk();
    return saved;
}

bool ObjectModel::LoadContent(File& file) {
    if (!file.BeginReadChunk()) return false;
    // An empty chunk counts as success and leaves the default object as it was. Otherwise the
    // object already present is filled, or one is made first.
    if (file.GetCurrentChunkSize() != 0 && CreateDefaultObject(0)) {
        m_defaultObject->SetModel(nullptr);
        m_defaultObject->Load(file);
        m_defaultObject->SetID(0);
        m_defaultObject->SetModel(this);
    }
    file.EndReadChunk();
    return true;
}

bool ObjectModel::Save() {
    ObjectModelFactory* factory = Kernel::GetInstance()->GetObjectModelFactory();
    const Memory::RefusalWatch naming;
    String path = Kernel::GetInstance()->GetBasePath();
    path += factory ? factory->GetFolderName() : String("Models/");
    path += m_name;
    path += ".mdo";
    File file;
    if (!file.OpenForWrite(path.GetBuffer(), true, 1048576, &naming)) return false;
    const char* magic = m_headerKind == 1 ? "RbP" : m_headerKind == 2 ? "RbI" : "RbX";
    // After the magic come fields of 4, 1, 1 and 2 bytes, then the two values. LoadFromFile reads
    // the same types in the same order, so both must change together.
    file << String(magic) << static_cast<uint32_t>(0) << kFileVersion << static_cast<uint8_t>(0)
         << static_cast<uint16_t>(0) << m_valueA << m_valueB;
    // Kept in a variable so that Close runs even when the content failed.
    const bool saved = SaveContent(file);
    // A file that could not be written is no saved model.
    return file.Close() && saved;
}

bool ObjectModel::Load(File& file) {
    const uint32_t slash = m_name.FindLast("/");
    String folder;
    // For "props/crate" the slash is at 5 and the folder is "props/". Without a slash the empty
    // folder is pushed, which keeps PushPack and PopPack paired.
    if (slash != String::kNotFound) folder = m_name.Left(slash + 1);
    Kernel::GetInstance()->PushPack(folder);
    const bool loaded = LoadFromFile(file);
    Kernel::GetInstance()->PopPack();
    if (loaded) m_loaded = 1;
    return loaded;
}

bool ObjectModel::LoadFromFile(File& file) {
    String magic;
    file >> magic;
    const char* text = magic.GetBuffer();
    uint8_t kind = 0;
    // strcmp stops at the first zero byte, so the length test rejects a longer string that merely
    // begins with a magic.
    if (magic.GetLength() == 3) {
        if (std::strcmp(text, "RbX") == 0) kind = 3;
        if (std::strcmp(text, "RbI") == 0) kind = 2;
        if (std::strcmp(text, "RbP") == 0) kind = 1;
    }
    if (kind == 0) {
        Log::Error(3, "Trying to load a model file with a bad magic number");
        return false;
    }
    // The file's kind replaces the one from the constructor, so a later Save writes the same magic
    // back.
    m_headerKind = kind;
    uint32_t typeWord = 0;
    uint8_t version = 0, reserved8 = 0;
    uint16_t reserved16 = 0;
    file >> typeWord >> version >> reserved8 >> reserved16;
    if (version == 0) {
        Log::Error(3, "Trying to load a model with an unknown file version number");
        return false;
    }
    file >> m_valueA >> m_valueB;
    // Old fields are read only to move past them, or the content chunk would be sought at the
    // wrong place. Version 3 has the string and the four floats, version 4 just the floats,
    // version 5 neither.
    if (version <= 3) {
        String discarded;
        file >> discarded;
    }
    if (version <= 4) {
        float discarded[4];
        file >> discarded[0] >> discarded[1] >> discarded[2] >> discarded[3];
    }
    if (!LoadContent(file)) return false;
    // The two oldest versions are rewritten in the current format at once. The model is loaded either way:
    // a file that cannot be rewritten (its failure is logged) is read the same way the next time.
    if (version <= 2) (void)Save();
    return true;
}

bool ObjectModel::SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references,
                                            bool onlyModified) const {
    return m_defaultObject && m_defaultObject->SearchReferencedResources(kind, references, onlyModified, false);
}

bool ObjectModel::SearchReferencedObjectModels(uint32_t type, Array<ObjectModel*, 0>& models) const {
    return m_defaultObject && m_defaultObject->SearchReferencedObjectModels(type, models);
}

}  // namespace EngineCore
