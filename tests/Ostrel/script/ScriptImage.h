/*
 * The constructor compiles the source on the caller's VM and keeps only the serialised bytes, so
 * the VM is not used afterwards. The Add methods append encoded constants in call order and count
 * them. Bytes joins both parts behind a header without changing either, so more constants can
 * follow and it can be called again.
 */
#pragma once
// Builds "SCRP" script images at test time: a script compiled and written
// with the VM's closure serialiser, followed by a table of constants.

#include <cstdint>
#include <cstring>
#include <string>

#include "squirrel.h"

namespace OstrelTest {

class ScriptImage {
public:
    ScriptImage(HSQUIRRELVM v, const std::string& source)
    {
        SQInteger top = sq_gettop(v);
        // When compilation fails, m_code stays empty and the image is still built, with a code
        // size of 0.
        if (SQ_SUCCEEDED(sq_compilebuffer(v, source.c_str(), static_cast<SQInteger>(source.size()), "image", SQTrue)))
            sq_writeclosure(v, &append, &m_code);
        sq_settop(v, top);
    }
    void AddInteger(const std::string& name, int32_t value) { Entry(name, 0x05000002, &value, 4); }
    void AddFloat(const std::string& name, float value) { Entry(name, 0x05000004, &value, 4); }
    void AddNull(const std::string& name) { Entry(name, 0x01000001, nullptr, 0); }
    void AddUnknownType(const std::string& name) { Entry(name, 0x0A000080, nullptr, 0); }
    void AddString(const std::string& name, const std::string& text)
    {
        std::string value;
        // The stored length counts the terminator: "ab" gives 3, then three bytes.
        Put(value, static_cast<uint32_t>(text.size() + 1));
        value += text;
        value += '\0';
        Entry(name, 0x08000010, value.data(), value.size());
    }
    // Header, closure, then the table.
    std::string Bytes() const
    {
        std::string bytes = "SCRP";
        Put(bytes, 16u);
        Put(bytes, static_cast<uint32_t>(m_code.size()));
        // The table's offset from the image start: four 4-byte header fields, then the closure, so
        // 100 bytes of code give 116.
        Put(bytes, static_cast<uint32_t>(16 + m_code.size()));
        bytes += m_code;
        Put(bytes, m_count);
        return bytes + m_table;
    }

private:
    static SQInteger append(SQUserPointer target, SQUserPointer data, SQInteger size)
    {
        static_cast<std::string*>(target)->append(static_cast<const char*>(data), static_cast<size_t>(size));
        return size;
    }
    template <typename T>
    static void Put(std::string& out, T value)
    {
        out.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void Entry(const std::string& name, uint32_t tag, const void* value, size_t size)
    {
        Put(m_table, static_cast<uint16_t>(name.size() + 1));
        m_table += name;
        m_table += '\0';
        Put(m_table, tag);
        // A null value comes with size 0; the empty string keeps a null pointer out of append.
        m_table.append(static_cast<const char*>(value ? value : ""), size);
        ++m_count;
    }
    std::string m_code;
    std::string m_table;
    uint32_t m_count = 0;
};

}  // namespace OstrelTest
