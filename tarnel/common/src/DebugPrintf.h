// The device OS's formatter, checksum words, SHA-1 digest and device value
// (exported: see api/table/OwnBodies.h for the prototypes).
//
// KovVsprintf takes its arguments as a va_list: the integer conversions and
// every `*` read an int, %s reads a pointer, `l` is skipped. Once the count
// of characters reaches the size the result is -1 and the buffer holds size
// characters without a terminating NUL; callers that need a terminated text
// terminate it themselves.
#pragma once

#include "api/Exports.h"
