// The script globals of the object registry and the state file, as the host
// reaches them: the file object is found by name among the objects of the
// task on top, and must be a script file with an open stream.

#include "ObjectRegistry.h"
#include "SQFile.h"
#include "ScriptState.h"
#include "Squirrel.h"

namespace Ostrel::Squirrel {

void installScriptStateServices(ScriptServices& services)
{
    services.createReferenceTable = [](SquirrelObject order, SquirrelObject exclusions) {
        // A callback of a save, a load or this call's own order function
        // may not pull the table from under it: refused, with no change.
        objectRegistry().create(SquirrelContext::CopyRootTable().GetObjectHandle(), order.GetObjectHandle(),
                                exclusions.GetObjectHandle());
    };
    services.clearReferenceTable = [] {
        if (!objectRegistry().busy()) objectRegistry().clear();
    };
    services.serializeRootTable = [](const char* name, SquirrelObject instanceWriter, SquirrelObject restoreWriter,
                                     SquirrelObject) {
        std::shared_ptr<CFile> stream = SQFile::findOpenStream(name);
        // A save asked for from inside a running one is refused before it
        // touches the stream the running save writes.
        if (!stream || objectRegistry().busy()) return -1;
        const int result =
            serializeRootTable(*stream, instanceWriter.GetObjectHandle(), restoreWriter.GetObjectHandle());
        // A state cut short never replaces the last good save. A whole one
        // is only part of the save: what the script writes around it (a
        // header, a size word patched afterwards, a trailer) belongs to the
        // same file, which completes as any other save does.
        if (result < 0) {
            stream->abandon();
            return result;
        }
        // A callback that opened the file object again or let go of it ended
        // the save there, while this call still wrote it: it completes now.
        if (stream.use_count() == 1) return stream->close() < 0 ? -1 : result;
        return result;
    };
    services.deserializeRootTable = [](const char* name, SquirrelObject factory, SquirrelObject restoreReader,
                                       SquirrelObject failure) {
        std::shared_ptr<CFile> stream = SQFile::findOpenStream(name);
        return stream ? deserializeRootTable(*stream, factory.GetObjectHandle(), restoreReader.GetObjectHandle(),
                                             failure.GetObjectHandle())
                      : kLoadFailed;
    };
}

}  // namespace Ostrel::Squirrel
