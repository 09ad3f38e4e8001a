// The shared library's load and unload: the trace file named by the
// per-user registry is opened when the library is loaded and closed when it
// is unloaded (or the program ends).
#include "Trace.h"

namespace {

__attribute__((constructor)) void libraryLoaded() { tarnel::usbjni::openTraceFromRegistry(); }

__attribute__((destructor)) void libraryUnloaded() { tarnel::usbjni::closeTrace(); }

} // namespace
