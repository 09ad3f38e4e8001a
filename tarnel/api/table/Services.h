// Exports of the device OS services and the simulated flash. See ExportTable.h.

// --- SystemHeap ---
TARNEL_FORWARD(void, BeginMultipleHeapOperations, SystemHeap, 1, (std::int32_t heapIndex),
               api.beginMultipleHeapOperations(heapIndex))
TARNEL_FORWARD(void, EndMultipleHeapOperations, SystemHeap, 2, (std::int32_t heapIndex),
               api.endMultipleHeapOperations(heapIndex))
TARNEL_FORWARD(void, SystemFree, SystemHeap, 3, (std::int32_t heapIndex, void* block), api.systemFree(heapIndex, block))
TARNEL_FORWARD(void*, SystemMalloc, SystemHeap, 4, (std::int32_t heapIndex, std::uint32_t size),
               api.systemMalloc(heapIndex, size))
TARNEL_FORWARD(std::uint32_t, SystemMemoryRemaining, SystemHeap, 5, (std::int32_t heapIndex),
               api.systemMemoryRemaining(heapIndex))
TARNEL_FORWARD(std::uint32_t, SystemGetMaxAllocSize, SystemHeap, 6, (std::int32_t heapIndex),
               api.systemGetMaxAllocSize(heapIndex))

// --- PasswordApi ---
TARNEL_FORWARD(std::uint32_t, KovSetPassword, PasswordApi, 1, (void* pointer1, void* pointer2),
               api.setPassword(pointer1, pointer2))
TARNEL_FORWARD(std::uint32_t, KovVerifyPassword, PasswordApi, 2, (void* pointer), api.verifyPassword(pointer))
TARNEL_FORWARD(std::uint32_t, KovGetPasswordFailureCount, PasswordApi, 3, (), api.getPasswordFailureCount())
TARNEL_FORWARD(std::uint32_t, KovResetPassword, PasswordApi, 4, (), api.resetPassword())
TARNEL_FORWARD(void, KovSetAuthenticationSeed, PasswordApi, 5, (std::uint32_t value), api.setAuthenticationSeed(value))
TARNEL_FORWARD(void, IncrementPasswordFailureCount, PasswordApi, 6, (), api.incrementPasswordFailureCount())
TARNEL_FORWARD(void, IncrementAuthFailureCount, PasswordApi, 7, (), api.incrementAuthFailureCount())
TARNEL_FORWARD(std::uint32_t, GetPasswordHash, PasswordApi, 8, (void* buffer), api.getPasswordHash(buffer))
TARNEL_FORWARD(std::uint32_t, GetAuthFailuresLeft, PasswordApi, 9, (), api.getAuthFailuresLeft())
TARNEL_FORWARD(std::uint32_t, GetAuthChallenge, PasswordApi, 10, (), api.getAuthChallenge())
TARNEL_FORWARD(void, WipeFileSystem, PasswordApi, 11, (), api.wipeFileSystem())
TARNEL_FORWARD(std::uint32_t, BackupMCTExists, PasswordApi, 12, (), api.backupMCTExists())
TARNEL_FORWARD(std::uint32_t, ClearBackupMCTifPossible, PasswordApi, 13, (), api.clearBackupMCTifPossible())

// --- NewEngineeringScreenApi ---
TARNEL_FORWARD(std::uint32_t, EScreenSetActive, NewEngineeringScreenApi, 1, (std::uint32_t value),
               api.eScreenSetActive(value))
TARNEL_FORWARD(std::uint32_t, EScreenGetScreenInfo, NewEngineeringScreenApi, 2, (void* record),
               api.eScreenGetScreenInfo(record))
TARNEL_FORWARD(std::uint32_t, EScreenGetItemInfo, NewEngineeringScreenApi, 3, (void* record, void* pointer),
               api.eScreenGetItemInfo(record, pointer))
