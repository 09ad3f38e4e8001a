// The operations of the interfaces of the device OS services and the simulated flash, in entry order
// (entry 0, getInterfaceInfo, comes from the module framework). See
// InterfaceTable.h for the macros.

TARNEL_INTERFACE(SystemHeap,
    TARNEL_OPERATION(1, void, beginMultipleHeapOperations, (std::int32_t heapIndex), (heapIndex))
    TARNEL_OPERATION(2, void, endMultipleHeapOperations, (std::int32_t heapIndex), (heapIndex))
    TARNEL_OPERATION(3, void, systemFree, (std::int32_t heapIndex, void* block), (heapIndex, block))
    TARNEL_OPERATION(4, void*, systemMalloc, (std::int32_t heapIndex, std::uint32_t size), (heapIndex, size))
    TARNEL_OPERATION(5, std::uint32_t, systemMemoryRemaining, (std::int32_t heapIndex), (heapIndex))
    TARNEL_OPERATION(6, std::uint32_t, systemGetMaxAllocSize, (std::int32_t heapIndex), (heapIndex))
)
TARNEL_INTERFACE(PasswordApi,
    TARNEL_OPERATION(1, std::uint32_t, setPassword, (void* pointer1, void* pointer2), (pointer1, pointer2))
    TARNEL_OPERATION(2, std::uint32_t, verifyPassword, (void* pointer), (pointer))
    TARNEL_OPERATION(3, std::uint32_t, getPasswordFailureCount, (), ())
    TARNEL_OPERATION(4, std::uint32_t, resetPassword, (), ())
    TARNEL_OPERATION(5, void, setAuthenticationSeed, (std::uint32_t value), (value))
    TARNEL_OPERATION(6, void, incrementPasswordFailureCount, (), ())
    TARNEL_OPERATION(7, void, incrementAuthFailureCount, (), ())
    TARNEL_OPERATION(8, std::uint32_t, getPasswordHash, (void* buffer), (buffer))
    TARNEL_OPERATION(9, std::uint32_t, getAuthFailuresLeft, (), ())
    TARNEL_OPERATION(10, std::uint32_t, getAuthChallenge, (), ())
    TARNEL_OPERATION(11, void, wipeFileSystem, (), ())
    TARNEL_OPERATION(12, std::uint32_t, backupMCTExists, (), ())
    TARNEL_OPERATION(13, std::uint32_t, clearBackupMCTifPossible, (), ())
)
TARNEL_INTERFACE(NewEngineeringScreenApi,
    TARNEL_OPERATION(1, std::uint32_t, eScreenSetActive, (std::uint32_t value), (value))
    TARNEL_OPERATION(2, std::uint32_t, eScreenGetScreenInfo, (void* record), (record))
    TARNEL_OPERATION(3, std::uint32_t, eScreenGetItemInfo, (void* record, void* pointer), (record, pointer))
    TARNEL_OPERATION(4, std::uint32_t, eScreenGetItemData, (void* record, void* pointer), (record, pointer))
    TARNEL_OPERATION(5, std::uint32_t, eScreenGetMenuInfo, (void* record, void* pointer), (record, pointer))
    TARNEL_OPERATION(6, std::uint32_t, eScreenDoAction, (void* record), (record))
    TARNEL_OPERATION(7, std::uint32_t, eScreenKeyPressed, (void* record, std::uint32_t value), (record, value))
)
TARNEL_INTERFACE(OnTime,
    TARNEL_OPERATION(1, void, lcdRecordOnOffTime, (std::uint32_t value), (value))
    TARNEL_OPERATION(2, void, lcdRecordOnOffTimeSync, (std::uint32_t value), (value))
    TARNEL_OPERATION(3, void, periodicOnTimeUpdate, (), ())
    TARNEL_OPERATION(4, std::uint32_t, getDeviceLifetimeOnTime, (), ())
    TARNEL_OPERATION(5, std::uint32_t, getLcdLifetimeOnTime, (), ())
)
TARNEL_INTERFACE(TimerApi,
    TARNEL_OPERATION(1, std::uint32_t, setNativeTimer, (std::uint32_t timerId, std::uint32_t duration,
                                                        std::uint32_t value),
        (timerId, duration, value))
    TARNEL_OPERATION(2, void, killTimer, (std::uint32_t timerId), (timerId))
)
TARNEL_INTERFACE(StaticTimerApi,
    TARNEL_OPERATION(1, std::uint32_t, nStartTimerStatic, (std::int32_t timerNumber, std::uint32_t duration,
                                                           std::uint32_t value),
        (timerNumber, duration, value))
    TARNEL_OPERATION(2, std::uint32_t, nStartTimerSpecific, (std::uint8_t task, std::int32_t timerNumber,
                                                             std::uint32_t duration, std::uint32_t value),
        (task, timerNumber, duration, value))
    TARNEL_OPERATION(3, std::uint32_t, nStartCoarseTimerSpecific, (std::uint8_t task, std::int32_t timerNumber,
                                                                   std::uint32_t minDuration,
                                                                   std::uint32_t maxDuration, std::uint32_t value),
        (task, timerNumber, minDuration, maxDuration, value))
    TARNEL_OPERATION(4, std::uint32_t, nStopTimer, (std::int32_t timerNumber), (timerNumber))
    TARNEL_OPERATION(5, void, expireTimers, (), ())
    TARNEL_OPERATION(6, void, expireTimersOnPowerUp, (), ())
)
TARNEL_INTERFACE(ApplicationNonvolatileStorageApi,
    TARNEL_OPERATION(1, void, initAppStoreSystem, (), ())
    TARNEL_OPERATION(2, void*, appStoreGetDataPtr, (), ())
    TARNEL_OPERATION(3, std::uint32_t, appStoreGetMaxDataSize, (), ())
    TARNEL_OPERATION(4, std::uint32_t, appStoreWrite, (void* data, std::uint32_t length), (data, length))
)
TARNEL_INTERFACE(BlockFsApi,
    TARNEL_OPERATION(1, std::uint32_t, blockWrite, (std::uint32_t address, void* data, std::int32_t length),
        (address, data, length))
    TARNEL_OPERATION(2, std::uint32_t, blockErase, (std::uint32_t address), (address))
    TARNEL_OPERATION(3, std::uint32_t, blockGetInfo, (void* record), (record))
    TARNEL_OPERATION(4, std::uint32_t, blockAddr, (std::uint32_t blockNumber), (blockNumber))
    TARNEL_OPERATION(5, std::uint32_t, blockNum, (std::uint32_t address), (address))
    TARNEL_OPERATION(6, std::uint32_t, blockInit, (std::uint32_t address), (address))
)
TARNEL_INTERFACE(FilesystemApi,
    TARNEL_OPERATION(1, std::uint16_t, dbDelete, (const char* text), (text))
    TARNEL_OPERATION(2, std::uint16_t, dbDeleteAllOrphans, (), ())
    TARNEL_OPERATION(3, void, dbFileSysInfo, (void* record), (record))
    TARNEL_OPERATION(4, std::uint16_t, dbFindNext, (std::uint16_t value, void* pointer), (value, pointer))
    TARNEL_OPERATION(5, std::uint16_t, dbGetHandle, (const char* text), (text))
    TARNEL_OPERATION(6, void*, dbName, (std::uint16_t value), (value))
    TARNEL_OPERATION(7, void*, dbPointTable, (), ())
    TARNEL_OPERATION(8, std::uint32_t, dbPointTableEdition, (), ())
    TARNEL_OPERATION(9, void*, dbPointTableEditionPointer, (), ())
    TARNEL_OPERATION(10, std::uint16_t, dbAddOrphan, (std::uint16_t value1, std::uint16_t value2), (value1, value2))
    TARNEL_OPERATION(11, std::uint16_t, dbAddRec, (std::uint16_t value1, std::uint32_t value2, std::uint32_t value3),
        (value1, value2, value3))
    TARNEL_OPERATION(12, std::uint16_t, dbAndRec, (std::uint16_t value1, void* pointer, std::uint32_t value2,
                                                   std::uint32_t value3),
        (value1, pointer, value2, value3))
    TARNEL_OPERATION(13, std::uint16_t, dbDeleteRec, (std::uint16_t value1, std::uint16_t value2), (value1, value2))
    TARNEL_OPERATION(14, std::uint16_t, dbDeleteRecRange, (std::uint16_t value1, std::uint16_t value2,
                                                           std::uint16_t value3),
        (value1, value2, value3))
    TARNEL_OPERATION(15, std::uint16_t, dbFirstRec, (std::uint16_t value), (value))
    TARNEL_OPERATION(16, std::uint32_t, dbFreeRec, (), ())
    TARNEL_OPERATION(17, std::uint32_t, dbFreeSpace, (), ())
    TARNEL_OPERATION(18, void, dbMaxHandles, (std::uint32_t* word1, std::uint32_t* word2), (word1, word2))
    TARNEL_OPERATION(19, std::uint32_t, dbMaxNewRecSize, (std::uint32_t value), (value))
    TARNEL_OPERATION(20, std::uint16_t, dbNextRec, (std::uint16_t value), (value))
    TARNEL_OPERATION(21, std::uint32_t, dbRecSize, (std::uint16_t value1, std::uint32_t value2), (value1, value2))
    TARNEL_OPERATION(22, std::uint16_t, dbReplaceOrphan, (std::uint16_t value1, std::uint16_t value2), (value1, value2))
    TARNEL_OPERATION(23, std::uint16_t, dbReplaceRec, (std::uint16_t value1, std::uint32_t value2, void* pointer),
        (value1, value2, pointer))
    TARNEL_OPERATION(24, void, dbSecure, (), ())
    TARNEL_OPERATION(25, std::uint32_t, dbSize, (std::uint16_t value1, std::uint32_t value2), (value1, value2))
    TARNEL_OPERATION(26, std::uint32_t, dbCleanOneSector, (), ())
    TARNEL_OPERATION(27, std::uint32_t, dbCompact, (), ())
    TARNEL_OPERATION(28, void, dbRecover, (), ())
)
TARNEL_INTERFACE(Nvram,
    TARNEL_OPERATION(1, std::uint16_t, nvGetRecordCopy, (std::uint32_t recordType, std::uint16_t recordId,
                                                         void* buffer, std::uint32_t bufferLength),
        (recordType, recordId, buffer, bufferLength))
    TARNEL_OPERATION(2, std::uint16_t, nvGetRecordPtr, (std::uint32_t recordType, std::uint16_t recordId,
                                                        void** pointer),
        (recordType, recordId, pointer))
    TARNEL_OPERATION(3, std::uint32_t, nvUpdateRecord, (std::uint32_t recordType, std::uint16_t recordId, void* data,
                                                        std::uint16_t dataLength),
        (recordType, recordId, data, dataLength))
    TARNEL_OPERATION(4, std::uint32_t, nvDeleteRecord, (std::uint32_t recordType, std::uint16_t recordId),
        (recordType, recordId))
    TARNEL_OPERATION(5, std::uint32_t, nvDeleteNonKOVRecords, (), ())
)
TARNEL_INTERFACE(BrandingApi,
    TARNEL_OPERATION(1, void*, getBrandingPtr, (), ())
    TARNEL_OPERATION(2, std::uint32_t, getBrandingMaxDataSize, (), ())
    TARNEL_OPERATION(3, std::uint32_t, writeBrandingSector, (void* data, std::uint32_t size, std::uint32_t offset),
        (data, size, offset))
    TARNEL_OPERATION(4, std::uint32_t, finalizeBrandingWrite, (), ())
    TARNEL_OPERATION(5, std::uint32_t, eraseBrandingSector, (), ())
    TARNEL_OPERATION(6, std::uint32_t, isCarrierBranded, (), ())
    TARNEL_OPERATION(7, std::uint32_t, getVendorId, (std::uint16_t* word), (word))
)
TARNEL_INTERFACE(Flash,
    TARNEL_OPERATION(1, std::uint32_t, flashWrite, (std::uint32_t address, void* data, std::int32_t length),
        (address, data, length))
    TARNEL_OPERATION(2, std::uint32_t, flashErase, (std::uint32_t address), (address))
    TARNEL_OPERATION(3, std::uint32_t, isFlashClear, (std::uint32_t address, std::uint32_t length), (address, length))
    TARNEL_OPERATION(4, std::uint32_t, flashSizeTotal, (), ())
    TARNEL_OPERATION(5, std::uint32_t, flashSizeSpecific, (std::uint32_t address), (address))
    TARNEL_OPERATION(6, std::uint32_t, flashSectorSize, (std::uint32_t address), (address))
    TARNEL_OPERATION(7, std::uint32_t, flashGetMinimumWriteSize, (std::uint32_t address), (address))
    TARNEL_OPERATION(8, std::uint32_t, flashGetOptimalWriteSize, (std::uint32_t address), (address))
)
TARNEL_INTERFACE(NandFlash,
    TARNEL_OPERATION(1, std::uint32_t, nandFlashPartitionInfo, (std::uint32_t value1, std::uint32_t value2,
                                                                void* record),
        (value1, value2, record))
    TARNEL_OPERATION(2, std::uint32_t, nandFlashWrite, (std::uint32_t value1, std::uint32_t value2,
                                                        std::uint32_t value3, std::uint32_t value4, void* data),
        (value1, value2, value3, value4, data))
    TARNEL_OPERATION(3, std::uint32_t, nandFlashRead, (std::uint32_t value1, std::uint32_t value2,
                                                       std::uint32_t value3, std::uint32_t value4, void* buffer),
        (value1, value2, value3, value4, buffer))
    TARNEL_OPERATION(4, std::uint32_t, nandFlashErase, (std::uint32_t value1, std::uint32_t value2,
                                                        std::uint32_t value3),
        (value1, value2, value3))
    TARNEL_OPERATION(5, std::uint32_t, nandFlashFlush, (std::uint32_t value1, std::uint32_t value2), (value1, value2))
)
TARNEL_INTERFACE(MemoryConfigurationTable,
    TARNEL_OPERATION(1, std::uint32_t, verify, (std::uint32_t value), (value))
    TARNEL_OPERATION(2, void*, getNextEntry, (std::uint32_t entryType, void* previous), (entryType, previous))
    TARNEL_OPERATION(3, std::uint32_t, countEntry, (std::uint32_t entryType), (entryType))
)
