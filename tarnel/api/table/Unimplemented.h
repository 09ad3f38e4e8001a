// Exports of the facilities that the simulator accepts but does not carry out. See ExportTable.h.

// --- BluetoothApi ---
TARNEL_FORWARD(void, BtCallbackComplete, BluetoothApi, 1, (), api.btCallbackComplete())
TARNEL_FORWARD(std::uint16_t, BtRadioOn, BluetoothApi, 2, (), api.btRadioOn())
TARNEL_FORWARD(std::uint16_t, BtRadioOff, BluetoothApi, 3, (), api.btRadioOff())
TARNEL_FORWARD(std::uint32_t, BtIsRadioOn, BluetoothApi, 4, (), api.btIsRadioOn())
TARNEL_FORWARD(void, BtSppInitPort, BluetoothApi, 5, (std::uint32_t value), api.btSppInitPort(value))
TARNEL_FORWARD(std::uint16_t, BtSppOpen, BluetoothApi, 6, (std::uint32_t value1, std::uint32_t value2,
                                                           std::uint8_t value3),
               api.btSppOpen(value1, value2, value3))
TARNEL_FORWARD(std::uint16_t, BtSppClose, BluetoothApi, 7, (std::uint32_t value), api.btSppClose(value))
TARNEL_FORWARD(std::uint16_t, BtSppRead, BluetoothApi, 8, (std::uint32_t value, void* pointer1, void* pointer2),
               api.btSppRead(value, pointer1, pointer2))
TARNEL_FORWARD(std::uint16_t, BtSppWrite, BluetoothApi, 9, (std::uint32_t value, void* pointer1, void* pointer2),
               api.btSppWrite(value, pointer1, pointer2))
TARNEL_FORWARD(std::uint16_t, BtSppIoctl, BluetoothApi, 10, (std::uint32_t value1, std::uint16_t value2,
                                                             void* pointer),
               api.btSppIoctl(value1, value2, pointer))
TARNEL_FORWARD(void, BtSppInitBuffer, BluetoothApi, 11, (void* pointer, std::uint32_t value1, std::uint16_t value2),
               api.btSppInitBuffer(pointer, value1, value2))
TARNEL_FORWARD(std::uint16_t, BtSppRegister, BluetoothApi, 12, (void* pointer), api.btSppRegister(pointer))
TARNEL_FORWARD(std::uint16_t, BtSppDeregister, BluetoothApi, 13, (), api.btSppDeregister())
TARNEL_FORWARD(std::uint16_t, BtAgRegister, BluetoothApi, 14, (void* pointer), api.btAgRegister(pointer))
TARNEL_FORWARD(std::uint16_t, BtAgDeregister, BluetoothApi, 15, (), api.btAgDeregister())
TARNEL_FORWARD(std::uint16_t, BtAgCreateServiceLink, BluetoothApi, 16, (void* pointer1, void* pointer2),
               api.btAgCreateServiceLink(pointer1, pointer2))
TARNEL_FORWARD(std::uint16_t, BtAgDisconnectServiceLink, BluetoothApi, 17, (), api.btAgDisconnectServiceLink())
TARNEL_FORWARD(std::uint16_t, BtAgCreateAudioLink, BluetoothApi, 18, (std::uint16_t value),
               api.btAgCreateAudioLink(value))