TARNEL_FORWARD(std::uint32_t, EScreenGetItemData, NewEngineeringScreenApi, 4, (void* record, void* pointer),
               api.eScreenGetItemData(record, pointer))
TARNEL_FORWARD(std::uint32_t, EScreenGetMenuInfo, NewEngineeringScreenApi, 5, (void* record, void* pointer),
               api.eScreenGetMenuInfo(record, pointer))
TARNEL_FORWARD(std::uint32_t, EScreenDoAction, NewEngineeringScreenApi, 6, (void* record), api.eScreenDoAction(record))
TARNEL_FORWARD(std::uint32_t, EScreenKeyPressed, NewEngineeringScreenApi, 7, (void* record, std::uint32_t value),
               api.eScreenKeyPressed(record, value))

// --- OnTime ---
TARNEL_FORWARD(void, LcdRecordOnOffTime, OnTime, 1, (std::uint32_t value), api.lcdRecordOnOffTime(value))
TARNEL_FORWARD(void, LcdRecordOnOffTimeSync, OnTime, 2, (std::uint32_t value), api.lcdRecordOnOffTimeSync(value))
TARNEL_FORWARD(void, PeriodicOnTimeUpdate, OnTime, 3, (), api.periodicOnTimeUpdate())
TARNEL_FORWARD(std::uint32_t, GetDeviceLifetimeOnTime, OnTime, 4, (), api.getDeviceLifetimeOnTime())
TARNEL_FORWARD(std::uint32_t, GetLcdLifetimeOnTime, OnTime, 5, (), api.getLcdLifetimeOnTime())

// --- TimerApi ---
TARNEL_FORWARD(std::uint32_t, KovSetNativeTimer, TimerApi, 1, (std::uint32_t timerId, std::uint32_t duration,
                                                               std::uint32_t value),
               api.setNativeTimer(timerId, duration, value))
TARNEL_FORWARD(void, KovKillTimer, TimerApi, 2, (std::uint32_t timerId), api.killTimer(timerId))

// --- StaticTimerApi ---
TARNEL_FORWARD(std::uint32_t, NStartTimerStatic, StaticTimerApi, 1, (std::int32_t timerNumber, std::uint32_t duration,
                                                                     std::uint32_t value),
               api.nStartTimerStatic(timerNumber, duration, value))
TARNEL_FORWARD(std::uint32_t, NStartTimerSpecific, StaticTimerApi, 2, (std::uint8_t task, std::int32_t timerNumber,
                                                                       std::uint32_t duration, std::uint32_t value),
               api.nStartTimerSpecific(task, timerNumber, duration, value))
TARNEL_FORWARD(std::uint32_t, NStartCoarseTimerSpecific, StaticTimerApi, 3, (std::uint8_t task,
                                                                             std::int32_t timerNumber,
                                                                             std::uint32_t minDuration,
                                                                             std::uint32_t maxDuration,
                                                                             std::uint32_t value),
               api.nStartCoarseTimerSpecific(task, timerNumber, minDuration, maxDuration, value))
TARNEL_FORWARD(std::uint32_t, NStopTimer, StaticTimerApi, 4, (std::int32_t timerNumber), api.nStopTimer(timerNumber))
TARNEL_FORWARD(void, ExpireTimers, StaticTimerApi, 5, (), api.expireTimers())
TARNEL_FORWARD(void, ExpireTimersOnPowerUp, StaticTimerApi, 6, (), api.expireTimersOnPowerUp())

// --- ApplicationNonvolatileStorageApi ---
TARNEL_FORWARD(void, InitAppStoreSystem, ApplicationNonvolatileStorageApi, 1, (), api.initAppStoreSystem())
TARNEL_FORWARD(void*, AppStoreGetDataPtr, ApplicationNonvolatileStorageApi, 2, (), api.appStoreGetDataPtr())
TARNEL_FORWARD(std::uint32_t, AppStoreGetMaxDataSize, ApplicationNonvolatileStorageApi, 3, (),
               api.appStoreGetMaxDataSize())
