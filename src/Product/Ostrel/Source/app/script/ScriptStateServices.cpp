// The script globals of the object registry and the state file, as the host
// reaches them: the file object is found by name among the objects of the
// task on top, and must be a script file with an open stream.

#include "ObjectRegistry.h"
#include "SQFile.h"
#include "ScriptState.h"
#include "Squirrel.h"

namespace Ostrel::Squirrel {

namespace {

std::string noOpenFile(const char* name)
{
    return std::string("no file object named \"") + (name ? name : "") + "\" has a file open";
}

}  // namespace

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
        if (!stream) return sayStateAnswer("SerializeRootTable", -1, noOpenFile(name));
        // A save asked for from inside a running one is refused before it
        // touches the stream the running save writes.
        if (objectRegistry().busy()) return sayStateAnswer("SerializeRootTable", -1, kStateBusy);
        const int result =
            serializeRootTable(*stream, instanceWriter.GetObjectHandle(), restoreWriter.GetObjectHandle());
        // A state cut short never replaces the last good save: the object's
        // save stays kept back until it is opened again, whatever is written
        // meanwhile. A whole one is only part of the save: what the script
        // writes around it (a header, a size word patched afterwards, a
        // trailer) belongs to the same file, which completes as any other
        // save does.
        // A callback may not let go of the file object (the save is refused
        // then): a whole state leaves the object holding its stream.
        if (result < 0) stream->abandon();
        return result;
    };
    services.completeSaves = [] { CFile::completeAll(); };
    services.deserializeRootTable = [](const char* name, SquirrelObject factory, SquirrelObject restoreReader,
                                       SquirrelObject failure) {
        std::shared_ptr<CFile> stream = SQFile::findOpenStream(name);
        if (!stream) return sayStateAnswer("DeserializeRootTable", kLoadFailed, noOpenFile(name));
        return deserializeRootTable(*stream, factory.GetObjectHandle(), restoreReader.GetObjectHandle(),
                                    failure.GetObjectHandle());
    };
}

}  // namespace Ostrel::Squirrel
