// The guarded forwarders, one per row of the export table.
#include "Exports.h"

#include "ExportedApiGuard.h"

#include "clock/AlarmApi.h"
#include "clock/RealTimeClock.h"
#include "clock/RealTimeClockApi.h"
#include "clock/TimeApi.h"
#include "kernel/CriticalSection.h"
#include "kernel/HeapApi.h"
#include "kernel/MessageApi.h"
#include "kernel/Mutex.h"
#include "platform/DeviceArena.h"
#include "util/Log.h"

using namespace tarnel;

#define TARNEL_FORWARD(Result, Name, Interface, Params, Call)                         \
    TARNEL_EXPORT Result Name Params {                                                 \
        return forwardExport<Interface, Result>(#Name, [&](Interface & api) { return Call; }); \
    }
#define TARNEL_OWN(Name)
#include "ExportTable.h"
#undef TARNEL_FORWARD
#undef TARNEL_OWN