TARNEL_FORWARD(std::uint16_t, BtAgDisconnectAudioLink, BluetoothApi, 19, (), api.btAgDisconnectAudioLink())
TARNEL_FORWARD(std::uint16_t, BtAgSendOk, BluetoothApi, 20, (), api.btAgSendOk())
TARNEL_FORWARD(std::uint16_t, BtAgSendError, BluetoothApi, 21, (), api.btAgSendError())
TARNEL_FORWARD(std::uint16_t, BtAgRing, BluetoothApi, 22, (), api.btAgRing())
TARNEL_FORWARD(std::uint16_t, BtAgMicVolume, BluetoothApi, 23, (std::uint8_t value), api.btAgMicVolume(value))
TARNEL_FORWARD(std::uint16_t, BtAgSpkVolume, BluetoothApi, 24, (std::uint8_t value), api.btAgSpkVolume(value))
TARNEL_FORWARD(std::uint16_t, BtHfgRegister, BluetoothApi, 25, (void* pointer), api.btHfgRegister(pointer))
TARNEL_FORWARD(std::uint16_t, BtHfgDeregister, BluetoothApi, 26, (), api.btHfgDeregister())
TARNEL_FORWARD(std::uint16_t, BtHfgCreateServiceLink, BluetoothApi, 27, (void* pointer1, void* pointer2),
               api.btHfgCreateServiceLink(pointer1, pointer2))
TARNEL_FORWARD(std::uint16_t, BtHfgDisconnectServiceLink, BluetoothApi, 28, (), api.btHfgDisconnectServiceLink())
TARNEL_FORWARD(std::uint16_t, BtHfgCreateAudioLink, BluetoothApi, 29, (std::uint16_t value),
               api.btHfgCreateAudioLink(value))
TARNEL_FORWARD(std::uint16_t, BtHfgDisconnectAudioLink, BluetoothApi, 30, (), api.btHfgDisconnectAudioLink())
TARNEL_FORWARD(std::uint16_t, BtHfgEnableRingTone, BluetoothApi, 31, (std::uint32_t value),
               api.btHfgEnableRingTone(value))
TARNEL_FORWARD(std::uint16_t, BtHfgSendHoldInfo, BluetoothApi, 32, (const char* text, std::uint8_t length),
               api.btHfgSendHoldInfo(text, length))
TARNEL_FORWARD(std::uint16_t, BtHfgSendOk, BluetoothApi, 33, (), api.btHfgSendOk())
TARNEL_FORWARD(std::uint16_t, BtHfgSendError, BluetoothApi, 34, (), api.btHfgSendError())
TARNEL_FORWARD(std::uint16_t, BtHfgRing, BluetoothApi, 35, (), api.btHfgRing())
TARNEL_FORWARD(std::uint16_t, BtHfgSendCallId, BluetoothApi, 36, (void* pointer), api.btHfgSendCallId(pointer))
TARNEL_FORWARD(std::uint16_t, BtHfgReportEvent, BluetoothApi, 37, (std::uint8_t value1, std::uint32_t value2),
               api.btHfgReportEvent(value1, value2))
TARNEL_FORWARD(std::uint16_t, BtHfgSendStatus, BluetoothApi, 38, (void* pointer), api.btHfgSendStatus(pointer))
TARNEL_FORWARD(std::uint16_t, BtHfgCallWaiting, BluetoothApi, 39, (void* pointer), api.btHfgCallWaiting(pointer))
TARNEL_FORWARD(std::uint16_t, BtHfgDisableVoiceRec, BluetoothApi, 40, (), api.btHfgDisableVoiceRec())
TARNEL_FORWARD(std::uint16_t, BtHfgVoiceTagResponse, BluetoothApi, 41, (std::uint32_t value),
               api.btHfgVoiceTagResponse(value))
TARNEL_FORWARD(std::uint16_t, BtHfgMicVolume, BluetoothApi, 42, (std::uint8_t value), api.btHfgMicVolume(value))
TARNEL_FORWARD(std::uint16_t, BtHfgSpkVolume, BluetoothApi, 43, (std::uint8_t value), api.btHfgSpkVolume(value))
TARNEL_FORWARD(std::uint16_t, BtHfgSendRawData, BluetoothApi, 44, (std::uint32_t value1, std::uint8_t value2),
               api.btHfgSendRawData(value1, value2))
TARNEL_FORWARD(std::uint16_t, BtDsAddDevice, BluetoothApi, 45, (std::uint32_t value1, std::uint32_t value2),
               api.btDsAddDevice(value1, value2))
