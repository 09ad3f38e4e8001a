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
