// A particle definition as nested script tables, each field under its key
// path ("sprite.size.start.x" is table sprite, table size, table start,
// key x), plus the texture list as "texture_filename_list".

#include <cstring>
#include <map>

#include "app/script/SquirrelObject.h"
#include "particle/ParticleCache.h"

namespace Ostrel::Squirrel {

namespace {

// Splits "a.b.c" into the table path "a.b" and the last key "c".
void splitPath(const std::string& path, std::string& parent, std::string& key)
{
    // Both table walks take an empty parent as the root table. "sprite.size.start.x" gives parent
    // "sprite.size.start" and key "x"; a plain "x" gives parent "" and key "x".
    const size_t dot = path.rfind('.');
    parent = dot == std::string::npos ? std::string() : path.substr(0, dot);
    key = dot == std::string::npos ? path : path.substr(dot + 1);
}

// The offset counts bytes from the start of the parameter struct, so the cast to a byte pointer
// has to come before the addition.
uint8_t* fieldAt(SParticleParameter& p, const SParticleField& field)
{
    return reinterpret_cast<uint8_t*>(&p) + field.offset;
}

const uint8_t* fieldAt(const SParticleParameter& p, const SParticleField& field)
{
    return reinterpret_cast<const uint8_t*>(&p) + field.offset;
}

// The kinds of value a texture list is iterated as; a list of another type reads as no textures at
// all.
bool isContainer(const SquirrelObject& value)
{
    const SQObjectType type = value.GetType();
    return type == OT_ARRAY || type == OT_TABLE || type == OT_CLASS;
}

}  // namespace

// Walks the same particleFields() list as readParticleParameterTable, so both directions agree on
// paths, kinds and offsets. Squirrel tables are references: a table can be hung into its parent
// first and filled by later fields.
SquirrelObject makeParticleParameterTable(const SParticleDefinition& definition)
{
    SquirrelObject root = SquirrelContext::CreateTable();
    std::map<std::string, SquirrelObject> tables;
    // The table of a path, made (and hung into its parent) on first use.
    auto tableOf = [&](auto& self, const std::string& path) -> SquirrelObject {
        // Ends the recursion; the root never enters the map.
        if (path.empty()) return root;
        auto it = tables.find(path);
        if (it != tables.end()) return it->second;
        std::string parent, key;
        splitPath(path, parent, key);
        SquirrelObject table = SquirrelContext::CreateTable();
        // The parent is made first: for "sprite.size.start" the calls go down to the root, then
        // make "sprite", "sprite.size" and "sprite.size.start" on the way back. The lambda takes
        // itself as an argument because it can't name itself.
        self(self, parent).SetSlotObject(key.c_str(), table);
        tables.emplace(path, table);
        return table;
    };
    for (const SParticleField& field : particleFields()) {
        std::string parent, key;
        splitPath(field.path, parent, key);
        SquirrelObject table = tableOf(tableOf, parent);
        const uint8_t* at = fieldAt(definition.parameter, field);
        switch (field.kind) {
        case ParticleFieldKind::Int: {
            int32_t v;
            // An Int or Float field is four bytes wide here, whatever field.size says. Copying
            // avoids reading the struct's bytes through a pointer of another type.
            std::memcpy(&v, at, 4);
            table.SetSlotInteger(key.c_str(), v);
            break;
        }
        case ParticleFieldKind::Float: {
            float v;
            std::memcpy(&v, at, 4);
            table.SetSlotFloat(key.c_str(), v);
            break;
        }
        case ParticleFieldKind::Text:
            table.SetSlotString(key.c_str(), particleText(reinterpret_cast<const char*>(at), field.size).c_str());
            break;
        }
    }
    SquirrelObject list = SquirrelContext::CreateArray(0);
    for (const std::string& name : definition.textures) list.ArrayAppendString(name.c_str());
    root.SetSlotObject("texture_filename_list", list);
    return root;
}

// Returns -1 for anything but a table, with the definition untouched. Otherwise it returns 0 even
// when keys are missing, so the caller's definition must already hold the values such fields are
// to keep.
int readParticleParameterTable(const SquirrelObject& table, SParticleDefinition& definition)
{
    if (table.GetType() != OT_TABLE) return -1;
    // Each intermediate table looked up once; a null entry means a key on
    // the way is missing or not a table, which leaves its fields alone.
    std::map<std::string, SquirrelObject> tables;
    auto tableOf = [&](auto& self, const std::string& path) -> SquirrelObject {
        if (path.empty()) return table;
        auto it = tables.find(path);
        if (it != tables.end()) return it->second;
        std::string parent, key;
        splitPath(path, parent, key);
        SquirrelObject found;
        SquirrelObject above = self(self, parent);
        if (!above.IsNull() && above.HasSlot(key.c_str())) {
            SquirrelObject value = above.GetSlotValue(key.c_str());
            if (value.GetType() == OT_TABLE) found = value;
        }
        // Failed lookups are stored as well. If "sprite" is not a table, "sprite.size" also comes
        // out null through the recursion, and none of their fields is looked up again.
        tables.emplace(path, found);
        return found;
    };
    SParticleParameter& p = definition.parameter;
    for (const SParticleField& field : particleFields()) {
        std::string parent, key;
        splitPath(field.path, parent, key);
        SquirrelObject holder = tableOf(tableOf, parent);
        if (holder.IsNull() || !holder.HasSlot(key.c_str())) continue;
        const SquirrelObject value = holder.GetSlotValue(key.c_str());
        uint8_t* at = fieldAt(p, field);
        switch (field.kind) {
        case ParticleFieldKind::Int: {
            int32_t v = 0;
            // A script true or false is stored as 1 or 0, taken from the handle's raw value
            // instead of through ToInteger.
            if (value.GetType() == OT_BOOL) v = value.GetObjectHandle()._unVal.nInteger ? 1 : 0;
            else v = value.ToInteger();
            std::memcpy(at, &v, 4);
            break;
        }
        case ParticleFieldKind::Float: {
            const float v = value.ToFloat();
            std::memcpy(at, &v, 4);
            break;
        }
        case ParticleFieldKind::Text: {
            // Clearing first removes the old text and supplies the terminator. Text that doesn't
            // fit together with its terminator leaves the field empty instead of cut: a field of
            // 16 bytes takes 15 characters, but not 16.
            std::memset(at, 0, field.size);
            const char* text = value.ToString();
            const size_t length = text ? std::strlen(text) : 0;
            if (text && length < field.size) std::memcpy(at, text, length);
            break;
        }
        }
    }
    // Unlike the fields, the texture list is always replaced: a table without one leaves the
    // definition with no textures.
    definition.textures.clear();
    if (table.HasSlot("texture_filename_list")) {
        const SquirrelObject list = table.GetSlotValue("texture_filename_list");
        if (isContainer(list) && list.BeginIteration()) {
            SquirrelObject key, value;
            while (list.NextIteration(key, value)) {
                const char* text = value.ToString();
                // An entry without text still takes a place, so the names after it keep their
                // positions in the list.
                definition.textures.push_back(text ? text : "");
            }
            list.EndIteration();
        }
    }
    return 0;
}

}  // namespace Ostrel::Squirrel