TARNEL_FORWARD(std::uint16_t, BtDsDeleteDevice, BluetoothApi, 46, (void* pointer), api.btDsDeleteDevice(pointer))
TARNEL_FORWARD(std::uint16_t, BtDsEnumDeviceList, BluetoothApi, 47, (std::uint32_t value),
               api.btDsEnumDeviceList(value))
TARNEL_FORWARD(std::uint16_t, BtDsEnumDevicesByQuality, BluetoothApi, 48, (std::uint32_t value1, std::uint32_t value2),
               api.btDsEnumDevicesByQuality(value1, value2))
TARNEL_FORWARD(std::uint32_t, BtDsFindDevice, BluetoothApi, 49, (std::uint32_t value), api.btDsFindDevice(value))
TARNEL_FORWARD(std::uint32_t, BtDsRegisterMonitorHandler, BluetoothApi, 50, (void* pointer),
               api.btDsRegisterMonitorHandler(pointer))
TARNEL_FORWARD(std::uint16_t, BtDsSelectDevice, BluetoothApi, 51, (std::uint32_t value), api.btDsSelectDevice(value))
TARNEL_FORWARD(std::uint16_t, BtDsSelectDeviceResult, BluetoothApi, 52, (std::uint32_t value1, std::uint32_t value2,
                                                                         std::uint8_t value3),
               api.btDsSelectDeviceResult(value1, value2, value3))
TARNEL_FORWARD(std::uint32_t, BtSecRegisterPairingHandler, BluetoothApi, 53, (void* pointer),
               api.btSecRegisterPairingHandler(pointer))
TARNEL_FORWARD(std::uint32_t, BtSecRegisterAuthorizeHandler, BluetoothApi, 54, (void* pointer),
               api.btSecRegisterAuthorizeHandler(pointer))
TARNEL_FORWARD(std::uint16_t, BtSecAccessRequest, BluetoothApi, 55, (std::uint32_t value),
               api.btSecAccessRequest(value))
TARNEL_FORWARD(std::uint16_t, BtSecRegister, BluetoothApi, 56, (std::uint32_t value), api.btSecRegister(value))
TARNEL_FORWARD(std::uint16_t, BtSecUnregister, BluetoothApi, 57, (std::uint32_t value), api.btSecUnregister(value))
TARNEL_FORWARD(std::uint16_t, BtSecAuthorize, BluetoothApi, 58, (std::uint32_t value1, std::uint32_t value2,
                                                                 std::uint32_t value3),
               api.btSecAuthorize(value1, value2, value3))
TARNEL_FORWARD(std::uint16_t, BtSecSetPin, BluetoothApi, 59, (std::uint32_t value1, std::uint32_t value2,
                                                              std::uint8_t value3, std::uint8_t value4),
               api.btSecSetPin(value1, value2, value3, value4))
TARNEL_FORWARD(std::uint16_t, BtSecAuthenticateLink, BluetoothApi, 60, (void* pointer, std::uint32_t value),
               api.btSecAuthenticateLink(pointer, value))
TARNEL_FORWARD(std::uint16_t, BtSecSetLinkEncryption, BluetoothApi, 61, (void* pointer, std::uint32_t value1,
                                                                         std::uint8_t value2),
               api.btSecSetLinkEncryption(pointer, value1, value2))
TARNEL_FORWARD(std::uint16_t, BtSecEnableSecurityMode3, BluetoothApi, 62, (void* pointer, std::uint32_t value),
               api.btSecEnableSecurityMode3(pointer, value))
TARNEL_FORWARD(std::uint16_t, BtSecDisableSecurityMode3, BluetoothApi, 63, (std::uint32_t value),
               api.btSecDisableSecurityMode3(value))
TARNEL_FORWARD(std::uint16_t, BtSecAddDeviceRecord, BluetoothApi, 64, (void* pointer),
               api.btSecAddDeviceRecord(pointer))
