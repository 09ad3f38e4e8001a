// The table of the simulator's exported functions: the one source from
// which the forwarders (Exports.cpp) and the linker's export list
// (tools/ExportList.cpp) are generated. Include it after defining
//   TARNEL_FORWARD(Result, Name, Interface, Params, Call)
//     a guarded forwarder: Params is the parenthesised parameter list,
//     Call the expression on `api` (the implementation) that it returns;
//   TARNEL_OWN(Name)
//     an export with a body of its own, defined by its subsystem.
// Later subsystems add their rows here.

// --- Task messages (MessageApi, TaskApi) ---
TARNEL_FORWARD(std::uint32_t, KovPostMessage, MessageApi, (std::uint8_t task, tarnel::HandheldMessage* message),
               api.post(task, message))
TARNEL_FORWARD(void, KovPostMessageSystem, MessageApi, (std::uint8_t task, tarnel::HandheldMessage* message),
               api.post(task, message))
TARNEL_FORWARD(void, PostMessageInt, MessageApi, (std::uint8_t task, tarnel::HandheldMessage* message),
               api.post(task, message))
TARNEL_FORWARD(std::uint8_t, KovGetMessage, MessageApi, (tarnel::HandheldMessage* out), api.receive(out))
TARNEL_FORWARD(std::uint32_t, KovPeekMessage, MessageApi, (), api.peek())
TARNEL_FORWARD(std::uint32_t, KovPriorityMessageCount, MessageApi, (), api.priorityCount())
TARNEL_FORWARD(std::uint32_t, KovScanMessageQueue, MessageApi,
               (std::uint8_t task, std::uint32_t cursor, std::uint32_t* out),
               api.scan(task, static_cast<std::int32_t>(cursor), out))
TARNEL_FORWARD(std::uint32_t, ScanMessageQueueInt, MessageApi,
               (std::uint8_t task, std::uint32_t cursor, std::uint32_t* out),
               api.scan(task, static_cast<std::int32_t>(cursor), out))
TARNEL_FORWARD(std::uint8_t, KovGetCurrentTaskID, TaskApi, (), api.currentTaskId())
TARNEL_FORWARD(std::uint8_t, GetTaskID, TaskApi, (), api.currentTaskId())
TARNEL_FORWARD(void, KovTaskYield, TaskApi, (), api.yield())

// --- Heap block (HeapApi) ---
TARNEL_FORWARD(std::uint32_t, KovGetFreeMemory, HeapApi, (std::uint32_t* out), api.getFreeMemory(out))

// --- Device OS semaphores and critical sections ---
TARNEL_FORWARD(void, KovInitSemaphore, MutexFactory, (std::uint32_t* word), api.initSemaphore(word))
TARNEL_FORWARD(std::uint32_t, KovLockSemaphore, MutexFactory, (std::uint32_t* word), api.lockSemaphore(word))
TARNEL_FORWARD(void, KovUnlockSemaphore, MutexFactory, (std::uint32_t* word), api.unlockSemaphore(word))
TARNEL_FORWARD(void, KovEnterCriticalSection, CriticalSection, (), api.enter())
TARNEL_FORWARD(void, KovLeaveCriticalSection, CriticalSection, (), api.leave())

// --- Clocks, UTC time, the alarm and the debug log ---
// A 64-bit argument comes as two 32-bit words, the low word first.
TARNEL_FORWARD(std::uint32_t, KovSetUTCTime, TimeApi, (std::uint32_t low, std::uint32_t high),
               static_cast<std::uint32_t>(api.setUtcTime(std::uint64_t{high} << 32 | low)))
TARNEL_FORWARD(std::uint64_t, KovGetUTCTime, TimeApi, (), api.getUtcTime())
TARNEL_FORWARD(void, KovGetNetworkTime, TimeApi, (std::uint64_t* networkTime, std::uint64_t* deviceTime),
               api.getNetworkTime(networkTime, deviceTime))
TARNEL_FORWARD(std::uint32_t, KovSetUTCAlarm, AlarmApi, (std::uint32_t low, std::uint32_t high, std::uint32_t enable),
               static_cast<std::uint32_t>(api.setAlarm(std::uint64_t{high} << 32 | low, static_cast<int>(enable))))
TARNEL_FORWARD(std::uint64_t, KovGetUTCAlarm, AlarmApi, (), api.getAlarm())
TARNEL_FORWARD(std::uint32_t, KovGetNativeTicks, RealTimeClockApi, (),
               static_cast<std::uint32_t>(api.getNativeTicks()))
TARNEL_FORWARD(std::uint32_t, KovGetNativeTicksPerSecond, RealTimeClockApi, (), api.getNativeTicksPerSecond())
TARNEL_FORWARD(std::uint32_t, ReadRtcDword, RealTimeClock, (), api.ReadRtcDword())
TARNEL_FORWARD(std::uint64_t, ReadRtcWhole, RealTimeClock, (), api.ReadRtcWhole())
TARNEL_FORWARD(std::uint64_t, KovGetUptime, RealTimeClock, (), api.uptime())
// The buffers are the caller's device memory: a pointer outside the device
// arena is refused, never truncated.
TARNEL_FORWARD(std::uint32_t, EngDataGetParvixLog, Log,
               (std::uint32_t value, void* buffer, void* array, std::uint32_t count),
               static_cast<std::uint32_t>(api.getParvixLog(
                   static_cast<int>(value), static_cast<int>(platform::DeviceArena::global().toDevice(buffer)),
                   static_cast<int>(platform::DeviceArena::global().toDevice(array)), static_cast<int>(count))))
TARNEL_FORWARD(void, KovParvixLogging, Log, (std::uint32_t enable), api.setEnabled(enable != 0))

// --- Own bodies ---
TARNEL_OWN(DI)
TARNEL_OWN(EI)
TARNEL_OWN(IntDisable)
TARNEL_OWN(IntEnable)
TARNEL_OWN(GetCPSR)
TARNEL_OWN(IsInInterrupt)
TARNEL_OWN(WdtHit)
TARNEL_OWN(LogPrint)
TARNEL_OWN(ShowMemory)
