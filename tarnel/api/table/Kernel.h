// Exports of the simulated kernel, its clocks and the log. See ExportTable.h.

// --- Task messages (MessageApi, TaskApi) ---
TARNEL_FORWARD(std::uint32_t, KovPostMessage, MessageApi, 1, (std::uint8_t task, void* message),
               api.post(task, static_cast<tarnel::HandheldMessage*>(message)))
TARNEL_FORWARD(void, KovPostMessageSystem, MessageApi, 1, (std::uint8_t task, void* message),
               api.post(task, static_cast<tarnel::HandheldMessage*>(message)))
TARNEL_FORWARD(void, PostMessageInt, MessageApi, 1, (std::uint8_t task, void* message),
               api.post(task, static_cast<tarnel::HandheldMessage*>(message)))
TARNEL_FORWARD(std::uint8_t, KovGetMessage, MessageApi, 3, (void* out),
               api.receive(static_cast<tarnel::HandheldMessage*>(out)))
TARNEL_FORWARD(std::uint32_t, KovPeekMessage, MessageApi, 4, (), api.peek())
TARNEL_FORWARD(std::uint32_t, KovPriorityMessageCount, MessageApi, 5, (), api.priorityCount())
TARNEL_FORWARD(std::uint32_t, KovScanMessageQueue, MessageApi, 6,
               (std::uint8_t task, std::uint32_t cursor, std::uint32_t* out),
               api.scan(task, static_cast<std::int32_t>(cursor), out))
TARNEL_FORWARD(std::uint32_t, ScanMessageQueueInt, MessageApi, 6,
               (std::uint8_t task, std::uint32_t cursor, std::uint32_t* out),
               api.scan(task, static_cast<std::int32_t>(cursor), out))
TARNEL_FORWARD(std::uint8_t, KovGetCurrentTaskID, TaskApi, 1, (), api.currentTaskId())
TARNEL_FORWARD(std::uint8_t, GetTaskID, TaskApi, 1, (), api.currentTaskId())
TARNEL_FORWARD(void, KovTaskYield, TaskApi, 2, (), api.yield())

// --- Heap block (HeapApi) ---
TARNEL_FORWARD(std::uint32_t, KovGetFreeMemory, HeapApi, 1, (std::uint32_t* out), api.getFreeMemory(out))

// --- Device OS semaphores and critical sections (fixed callees: entry 0) ---
TARNEL_FORWARD(void, KovInitSemaphore, MutexFactory, 0, (std::uint32_t* word), api.initSemaphore(word))
TARNEL_FORWARD(std::uint32_t, KovLockSemaphore, MutexFactory, 0, (std::uint32_t* word), api.lockSemaphore(word))
TARNEL_FORWARD(void, KovUnlockSemaphore, MutexFactory, 0, (std::uint32_t* word), api.unlockSemaphore(word))
TARNEL_FORWARD(void, KovEnterCriticalSection, CriticalSection, 1, (), api.enter())
TARNEL_FORWARD(void, KovLeaveCriticalSection, CriticalSection, 2, (), api.leave())

// --- Clocks, UTC time, the alarm and the debug log ---
// A 64-bit argument comes as two 32-bit words, the low word first.
TARNEL_FORWARD(std::uint32_t, KovSetUTCTime, TimeApi, 1, (std::uint32_t low, std::uint32_t high),
               static_cast<std::uint32_t>(api.setUtcTime(std::uint64_t{high} << 32 | low)))
TARNEL_FORWARD(std::uint64_t, KovGetUTCTime, TimeApi, 2, (), api.getUtcTime())
TARNEL_FORWARD(void, KovGetNetworkTime, TimeApi, 3, (std::uint64_t* networkTime, std::uint64_t* deviceTime),
               api.getNetworkTime(networkTime, deviceTime))
TARNEL_FORWARD(std::uint32_t, KovSetUTCAlarm, AlarmApi, 1,
               (std::uint32_t low, std::uint32_t high, std::uint32_t enable),
               static_cast<std::uint32_t>(api.setAlarm(std::uint64_t{high} << 32 | low, static_cast<int>(enable))))
TARNEL_FORWARD(std::uint64_t, KovGetUTCAlarm, AlarmApi, 2, (), api.getAlarm())
TARNEL_FORWARD(std::uint32_t, KovGetNativeTicks, RealTimeClockApi, 1, (),
               static_cast<std::uint32_t>(api.getNativeTicks()))
TARNEL_FORWARD(std::uint32_t, KovGetNativeTicksPerSecond, RealTimeClockApi, 2, (), api.getNativeTicksPerSecond())
TARNEL_FORWARD(std::uint32_t, ReadRtcDword, RealTimeClock, 1, (), api.ReadRtcDword())
TARNEL_FORWARD(std::uint64_t, ReadRtcWhole, RealTimeClock, 2, (), api.ReadRtcWhole())
TARNEL_FORWARD(std::uint64_t, KovGetUptime, RealTimeClock, 4, (), api.uptime())
// The buffers are the caller's device memory: a pointer outside the device
// arena is refused, never truncated.
TARNEL_FORWARD(std::uint32_t, EngDataGetParvixLog, Log, 4,
               (std::uint32_t value, void* buffer, void* array, std::uint32_t count),
               static_cast<std::uint32_t>(api.getParvixLog(
                   static_cast<int>(value), static_cast<int>(platform::DeviceArena::global().toDevice(buffer)),
                   static_cast<int>(platform::DeviceArena::global().toDevice(array)), static_cast<int>(count))))
TARNEL_FORWARD(void, KovParvixLogging, Log, 5, (std::uint32_t enable), api.setEnabled(enable != 0))