TARNEL_FORWARD(std::uint16_t, BtSecFindDeviceRecord, BluetoothApi, 65, (void* pointer1, void* pointer2),
               api.btSecFindDeviceRecord(pointer1, pointer2))
TARNEL_FORWARD(std::uint16_t, BtMeRegisterGlobalHandler, BluetoothApi, 66, (void* pointer),
               api.btMeRegisterGlobalHandler(pointer))
TARNEL_FORWARD(void, BtMeInitHandler, BluetoothApi, 67, (void* pointer), api.btMeInitHandler(pointer))
TARNEL_FORWARD(std::uint16_t, BtMeUnregisterGlobalHandler, BluetoothApi, 68, (std::uint32_t value),
               api.btMeUnregisterGlobalHandler(value))
TARNEL_FORWARD(std::uint16_t, BtMeSetEventMask, BluetoothApi, 69, (void* pointer, std::uint16_t value),
               api.btMeSetEventMask(pointer, value))
TARNEL_FORWARD(std::uint16_t, BtMeGetEventMask, BluetoothApi, 70, (std::uint32_t value), api.btMeGetEventMask(value))
TARNEL_FORWARD(std::uint16_t, BtMeInquiry, BluetoothApi, 71, (std::uint32_t value1, std::uint8_t value2,
                                                              std::uint8_t value3),
               api.btMeInquiry(value1, value2, value3))
TARNEL_FORWARD(std::uint16_t, BtMeCancelInquiry, BluetoothApi, 72, (), api.btMeCancelInquiry())
TARNEL_FORWARD(std::uint16_t, BtMeGetRemoteDeviceName, BluetoothApi, 73, (std::uint32_t value),
               api.btMeGetRemoteDeviceName(value))
TARNEL_FORWARD(std::uint16_t, BtMeSetLocalDeviceName, BluetoothApi, 74, (void* pointer, std::uint8_t value),
               api.btMeSetLocalDeviceName(pointer, value))
TARNEL_FORWARD(std::uint16_t, BtMeReadLocalBdAddr, BluetoothApi, 75, (void* pointer), api.btMeReadLocalBdAddr(pointer))
TARNEL_FORWARD(std::uint16_t, BtMeSetClassOfDevice, BluetoothApi, 76, (std::uint32_t value),
               api.btMeSetClassOfDevice(value))
TARNEL_FORWARD(std::uint32_t, BtMeFindRemoteDevice, BluetoothApi, 77, (std::uint32_t value),
               api.btMeFindRemoteDevice(value))
TARNEL_FORWARD(std::uint16_t, BtMeCreateLink, BluetoothApi, 78, (void* pointer1, std::uint32_t value, void* pointer2),
               api.btMeCreateLink(pointer1, value, pointer2))
TARNEL_FORWARD(std::uint16_t, BtMeDisconnectLink, BluetoothApi, 79, (void* pointer, std::uint32_t value),
               api.btMeDisconnectLink(pointer, value))
TARNEL_FORWARD(std::uint16_t, BtMeForceDisconnectLinkWithReason, BluetoothApi, 80, (std::uint32_t value1,
                                                                                    std::uint32_t value2,
                                                                                    std::uint32_t value3),
               api.btMeForceDisconnectLinkWithReason(value1, value2, value3))
TARNEL_FORWARD(std::uint32_t, BtMeRegisterAcceptHandler, BluetoothApi, 81, (std::uint32_t value),
               api.btMeRegisterAcceptHandler(value))
TARNEL_FORWARD(std::uint16_t, BtMeAcceptIncomingLink, BluetoothApi, 82, (std::uint32_t value1, std::uint8_t value2),
               api.btMeAcceptIncomingLink(value1, value2))
TARNEL_FORWARD(std::uint16_t, BtMeRejectIncomingLink, BluetoothApi, 83, (std::uint32_t value1, std::uint8_t value2),
               api.btMeRejectIncomingLink(value1, value2))
