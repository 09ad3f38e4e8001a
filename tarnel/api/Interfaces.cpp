// The meta-objects of every interface that an export names, registered at
// static initialisation whether or not an implementation exists: those
// declared from the operation tables and those of the kernel, its clocks and
// the log.
#include "AllInterfaces.h"

namespace {

#define TARNEL_INTERFACE(Name, ...) \
    [[maybe_unused]] const bool registered##Name = (::tarnel::Name::InterfaceInfoType::instance(), true);
#include "operations/All.h"
#undef TARNEL_INTERFACE

using ::tarnel::AlarmApi;
using ::tarnel::CriticalSection;
using ::tarnel::HeapApi;
using ::tarnel::Log;
using ::tarnel::MessageApi;
using ::tarnel::MutexFactory;
using ::tarnel::RealTimeClock;
using ::tarnel::RealTimeClockApi;
using ::tarnel::TaskApi;
using ::tarnel::TimeApi;

#define TARNEL_REGISTER_KERNEL_INTERFACE(Name) \
    [[maybe_unused]] const bool registered##Name = (Name::InterfaceInfoType::instance(), true);
TARNEL_REGISTER_KERNEL_INTERFACE(AlarmApi)
TARNEL_REGISTER_KERNEL_INTERFACE(CriticalSection)
TARNEL_REGISTER_KERNEL_INTERFACE(HeapApi)
TARNEL_REGISTER_KERNEL_INTERFACE(Log)
TARNEL_REGISTER_KERNEL_INTERFACE(MessageApi)
TARNEL_REGISTER_KERNEL_INTERFACE(MutexFactory)
TARNEL_REGISTER_KERNEL_INTERFACE(RealTimeClock)
TARNEL_REGISTER_KERNEL_INTERFACE(RealTimeClockApi)
TARNEL_REGISTER_KERNEL_INTERFACE(TaskApi)
TARNEL_REGISTER_KERNEL_INTERFACE(TimeApi)
#undef TARNEL_REGISTER_KERNEL_INTERFACE

} // namespace
