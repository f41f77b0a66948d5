#include "SQFile.h"

#include <cstring>

#include "SqPlus.h"
#include "Squirrel.h"
#include "Zelta/TextCodec.h"
#include "app/AppServices.h"
#include "app/Task.h"
#include "app/TextEncoding.h"

namespace Ostrel::Squirrel {

namespace {

// Bytes after a lead byte that belong to the same character.
unsigned trailingBytes(int codePage, unsigned char b)
{
    if (codePage == kCodePageShiftJis) return Zelta::IsLeadByte(codePage, b) ? 1 : 0;
    if (codePage != kCodePageUtf8) return 0;
    if ((b & 0xE0) == 0xC0) return 1;
    if ((b & 0xF0) == 0xE0) return 2;
    if ((b & 0xF8) == 0xF0) return 3;
    if ((b & 0xFC) == 0xF8) return 4;
    if ((b & 0xFE) == 0xFC) return 5;
    return 0;
}

// The save clock is the VM's: one count for the script and every stream.
uint64_t saveClockNow()
{
    HSQUIRRELVM v = SquirrelContext::GetVM();
    return v ? sq_savestamp(v) : 0;
}

// An error cut the stretch (from, to): a save whose latest stamp lies in it
// keeps the old file until it is written again. Walks only the open saves,
// and asks for no memory.
void onSaveCut(unsigned long long from, unsigned long long to)
{
    struct Stretch {
        uint64_t from, to;
    } const stretch{from, to};
    const Stretch* cut = &stretch;
    forEachWritingStream([cut](CFile& stream) {
        if (stream.lastStamp() > cut->from && stream.lastStamp() < cut->to) stream.keepBack();
    });
}

SquirrelObject scriptString(const std::string& text)
{
    SquirrelObject s;
    s.AssignString(text.c_str());
    return s;
}

}  // namespace

SQFile::SQFile(const std::string& name) : SQObject(name) {}

SQFile::~SQFile()
{
    releaseStream();
}

void SQFile::releaseStream()
{
    // A save or load running through this stream holds it too, and a
    // save's callback may not let go of it: closed now, a save half written
    // would take the old one's place. The save is told, and refused.
    if (m_file && m_file->isOpened()) {
        if (m_file.use_count() == 1) m_file->close();
        else m_file->letGo();
    }
    m_file.reset();
}

SQFile* SQFile::find(const char* name)
{
    if (!name) return nullptr;
    CTask* top = appTopTask();
    auto* file = top ? dynamic_cast<SQFile*>(top->findObject(name)) : nullptr;
    return file && file->m_file && file->m_file->isOpened() ? file : nullptr;
}

std::shared_ptr<CFile> SQFile::findOpenStream(const char* name)
{
    SQFile* file = find(name);
    return file ? file->m_file : nullptr;
}

CFile* SQFile::getStream() { return m_file.get(); }

int SQFile::open(const char* path, int mode, int compressed)
{
    // Opening again completes the save this object was writing (a state
    // save writing through it is refused instead). Other objects writing the path write on: an opening
    // for writing empties the path's one content, which they share.
    releaseStream();
    m_file = std::make_shared<CFile>();
    return m_file->open(path, 0, mode, compressed) < 0 || !m_file->isOpened() ? -1 : 0;
}

int SQFile::isOpened() { return m_file ? m_file->isOpened() : 0; }

void SQFile::setStringCodePage(int codePage) { m_codePage = codePage; }

SquirrelObject SQFile::readString(int lineMode)
{
    if (!m_file) return SquirrelObject();
    const unsigned start = m_file->getFilePosition();
    std::string data;
    unsigned skip = 0;        // bytes of the current character still to pass
    bool inBreak = false;     // inside a run of CR and LF bytes (line mode)
    bool found = false;
    unsigned length = 0;
    unsigned next = 0;
    for (unsigned block = 0; block < kMaxBlocks && !found; block++) {
        const size_t offset = data.size();
        data.resize(offset + kBlockSize, '\0');
        const unsigned got = m_file->read(data.data() + offset, kBlockSize);
        if (got == 0) {
            // Text that runs without a terminator exactly to a block boundary
            // at the end of the stream is the last string, not lost.
            data.resize(offset);
            if (offset == 0) return SquirrelObject();
            length = static_cast<unsigned>(offset);
            next = start + length;
            found = true;
            break;
        }
        for (size_t i = offset; i < data.size(); i++) {
            const unsigned char b = static_cast<unsigned char>(data[i]);
            if (skip) {
                skip--;
                continue;
            }
            const bool lineBreak = b == 13 || b == 10;
            if (inBreak && !lineBreak) {
                length = static_cast<unsigned>(i);
                next = start + length;
                found = true;
                break;
            }
            if (b == 0) {
                length = static_cast<unsigned>(i);
                next = start + length + (lineMode ? 0 : 1);
                found = true;
                break;
            }
            if (lineMode && lineBreak) {
                inBreak = true;
                continue;
            }
            skip = trailingBytes(m_codePage, b);
        }
    }
    if (!found) {
        length = kBlockSize * kMaxBlocks;
        next = start + length + (lineMode ? 0 : 1);
    }
    std::string text = data.substr(0, length);
    text.resize(std::strlen(text.c_str()));
    if (lineMode) text.resize(text.find_first_of("\r\n") == std::string::npos ? text.size() : text.find_first_of("\r\n"));
    m_file->seekStart(static_cast<int>(next));
    if (m_codePage == kCodePageUtf8) return scriptString(text);
    WideString wide;
    std::string utf8;
    multiByteToWide(m_codePage, text, wide);
    wideToUtf8(wide, utf8);
    return scriptString(utf8);
}

SquirrelObject SQFile::readInteger()
{
    int32_t value = 0;
    SquirrelObject result;
    if (m_file && m_file->read(&value, 4) == 4) result.AssignInteger(value);
    return result;
}

SquirrelObject SQFile::readFloat()
{
    float value = 0;
    SquirrelObject result;
    if (m_file && m_file->read(&value, 4) == 4) result.AssignFloat(value);
    return result;
}

int SQFile::writeString(const char* text, int withZero)
{
    if (!m_file) return -1;
    std::string bytes = text;
    if (m_codePage != kCodePageUtf8) {
        WideString wide;
        utf8ToWide(bytes, wide);
        bytes.clear();
        wideToMultiByte(m_codePage, wide, bytes);
    }
    const unsigned n = static_cast<unsigned>(bytes.size()) + (withZero ? 1 : 0);
    return m_file->write(bytes.c_str(), n) == n ? 0 : -1;
}

int SQFile::writeInteger(int value)
{
    if (!m_file) return -1;
    const int32_t word = value;
    return m_file->write(&word, 4) == 4 ? 0 : -1;
}

int SQFile::writeFloat(float value)
{
    if (!m_file) return -1;
    return m_file->write(&value, 4) == 4 ? 0 : -1;
}

int SQFile::getFileSize() { return m_file ? static_cast<int>(m_file->getFileSize()) : 0; }
int SQFile::seekStart(int offset) { return m_file ? static_cast<int>(m_file->seekStart(offset)) : 0; }
int SQFile::seekEnd(int offset) { return m_file ? static_cast<int>(m_file->seekEnd(offset)) : 0; }
int SQFile::seek(int offset) { return m_file ? static_cast<int>(m_file->seek(offset)) : 0; }
int SQFile::getFilePosition() { return m_file ? static_cast<int>(m_file->getFilePosition()) : 0; }

void SQFile::registerClass()
{
    SqPlus::SQClassDef<SQFile> definition("SQFile");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
    sq_setcuthook(v, &onSaveCut);
    setSaveClock(&saveClockNow);
    SqPlus::RegisterMethod(v, c, &SQFile::open, "open");
    SqPlus::RegisterMethod(v, c, &SQFile::isOpened, "isOpened");
    SqPlus::RegisterMethod(v, c, &SQFile::setStringCodePage, "setStringCodePage");
    SqPlus::RegisterMethod(v, c, &SQFile::readString, "readString");
    SqPlus::RegisterMethod(v, c, &SQFile::readInteger, "readInteger");
    SqPlus::RegisterMethod(v, c, &SQFile::readFloat, "readFloat");
    SqPlus::RegisterMethod(v, c, &SQFile::writeString, "writeString");
    SqPlus::RegisterMethod(v, c, &SQFile::writeInteger, "writeInteger");
    SqPlus::RegisterMethod(v, c, &SQFile::writeFloat, "writeFloat");
    SqPlus::RegisterMethod(v, c, &SQFile::getFileSize, "getFileSize");
    SqPlus::RegisterMethod(v, c, &SQFile::seekStart, "seekStart");
    SqPlus::RegisterMethod(v, c, &SQFile::seekEnd, "seekEnd");
    SqPlus::RegisterMethod(v, c, &SQFile::seek, "seek");
    SqPlus::RegisterMethod(v, c, &SQFile::getFilePosition, "getFilePosition");
}

}  // namespace Ostrel::Squirrel