TARNEL_FORWARD(std::uint8_t, BtMeSetConnectionRole, BluetoothApi, 84, (std::uint8_t value),
               api.btMeSetConnectionRole(value))
TARNEL_FORWARD(std::uint16_t, BtMeHold, BluetoothApi, 85, (std::uint32_t value1, std::uint16_t value2,
                                                           std::uint16_t value3),
               api.btMeHold(value1, value2, value3))
TARNEL_FORWARD(std::uint16_t, BtMeStartSniff, BluetoothApi, 86, (std::uint32_t value, void* pointer),
               api.btMeStartSniff(value, pointer))
TARNEL_FORWARD(std::uint16_t, BtMeStopSniff, BluetoothApi, 87, (std::uint32_t value), api.btMeStopSniff(value))
TARNEL_FORWARD(std::uint16_t, BtMeStartPark, BluetoothApi, 88, (std::uint32_t value1, std::uint16_t value2,
                                                                std::uint16_t value3),
               api.btMeStartPark(value1, value2, value3))
TARNEL_FORWARD(std::uint16_t, BtMeStopPark, BluetoothApi, 89, (std::uint32_t value), api.btMeStopPark(value))
TARNEL_FORWARD(std::uint16_t, BtMeStartParkAll, BluetoothApi, 90, (std::uint16_t value1, std::uint16_t value2,
                                                                   std::uint32_t value3),
               api.btMeStartParkAll(value1, value2, value3))
TARNEL_FORWARD(std::uint16_t, BtMeStopParkAll, BluetoothApi, 91, (std::uint32_t value), api.btMeStopParkAll(value))
TARNEL_FORWARD(std::uint16_t, BtMeSetAccessibleModeNC, BluetoothApi, 92, (std::uint8_t value, void* pointer),
               api.btMeSetAccessibleModeNC(value, pointer))
TARNEL_FORWARD(std::uint16_t, BtMeGetAccessibleModeNC, BluetoothApi, 93, (std::uint32_t value1, std::uint32_t value2),
               api.btMeGetAccessibleModeNC(value1, value2))
TARNEL_FORWARD(std::uint16_t, BtMeGetCurAccessibleMode, BluetoothApi, 94, (std::uint32_t value1, std::uint32_t value2),
               api.btMeGetCurAccessibleMode(value1, value2))
TARNEL_FORWARD(std::uint16_t, BtMeSetDefaultLinkPolicy, BluetoothApi, 95, (std::uint16_t value1, std::uint16_t value2),
               api.btMeSetDefaultLinkPolicy(value1, value2))
TARNEL_FORWARD(void, BtMeGetBdAddr, BluetoothApi, 96, (std::uint32_t value1, std::uint32_t value2),
               api.btMeGetBdAddr(value1, value2))
TARNEL_FORWARD(std::uint32_t, BtMeGetRemDevCOD, BluetoothApi, 97, (std::uint32_t value), api.btMeGetRemDevCOD(value))
TARNEL_FORWARD(std::uint8_t, BtMeGetRemDevEncryptState, BluetoothApi, 98, (std::uint32_t value),
               api.btMeGetRemDevEncryptState(value))
TARNEL_FORWARD(std::uint8_t, BtMeGetStackInitState, BluetoothApi, 99, (), api.btMeGetStackInitState())
TARNEL_FORWARD(std::uint16_t, BtSdpAddRecord, BluetoothApi, 100, (std::uint32_t value), api.btSdpAddRecord(value))
TARNEL_FORWARD(std::uint16_t, BtSdpRemoveRecord, BluetoothApi, 101, (std::uint32_t value), api.btSdpRemoveRecord(value))
TARNEL_FORWARD(std::uint16_t, BtSdpLockRecord, BluetoothApi, 102, (std::uint32_t value), api.btSdpLockRecord(value))
TARNEL_FORWARD(std::uint16_t, BtSdpUnlockRecord, BluetoothApi, 103, (std::uint32_t value1, std::uint32_t value2),
               api.btSdpUnlockRecord(value1, value2))
