/* TARNEL_RECORD_SIZE(type, bytes): fails the build, in C and in C++, when a
 * record shared by the simulator and the VM library changes its size. The
 * sizes are those of the x86-64 build, where pointers are 8 bytes. */
#ifndef TARNEL_API_RECORDS_RECORD_SIZE_H
#define TARNEL_API_RECORDS_RECORD_SIZE_H

#ifdef __cplusplus
#define TARNEL_RECORD_SIZE(type, bytes) static_assert(sizeof(type) == (bytes), #type " keeps its size")
#else
#define TARNEL_RECORD_SIZE(type, bytes) _Static_assert(sizeof(type) == (bytes), #type " keeps its size")
#endif

#endif
