// The table of the simulator's exported functions, one row per export, split
// into one file per family. It is the one source from which the exports'
// declarations (Exports.h), the guarded forwarders (Exports.cpp), the bare
// stubs (Stubs.cpp), the linker's dynamic list and the plain C header of all
// prototypes (tools/ExportList.cpp) are made. Define the four row macros,
// then include it; it undefines them at its end.
//
//   TARNEL_FORWARD(Result, Name, Interface, Entry, Params, Call)
//     a guarded forwarder to entry Entry of Interface: Params is the
//     parenthesised parameter list, Call the expression on `api` (the
//     implementation) whose value it returns;
//   TARNEL_CUSTOM_FORWARD(Result, Name, Interface, Entry, Params)
//     a guarded forwarder whose body is written by hand in its family's unit;
//   TARNEL_STUB(Result, Name)
//     a bare stub: reports an unsupported call and returns 0 of Result;
//   TARNEL_OWN(Result, Name, Params)
//     an export with a body of its own, defined by its subsystem.
//
// Parameter and result types are fixed-width integers and pointers only
// (std:: types; the C header drops the prefix). An 8- or 16-bit parameter
// keeps only the low bits of the caller's 32-bit word; a 64-bit value travels
// as two 32-bit words, the low word first. Pointers into the caller's memory
// are native pointers; flash and other device addresses are std::uint32_t.
// The implementations behind DbPointTable, DbPointTableEditionPointer,
// DbName, AppStoreGetDataPtr, KovGetBrandingPtr and SystemMalloc return
// memory of the device arena: callers keep those results in 32-bit fields.
// A subsystem that implements an interface registers its module; no row
// changes. The checked-in list test/exports.list must agree with the rows.

#include "table/Kernel.h"
#include "table/Services.h"
#include "table/Display.h"
#include "table/Device.h"
#include "table/Audio.h"
#include "table/Serial.h"
#include "table/Radio.h"
#include "table/Transport.h"
#include "table/Unimplemented.h"
#include "table/Stubs.h"
#include "table/OwnBodies.h"

#undef TARNEL_FORWARD
#undef TARNEL_CUSTOM_FORWARD
#undef TARNEL_STUB
#undef TARNEL_OWN