TARNEL_FORWARD(std::uint16_t, BtSdpQuery, BluetoothApi, 104, (std::uint32_t value1, std::uint8_t value2),
               api.btSdpQuery(value1, value2))
TARNEL_FORWARD(std::uint16_t, BtSdpQueryComplete, BluetoothApi, 105, (std::uint32_t value),
               api.btSdpQueryComplete(value))
TARNEL_FORWARD(std::uint16_t, BtSdpGetU16, BluetoothApi, 106, (std::uint32_t value), api.btSdpGetU16(value))
TARNEL_FORWARD(std::uint32_t, BtSdpGetU32, BluetoothApi, 107, (std::uint32_t value), api.btSdpGetU32(value))
TARNEL_FORWARD(void, BtSdpPutU16, BluetoothApi, 108, (std::uint32_t value1, std::uint16_t value2),
               api.btSdpPutU16(value1, value2))
TARNEL_FORWARD(void, BtSdpPutU32, BluetoothApi, 109, (std::uint32_t value1, std::uint32_t value2),
               api.btSdpPutU32(value1, value2))
TARNEL_FORWARD(std::uint32_t, BtSdpParseDataElement, BluetoothApi, 110, (std::uint32_t value1, std::uint32_t value2),
               api.btSdpParseDataElement(value1, value2))
TARNEL_FORWARD(std::uint32_t, BtSdpUuidCmp, BluetoothApi, 111, (std::uint32_t value1, std::uint16_t value2,
                                                                std::uint32_t value3, std::uint16_t value4),
               api.btSdpUuidCmp(value1, value2, value3, value4))
TARNEL_FORWARD(std::uint8_t, BtSdpGetElemType, BluetoothApi, 112, (std::uint8_t value), api.btSdpGetElemType(value))
TARNEL_FORWARD(std::uint8_t, BtSdpGetElemSize, BluetoothApi, 113, (std::uint8_t value), api.btSdpGetElemSize(value))
TARNEL_FORWARD(std::uint8_t, BtSdpGetElemTypeP, BluetoothApi, 114, (std::uint32_t value), api.btSdpGetElemTypeP(value))
TARNEL_FORWARD(std::uint8_t, BtSdpGetElemSizeP, BluetoothApi, 115, (std::uint32_t value), api.btSdpGetElemSizeP(value))
TARNEL_FORWARD(std::uint32_t, BtSdpVerifyDataElement, BluetoothApi, 116, (std::uint32_t value1, std::uint16_t value2,
                                                                          std::uint8_t value3),
               api.btSdpVerifyDataElement(value1, value2, value3))
TARNEL_FORWARD(std::uint16_t, BtSdpParseAttributes, BluetoothApi, 117, (std::uint32_t value),
               api.btSdpParseAttributes(value))
TARNEL_FORWARD(std::uint32_t, BtBdAddrAtoN, BluetoothApi, 118, (std::uint32_t value1, std::uint32_t value2),
               api.btBdAddrAtoN(value1, value2))
TARNEL_FORWARD(std::uint32_t, BtBdAddrNtoA, BluetoothApi, 119, (std::uint32_t value1, std::uint32_t value2),
               api.btBdAddrNtoA(value1, value2))
TARNEL_FORWARD(std::uint32_t, BtAreBdAddrsEqual, BluetoothApi, 120, (std::uint32_t value1, std::uint32_t value2),
               api.btAreBdAddrsEqual(value1, value2))
TARNEL_FORWARD(std::uint32_t, BtIsValidBdAddr, BluetoothApi, 121, (std::uint32_t value), api.btIsValidBdAddr(value))