TARNEL_FORWARD(std::uint32_t, AppStoreWrite, ApplicationNonvolatileStorageApi, 4, (void* data, std::uint32_t length),
               api.appStoreWrite(data, length))

// --- BlockFsApi ---
TARNEL_FORWARD(std::uint32_t, BlockWrite, BlockFsApi, 1, (std::uint32_t address, void* data, std::int32_t length),
               api.blockWrite(address, data, length))
TARNEL_FORWARD(std::uint32_t, BlockErase, BlockFsApi, 2, (std::uint32_t address), api.blockErase(address))
TARNEL_FORWARD(std::uint32_t, BlockGetInfo, BlockFsApi, 3, (void* record), api.blockGetInfo(record))
TARNEL_FORWARD(std::uint32_t, BlockAddr, BlockFsApi, 4, (std::uint32_t blockNumber), api.blockAddr(blockNumber))
TARNEL_FORWARD(std::uint32_t, BlockNum, BlockFsApi, 5, (std::uint32_t address), api.blockNum(address))
TARNEL_FORWARD(std::uint32_t, BlockInit, BlockFsApi, 6, (std::uint32_t address), api.blockInit(address))

// --- FilesystemApi ---
TARNEL_FORWARD(std::uint16_t, DbDelete, FilesystemApi, 1, (const char* text), api.dbDelete(text))
TARNEL_FORWARD(std::uint16_t, DbDeleteAllOrphans, FilesystemApi, 2, (), api.dbDeleteAllOrphans())
TARNEL_FORWARD(void, DbFileSysInfo, FilesystemApi, 3, (void* record), api.dbFileSysInfo(record))
TARNEL_FORWARD(std::uint16_t, DbFindNext, FilesystemApi, 4, (std::uint16_t value, void* pointer),
               api.dbFindNext(value, pointer))
TARNEL_FORWARD(std::uint16_t, DbGetHandle, FilesystemApi, 5, (const char* text), api.dbGetHandle(text))
TARNEL_FORWARD(void*, DbName, FilesystemApi, 6, (std::uint16_t value), api.dbName(value))
TARNEL_FORWARD(void*, DbPointTable, FilesystemApi, 7, (), api.dbPointTable())
TARNEL_FORWARD(std::uint32_t, DbPointTableEdition, FilesystemApi, 8, (), api.dbPointTableEdition())
TARNEL_FORWARD(void*, DbPointTableEditionPointer, FilesystemApi, 9, (), api.dbPointTableEditionPointer())
TARNEL_FORWARD(std::uint16_t, DbAddOrphan, FilesystemApi, 10, (std::uint16_t value1, std::uint16_t value2),
               api.dbAddOrphan(value1, value2))
TARNEL_FORWARD(std::uint16_t, DbAddRec, FilesystemApi, 11, (std::uint16_t value1, std::uint32_t value2,
                                                            std::uint32_t value3),
               api.dbAddRec(value1, value2, value3))
TARNEL_FORWARD(std::uint16_t, DbAndRec, FilesystemApi, 12, (std::uint16_t value1, void* pointer, std::uint32_t value2,
                                                            std::uint32_t value3),
               api.dbAndRec(value1, pointer, value2, value3))
TARNEL_FORWARD(std::uint16_t, DbDeleteRec, FilesystemApi, 13, (std::uint16_t value1, std::uint16_t value2),
               api.dbDeleteRec(value1, value2))
TARNEL_FORWARD(std::uint16_t, DbDeleteRecRange, FilesystemApi, 14, (std::uint16_t value1, std::uint16_t value2,
                                                                    std::uint16_t value3),
               api.dbDeleteRecRange(value1, value2, value3))
