#pragma once
// The script state file: the objects of the reference table written into
// the stream of a script file object, and read back into the running VM.
// Instances of script classes are written and rebuilt by script callbacks
// through the same stream.

#include <string>

#include "sqobject.h"

namespace Ostrel {
class CFile;
struct ScriptServices;
}  // namespace Ostrel

namespace Ostrel::Squirrel {

// 0 when the whole state was written; -1 on any failure (a record that could
// not be written, a callback that failed, a short write or failed flush).
int serializeRootTable(CFile& stream, const ::SQObject& instanceWriter, const ::SQObject& restoreWriter);

// One value reference, as the state file names a value: inline for null,
// integer, float and bool; an entry of the innermost thread-local table or
// of the reference table; else kind -1. False when a write came up short.
bool writeValueRef(CFile& stream, const ::SQObject& value);

// Results of a load: 0, or the lowest integer below 0 that the failure
// callback returned for a failed restore; kLoadCreationFailed when a
// creation entry is damaged; kLoadFailed for anything else damaged.
constexpr int kLoadFailed = -2;
constexpr int kLoadCreationFailed = -1;
int deserializeRootTable(CFile& stream, const ::SQObject& instanceFactory, const ::SQObject& restoreReader,
                         const ::SQObject& failureCallback);

// Says on the standard error why a state save or load answers as it does
// ("quillmere_Trial: SerializeRootTable answers -1: WHY"); returns the answer.
int sayStateAnswer(const char* call, int answer, const std::string& why);

// Why a save or load is refused while another one, or the reference table's
// order function, is running: it was asked for from one of their callbacks.
extern const char* const kStateBusy;

// The reference-table and state globals of the host, finding the file object
// by name among the objects of the task on top.
void installScriptStateServices(ScriptServices& services);

}  // namespace Ostrel::Squirrel
