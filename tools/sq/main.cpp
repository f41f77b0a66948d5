// sq: runs a script (source or compiled closure stream) with the standard
// libraries registered, or compiles one to a closure stream.
//
//   sq [-d] FILE.nut|FILE.cnut [args...]   run; print() goes to stdout
//   sq [-d] -c -o OUT.cnut FILE.nut        compile only
//   sq [-d] -l FILE.nut|FILE.cnut          list the compiled code

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "sqstdaux.h"
#include "sqstdblob.h"
#include "sqstdio.h"
#include "sqstdmath.h"
#include "sqstdstring.h"
#include "sqstdsystem.h"
#include "squirrel.h"

#include "sqcompiler.h"
#include "sqdisasm.h"
#include "sqstream.h"
#include "sqvm.h"

namespace {

void PrintToStdout(HSQUIRRELVM, const SQChar* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
}

SQInteger WriteToFile(SQUserPointer file, SQUserPointer data, SQInteger size)
{
    return static_cast<SQInteger>(std::fwrite(data, 1, static_cast<size_t>(size), static_cast<FILE*>(file)));
}

// Empty when path is a file that can be read, else why it cannot.
std::string WhyUnreadable(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat info {};
    const bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    ::close(fd);
    return folder ? std::strerror(EISDIR) : "";
}

// Prints the instructions of a script or closure stream without running it.
int List(const char* path, bool debuginfo)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "sq: cannot open %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    sqimpl::ProtoData proto;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFA && static_cast<unsigned char>(bytes[1]) == 0xFA) {
        std::string error;
        if (!sqimpl::ReadClosureStream(bytes, proto, error)) {
            std::fprintf(stderr, "%s: %s\n", path, error.c_str());
            return 1;
        }
    } else {
        // Without a VM only the constants the listed script declares itself are known.
        sqimpl::MapCompileEnv env;
        sqimpl::CompileError error;
        // Read as a run reads it: after a byte-order mark, UTF-8 or UCS-2.
        const std::string source = sqstd_sourcetext(std::move(bytes));
        if (!sqimpl::Compile(source, path, debuginfo, env, proto, error)) {
            std::fprintf(stderr, "%s line = (%d) column = (%d) : error %s\n", path, error.line, error.column,
                         error.message.c_str());
            return 1;
        }
    }
    std::fputs(sqimpl::Disassemble(proto).c_str(), stdout);
    return 0;
}

// The usage on the standard error, as the answer to a call it does not
// take (status 2), or on the standard output when asked for (status 0).
int Usage(bool asked = false)
{
    std::fprintf(asked ? stdout : stderr,
                 "usage: sq [-d] FILE.nut|FILE.cnut [args...]\n"
                 "       sq [-d] -c -o OUT.cnut FILE.nut\n"
                 "       sq [-d] -l FILE.nut|FILE.cnut\n"
                 "  -d  keep debug line instructions\n"
                 "  -c  compile only; -o names the closure stream to write\n"
                 "  -l  list the compiled instructions instead of running\n");
    return asked ? 0 : 2;
}

// Writes the closure on top of the stack; false (with a message) on failure.
bool WriteClosure(HSQUIRRELVM v, const char* path)
{
    FILE* file = std::fopen(path, "wb");
    if (!file) {
        std::fprintf(stderr, "sq: cannot open %s for writing: %s\n", path, std::strerror(errno));
        return false;
    }
    bool ok = SQ_SUCCEEDED(sq_writeclosure(v, WriteToFile, file));
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "sq: cannot write %s\n", path);
        std::remove(path);
    }
    return ok;
}

// How many of the command-line arguments the loaded main function (on top of
// the stack) accepts after `this`: all of them when it takes variable
// arguments, else as many as it declares. A compiled script's main function
// declares none, so it runs with the extra arguments left off instead of
// failing on the count.
int ArgumentsTaken(HSQUIRRELVM v, int available)
{
    HSQOBJECT main;
    sq_getstackobj(v, -1, &main);
    if (main._type != OT_CLOSURE) return available;
    const SQFunctionProto* proto = _funcproto(_closure(main)->_function);
    if (proto->_varparams) return available;
    int declared = static_cast<int>(proto->_parameters.size()) - 1;
    return declared < available ? (declared < 0 ? 0 : declared) : available;
}

}  // namespace

int main(int argc, char** argv)
{
    bool debuginfo = false;
    bool compileOnly = false;
    bool list = false;
    const char* output = nullptr;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] != '\0'; ++arg) {
        if (std::strcmp(argv[arg], "-d") == 0) {
            debuginfo = true;
        } else if (std::strcmp(argv[arg], "-l") == 0) {
            list = true;
        } else if (std::strcmp(argv[arg], "-c") == 0) {
            compileOnly = true;
        } else if (std::strcmp(argv[arg], "-o") == 0 && arg + 1 < argc) {
            output = argv[++arg];
        } else if (std::strcmp(argv[arg], "--") == 0) {
            ++arg;
            break;
        } else if (std::strcmp(argv[arg], "-h") == 0 || std::strcmp(argv[arg], "--help") == 0) {
            return Usage(true);
        } else {
            return Usage();
        }
    }
    if (arg >= argc) return Usage();
    if (compileOnly && !output) return Usage();
    const char* script = argv[arg++];
    // The runtime's own words for a file it cannot read name neither the
    // file nor the cause.
    if (const std::string why = WhyUnreadable(script); !why.empty()) {
        std::fprintf(stderr, "sq: cannot open %s: %s\n", script, why.c_str());
        return 1;
    }
    if (list) return List(script, debuginfo);

    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, PrintToStdout);
    sq_enabledebuginfo(v, debuginfo ? SQTrue : SQFalse);
    sq_pushroottable(v);
    sqstd_register_bloblib(v);
    sqstd_register_iolib(v);
    sqstd_register_systemlib(v);
    sqstd_register_mathlib(v);
    sqstd_register_stringlib(v);
    sqstd_seterrorhandlers(v);

    int status = 0;
    bool failed = false;
    if (SQ_FAILED(sqstd_loadfile(v, script, SQTrue))) {
        failed = true;
    } else if (compileOnly) {
        status = WriteClosure(v, output) ? 0 : 1;
    } else {
        SQInteger nargs = 1;
        int last = arg + ArgumentsTaken(v, argc - arg);
        sq_pushroottable(v);
        for (; arg < last; ++arg, ++nargs) sq_pushstring(v, argv[arg], -1);
        failed = SQ_FAILED(sq_call(v, nargs, SQFalse, SQTrue));
    }
    if (failed) {
        // The handlers have shown compile errors and call stacks; this names
        // failures they do not see, such as a missing file.
        const SQChar* message = nullptr;
        sq_getlasterror(v);
        if (SQ_SUCCEEDED(sq_getstring(v, -1, &message))) std::fprintf(stderr, "Error [%s]\n", message);
        status = 1;
    }
    std::fflush(stdout);
    sq_close(v);
    return status;
}
