// The exported functions of the handheld OS interface: every row of the
// export table (ExportTable.h) declared as a C function of the program.
#pragma once

#include <cstdarg>
#include <cstdint>

#define TARNEL_EXPORT extern "C" __attribute__((visibility("default")))

#define TARNEL_FORWARD(Result, Name, Interface, Entry, Params, Call) TARNEL_EXPORT Result Name Params;
#define TARNEL_CUSTOM_FORWARD(Result, Name, Interface, Entry, Params) TARNEL_EXPORT Result Name Params;
#define TARNEL_STUB(Result, Name) TARNEL_EXPORT Result Name();
#define TARNEL_OWN(Result, Name, Params) TARNEL_EXPORT Result Name Params;
#include "ExportTable.h"