TARNEL_FORWARD(std::uint16_t, DbFirstRec, FilesystemApi, 15, (std::uint16_t value), api.dbFirstRec(value))
TARNEL_FORWARD(std::uint32_t, DbFreeRec, FilesystemApi, 16, (), api.dbFreeRec())
TARNEL_FORWARD(std::uint32_t, DbFreeSpace, FilesystemApi, 17, (), api.dbFreeSpace())
TARNEL_FORWARD(void, DbMaxHandles, FilesystemApi, 18, (std::uint32_t* word1, std::uint32_t* word2),
               api.dbMaxHandles(word1, word2))
TARNEL_FORWARD(std::uint32_t, DbMaxNewRecSize, FilesystemApi, 19, (std::uint32_t value), api.dbMaxNewRecSize(value))
TARNEL_FORWARD(std::uint16_t, DbNextRec, FilesystemApi, 20, (std::uint16_t value), api.dbNextRec(value))
TARNEL_FORWARD(std::uint32_t, DbRecSize, FilesystemApi, 21, (std::uint16_t value1, std::uint32_t value2),
               api.dbRecSize(value1, value2))
TARNEL_FORWARD(std::uint16_t, DbReplaceOrphan, FilesystemApi, 22, (std::uint16_t value1, std::uint16_t value2),
               api.dbReplaceOrphan(value1, value2))
TARNEL_FORWARD(std::uint16_t, DbReplaceRec, FilesystemApi, 23, (std::uint16_t value1, std::uint32_t value2,
                                                                void* pointer),
               api.dbReplaceRec(value1, value2, pointer))
TARNEL_FORWARD(void, DbSecure, FilesystemApi, 24, (), api.dbSecure())
TARNEL_FORWARD(std::uint32_t, DbSize, FilesystemApi, 25, (std::uint16_t value1, std::uint32_t value2),
               api.dbSize(value1, value2))
TARNEL_FORWARD(std::uint32_t, DbCleanOneSector, FilesystemApi, 26, (), api.dbCleanOneSector())
TARNEL_FORWARD(std::uint32_t, DbCompact, FilesystemApi, 27, (), api.dbCompact())
TARNEL_FORWARD(void, DbRecover, FilesystemApi, 28, (), api.dbRecover())

// --- Nvram ---
TARNEL_FORWARD(std::uint16_t, NvGetRecordCopy, Nvram, 1, (std::uint32_t recordType, std::uint16_t recordId,
                                                          void* buffer, std::uint32_t bufferLength),
               api.nvGetRecordCopy(recordType, recordId, buffer, bufferLength))
TARNEL_FORWARD(std::uint16_t, NvGetRecordPtr, Nvram, 2, (std::uint32_t recordType, std::uint16_t recordId,
                                                         void** pointer),
               api.nvGetRecordPtr(recordType, recordId, pointer))
TARNEL_FORWARD(std::uint32_t, NvUpdateRecord, Nvram, 3, (std::uint32_t recordType, std::uint16_t recordId, void* data,
                                                         std::uint16_t dataLength),
               api.nvUpdateRecord(recordType, recordId, data, dataLength))
TARNEL_FORWARD(std::uint32_t, NvDeleteRecord, Nvram, 4, (std::uint32_t recordType, std::uint16_t recordId),
               api.nvDeleteRecord(recordType, recordId))
TARNEL_FORWARD(std::uint32_t, NvDeleteNonKOVRecords, Nvram, 5, (), api.nvDeleteNonKOVRecords())

// --- BrandingApi ---
TARNEL_FORWARD(void*, KovGetBrandingPtr, BrandingApi, 1, (), api.getBrandingPtr())
TARNEL_FORWARD(std::uint32_t, KovGetBrandingMaxDataSize, BrandingApi, 2, (), api.getBrandingMaxDataSize())
TARNEL_FORWARD(std::uint32_t, WriteBrandingSector, BrandingApi, 3, (void* data, std::uint32_t size,
                                                                    std::uint32_t offset),
               api.writeBrandingSector(data, size, offset))
