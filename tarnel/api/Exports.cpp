// The guarded forwarders, one per row of the export table.
#include "Exports.h"

#include "AllInterfaces.h"
#include "ExportedApiGuard.h"

#include "kernel/HandheldMessage.h"
#include "platform/DeviceArena.h"

using namespace tarnel;

// The lambda may capture the parameters by reference because forwardExport calls it before
// returning. #Name supplies the text used in reports.
#define TARNEL_FORWARD(Result, Name, Interface, Entry, Params, Call)                           \
    TARNEL_EXPORT Result Name Params {                                                         \
        return forwardExport<Interface, Result>(#Name, [&](Interface & api) { return Call; }); \
    }
// These rows expand to nothing, as their bodies are defined elsewhere.
#define TARNEL_CUSTOM_FORWARD(Result, Name, Interface, Entry, Params)
#define TARNEL_STUB(Result, Name)
#define TARNEL_OWN(Result, Name, Params)
#include "ExportTable.h"
