// The bare stubs: exported names that the simulator accepts and does not
// carry out. Each opens the processor scope (no export guard), reports an
// unsupported call under its own name and returns 0 of its width. It reads
// none of the arguments that its caller passes.
#include "Exports.h"

#include "ExportedApiGuard.h"

#define TARNEL_FORWARD(Result, Name, Interface, Entry, Params, Call)
#define TARNEL_CUSTOM_FORWARD(Result, Name, Interface, Entry, Params)
#define TARNEL_STUB(Result, Name) \
    TARNEL_EXPORT Result Name() { return ::tarnel::unsupportedExport<Result>(#Name); }
#define TARNEL_OWN(Result, Name, Params)
#include "ExportTable.h"