TARNEL_FORWARD(std::uint32_t, FinalizeBrandingWrite, BrandingApi, 4, (), api.finalizeBrandingWrite())
TARNEL_FORWARD(std::uint32_t, EraseBrandingSector, BrandingApi, 5, (), api.eraseBrandingSector())
TARNEL_FORWARD(std::uint32_t, IsCarrierBranded, BrandingApi, 6, (), api.isCarrierBranded())
TARNEL_FORWARD(std::uint32_t, GetVendorId, BrandingApi, 7, (std::uint16_t* word), api.getVendorId(word))

// --- Flash ---
TARNEL_FORWARD(std::uint32_t, FlashWrite, Flash, 1, (std::uint32_t address, void* data, std::int32_t length),
               api.flashWrite(address, data, length))
TARNEL_FORWARD(std::uint32_t, FlashErase, Flash, 2, (std::uint32_t address), api.flashErase(address))
TARNEL_FORWARD(std::uint32_t, IsFlashClear, Flash, 3, (std::uint32_t address, std::uint32_t length),
               api.isFlashClear(address, length))
TARNEL_OWN(std::uint32_t, FlashCheck, (std::uint32_t address, std::uint32_t length))
TARNEL_FORWARD(std::uint32_t, FlashSizeTotal, Flash, 4, (), api.flashSizeTotal())
TARNEL_FORWARD(std::uint32_t, FlashSizeSpecific, Flash, 5, (std::uint32_t address), api.flashSizeSpecific(address))
TARNEL_FORWARD(std::uint32_t, FlashSectorSize, Flash, 6, (std::uint32_t address), api.flashSectorSize(address))
TARNEL_FORWARD(std::uint32_t, FlashGetMinimumWriteSize, Flash, 7, (std::uint32_t address),
               api.flashGetMinimumWriteSize(address))
TARNEL_FORWARD(std::uint32_t, FlashGetOptimalWriteSize, Flash, 8, (std::uint32_t address),
               api.flashGetOptimalWriteSize(address))

// --- NandFlash ---
TARNEL_FORWARD(std::uint32_t, NandFlashPartitionInfo, NandFlash, 1, (std::uint32_t value1, std::uint32_t value2,
                                                                     void* record),
               api.nandFlashPartitionInfo(value1, value2, record))
TARNEL_FORWARD(std::uint32_t, NandFlashWrite, NandFlash, 2, (std::uint32_t value1, std::uint32_t value2,
                                                             std::uint32_t value3, std::uint32_t value4, void* data),
               api.nandFlashWrite(value1, value2, value3, value4, data))
TARNEL_FORWARD(std::uint32_t, NandFlashRead, NandFlash, 3, (std::uint32_t value1, std::uint32_t value2,
                                                            std::uint32_t value3, std::uint32_t value4, void* buffer),
               api.nandFlashRead(value1, value2, value3, value4, buffer))
TARNEL_FORWARD(std::uint32_t, NandFlashErase, NandFlash, 4, (std::uint32_t value1, std::uint32_t value2,
                                                             std::uint32_t value3),
               api.nandFlashErase(value1, value2, value3))
TARNEL_FORWARD(std::uint32_t, NandFlashFlush, NandFlash, 5, (std::uint32_t value1, std::uint32_t value2),
               api.nandFlashFlush(value1, value2))

// --- MemoryConfigurationTable ---
TARNEL_FORWARD(std::uint32_t, MCT_Verify, MemoryConfigurationTable, 1, (std::uint32_t value), api.verify(value))
TARNEL_FORWARD(void*, MCT_GetNextEntry, MemoryConfigurationTable, 2, (std::uint32_t entryType, void* previous),
               api.getNextEntry(entryType, previous))
TARNEL_FORWARD(std::uint32_t, MCT_CountEntry, MemoryConfigurationTable, 3, (std::uint32_t entryType),
               api.countEntry(entryType))
