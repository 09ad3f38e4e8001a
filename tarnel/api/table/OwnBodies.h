// Exports with bodies of their own, defined by the subsystems that own them.
// See ExportTable.h.

// --- The simulated processor (api/KernelExports.cpp) ---
TARNEL_OWN(void, DI, ())
TARNEL_OWN(void, EI, ())
TARNEL_OWN(std::uint8_t, IntDisable, ())
TARNEL_OWN(void, IntEnable, (std::uint8_t code))
TARNEL_OWN(std::uint32_t, GetCPSR, ())
TARNEL_OWN(std::uint32_t, IsInInterrupt, ())
TARNEL_OWN(void, WdtHit, ())

// --- The corner icon and the flash check (api/OwnExports.cpp) ---
TARNEL_OWN(void, LcdDrawIcon, (const void* icon))

// --- The log (api/KernelExports.cpp, over util/LogPrint.h) ---
TARNEL_OWN(void, LogPrint, (std::int32_t level, const char* file, std::int32_t line, const char* format, ...))
TARNEL_OWN(void, ShowMemory,
           (const char* file, std::int32_t line, const char* text, const void* address, std::int32_t length))

// --- Failures and the head-in-sand flag (device/DeviceFailureReporter.h) ---
TARNEL_OWN(void, CatastrophicAssertionFailure, (const char* file, std::int32_t line, const char* text))
TARNEL_OWN(void, KovCatastrophicFailure, (const char* text))
TARNEL_OWN(std::int32_t, KovIsHeadInSand, ())
TARNEL_OWN(std::int32_t, KovSetHIS, (std::int32_t flag))

// --- The application shell (simulator/) ---
TARNEL_OWN(void, KovCloseSimulator, (std::uint8_t exitCode))
TARNEL_OWN(const char*, KovGetSessionName, ())
TARNEL_OWN(std::int32_t, TarnelShowMessage,
           (std::int32_t type, const char* message, const char* caption, std::int32_t buttons,
            std::int32_t defaultButton))

// --- Formatted printing, checksums and digests (common/src/DebugPrintf.h) ---
TARNEL_OWN(std::int32_t, KovVsprintf, (char* buffer, std::int32_t size, const char* format, std::va_list arguments))
TARNEL_OWN(std::int32_t, KovSprintf, (char* buffer, std::int32_t size, const char* format, ...))
TARNEL_OWN(void, KovDebugPrintf, (const char* format, ...))
TARNEL_OWN(std::uint16_t, WriteChecksumWord, (const void* data, std::uint16_t length, std::uint16_t* slot))
TARNEL_OWN(std::uint32_t, VerifyChecksumWord, (const void* data, std::uint16_t length, const std::uint16_t* slot))
TARNEL_OWN(std::uint32_t, WriteChecksumDword, (const void* data, std::uint16_t length, std::uint32_t* slot))
TARNEL_OWN(std::uint32_t, VerifyChecksumDword, (const void* data, std::uint16_t length, const std::uint32_t* slot))
TARNEL_OWN(std::uint32_t, KovSHA1Hash, (const void* data, std::int32_t length, std::uint8_t* out))
TARNEL_OWN(void, KovGetDeviceRandomNumber, (void* buffer))

// --- Own bodies of the display (adapters/RasterExports.cpp) and the device
// services' build information (device/RuntimeBootromMetrics.cpp, over weak
// placeholders in api/OwnExports.cpp) ---
#include "RasterBodies.h"
#include "BuildInfoBodies.h"
