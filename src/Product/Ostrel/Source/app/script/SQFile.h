#pragma once
// "SQFile": a file for scripts, opened through the state stream (packages,
// save folders and the compressed container all work), with 32-bit words,
// floats and strings in a chosen code page. It is also the stream that
// object states and the script state are saved into and read from.

#include <memory>
#include <string>

#include "SquirrelObject.h"
#include "app/File.h"
#include "app/Object.h"

namespace Ostrel::Squirrel {

class SQFile : public SQObject, public IStreamHolder {
public:
    explicit SQFile(const std::string& name);
    ~SQFile() override;
    // Two objects over one stream would each close it: a copy is refused.
    SQFile(const SQFile&) = delete;
    SQFile& operator=(const SQFile&) = delete;

    static void registerClass();
    // The open stream of the file object of that name among the objects of
    // the task on top; null when there is none, it is another kind of
    // object, or it holds no open stream. The caller shares the stream: a
    // script callback that reopens or drops the file object meanwhile does
    // not pull it from under the caller.
    static std::shared_ptr<CFile> findOpenStream(const char* name);

    // Asked for by a save that writes through it (an object's state).
    CFile* getStream() override;

    int open(const char* path, int mode, int compressed);
    int isOpened();
    void setStringCodePage(int codePage);
    SquirrelObject readString(int lineMode);
    SquirrelObject readInteger();
    SquirrelObject readFloat();
    int writeString(const char* text, int withZero);
    int writeInteger(int value);
    int writeFloat(float value);
    int getFileSize();
    int seekStart(int offset);
    int seekEnd(int offset);
    int seek(int offset);
    int getFilePosition();

    // The longest string readString returns, in bytes.
    static constexpr unsigned kBlockSize = 1024;
    static constexpr unsigned kMaxBlocks = 1024;

private:
    static SQFile* find(const char* name);
    // Lets go of the stream: its save completes, unless an error cut it or
    // a state save through it failed.
    void releaseStream();

    std::shared_ptr<CFile> m_file;
    int m_codePage = 65001;
};

}  // namespace Ostrel::Squirrel
