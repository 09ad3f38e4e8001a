// The exported functions of the handheld OS interface, declared from the
// export table (ExportTable.h), and the exports with bodies of their own
// that this subsystem defines.
#pragma once

#include "kernel/HandheldMessage.h"

#include <cstdint>

#define TARNEL_EXPORT extern "C" __attribute__((visibility("default")))

#define TARNEL_FORWARD(Result, Name, Interface, Params, Call) TARNEL_EXPORT Result Name Params;
#define TARNEL_OWN(Name)
#include "ExportTable.h"
#undef TARNEL_FORWARD
#undef TARNEL_OWN

TARNEL_EXPORT void DI();
TARNEL_EXPORT void EI();
TARNEL_EXPORT std::uint8_t IntDisable();
TARNEL_EXPORT void IntEnable(std::uint8_t code);
TARNEL_EXPORT std::uint32_t GetCPSR();
TARNEL_EXPORT std::uint32_t IsInInterrupt();
TARNEL_EXPORT void WdtHit();
// The debug log's entries (util/LogPrint.h) as the hosted libraries call them.
TARNEL_EXPORT void LogPrint(int level, const char* file, int line, const char* format, ...);
TARNEL_EXPORT void ShowMemory(const char* file, int line, const char* text, const void* address, int length);