// --- BrenlowSerial ---
TARNEL_FORWARD(std::uint32_t, BrenlowReadBuffer, BrenlowSerial, 1, (std::uint32_t value1, std::uint32_t value2),
               api.brenlowReadBuffer(value1, value2))
TARNEL_FORWARD(std::uint32_t, BrenlowSendBuffer, BrenlowSerial, 2, (std::uint32_t value1, std::uint32_t value2),
               api.brenlowSendBuffer(value1, value2))
TARNEL_FORWARD(std::uint32_t, BrenlowSerialSetTunnelMode, BrenlowSerial, 3, (std::uint32_t value1,
                                                                             std::uint32_t value2,
                                                                             std::uint32_t value3),
               api.brenlowSerialSetTunnelMode(value1, value2, value3))
TARNEL_FORWARD(std::uint32_t, BrenlowSetBaudRate, BrenlowSerial, 4, (std::uint32_t value),
               api.brenlowSetBaudRate(value))
TARNEL_FORWARD(std::uint32_t, BrenlowTxCount, BrenlowSerial, 5, (), api.brenlowTxCount())
TARNEL_FORWARD(std::uint32_t, BrenlowRxFreeCount, BrenlowSerial, 6, (), api.brenlowRxFreeCount())
TARNEL_FORWARD(std::uint32_t, BrenlowSetSerialLine, BrenlowSerial, 7, (std::uint32_t value1, std::uint32_t value2),
               api.brenlowSetSerialLine(value1, value2))
TARNEL_FORWARD(std::uint32_t, BrenlowGetSerialLine, BrenlowSerial, 8, (std::uint32_t value),
               api.brenlowGetSerialLine(value))
TARNEL_FORWARD(void, BrenlowTristateRxTx, BrenlowSerial, 9, (std::uint32_t value), api.brenlowTristateRxTx(value))
TARNEL_FORWARD(void, BrenlowTristateSerialLines, BrenlowSerial, 10, (std::uint32_t value),
               api.brenlowTristateSerialLines(value))
TARNEL_FORWARD(void, BrenlowPortCatastrophicFailure, BrenlowSerial, 11, (), api.brenlowPortCatastrophicFailure())
TARNEL_FORWARD(void, ResetBrenlowSerial, BrenlowSerial, 12, (), api.resetBrenlowSerial())
TARNEL_FORWARD(std::uint32_t, BrenlowSerialSetPortOwner, BrenlowSerial, 13, (std::uint8_t value),
               api.brenlowSerialSetPortOwner(value))
TARNEL_FORWARD(void, BrenlowPortShutdown, BrenlowSerial, 14, (), api.brenlowPortShutdown())

// --- SmartCardApi ---
TARNEL_FORWARD(std::uint32_t, SmartCardOpen, SmartCardApi, 1, (), api.smartCardOpen())
TARNEL_FORWARD(std::uint32_t, SmartCardClose, SmartCardApi, 2, (), api.smartCardClose())
TARNEL_FORWARD(std::uint32_t, SmartCardPresent, SmartCardApi, 3, (), api.smartCardPresent())
TARNEL_FORWARD(void, SmartCardSetReset, SmartCardApi, 4, (std::uint32_t value), api.smartCardSetReset(value))
TARNEL_FORWARD(std::uint32_t, SmartCardSendByte, SmartCardApi, 5, (std::uint8_t value), api.smartCardSendByte(value))
TARNEL_FORWARD(std::uint32_t, SmartCardSend, SmartCardApi, 6, (std::uint32_t value1, std::uint32_t value2),
               api.smartCardSend(value1, value2))
TARNEL_FORWARD(std::uint32_t, SmartCardRecvByte, SmartCardApi, 7, (), api.smartCardRecvByte())
TARNEL_FORWARD(std::uint32_t, SmartCardRecv, SmartCardApi, 8, (std::uint32_t value1, std::uint32_t value2),
               api.smartCardRecv(value1, value2))
