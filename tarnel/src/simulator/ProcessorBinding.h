// ProcessorBinding: the whole process on one processor.
//
// The simulated device has one processor, and the start-up keeps the
// simulator's threads on one host processor when the process may run on
// more than one. The processor is the one the calling thread runs on when
// it binds, when that one is allowed; otherwise the lowest allowed one.
// Taking the processor the start-up runs on, rather than always the first,
// keeps simulators started side by side (a test run, a script) from all
// sharing one processor, where a busy one holds up each of them, their
// shutdown included.
#pragma once

#include <sched.h>

namespace tarnel {

// The processor to bind to out of `allowed`, given the one the caller runs
// on (`current`, negative when unknown); -1 when `allowed` is empty.
int processorToBindTo(const cpu_set_t& allowed, int current);

// Binds every thread of the process to one processor (nothing when it may
// run on only one).
void bindToOneProcessor();

} // namespace tarnel
