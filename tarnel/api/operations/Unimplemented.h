// The operations of the interfaces of the facilities that the simulator
// accepts and does not carry out, in entry order (entry 0, getInterfaceInfo,
// comes from the module framework). See InterfaceTable.h for the macros.

TARNEL_INTERFACE(BluetoothApi,
    TARNEL_OPERATION(1, void, btCallbackComplete, (), ())
    TARNEL_OPERATION(2, std::uint16_t, btRadioOn, (), ())
    TARNEL_OPERATION(3, std::uint16_t, btRadioOff, (), ())
    TARNEL_OPERATION(4, std::uint32_t, btIsRadioOn, (), ())
    TARNEL_OPERATION(5, void, btSppInitPort, (std::uint32_t value), (value))
    TARNEL_OPERATION(6, std::uint16_t, btSppOpen, (std::uint32_t value1, std::uint32_t value2, std::uint8_t value3),
        (value1, value2, value3))
    TARNEL_OPERATION(7, std::uint16_t, btSppClose, (std::uint32_t value), (value))
    TARNEL_OPERATION(8, std::uint16_t, btSppRead, (std::uint32_t value, void* pointer1, void* pointer2),
        (value, pointer1, pointer2))
    TARNEL_OPERATION(9, std::uint16_t, btSppWrite, (std::uint32_t value, void* pointer1, void* pointer2),
        (value, pointer1, pointer2))
    TARNEL_OPERATION(10, std::uint16_t, btSppIoctl, (std::uint32_t value1, std::uint16_t value2, void* pointer),
        (value1, value2, pointer))
    TARNEL_OPERATION(11, void, btSppInitBuffer, (void* pointer, std::uint32_t value1, std::uint16_t value2),
        (pointer, value1, value2))
    TARNEL_OPERATION(12, std::uint16_t, btSppRegister, (void* pointer), (pointer))
    TARNEL_OPERATION(13, std::uint16_t, btSppDeregister, (), ())
    TARNEL_OPERATION(14, std::uint16_t, btAgRegister, (void* pointer), (pointer))
    TARNEL_OPERATION(15, std::uint16_t, btAgDeregister, (), ())
    TARNEL_OPERATION(16, std::uint16_t, btAgCreateServiceLink, (void* pointer1, void* pointer2), (pointer1, pointer2))
    TARNEL_OPERATION(17, std::uint16_t, btAgDisconnectServiceLink, (), ())
    TARNEL_OPERATION(18, std::uint16_t, btAgCreateAudioLink, (std::uint16_t value), (value))
    TARNEL_OPERATION(19, std::uint16_t, btAgDisconnectAudioLink, (), ())
    TARNEL_OPERATION(20, std::uint16_t, btAgSendOk, (), ())
    TARNEL_OPERATION(21, std::uint16_t, btAgSendError, (), ())
    TARNEL_OPERATION(22, std::uint16_t, btAgRing, (), ())
    TARNEL_OPERATION(23, std::uint16_t, btAgMicVolume, (std::uint8_t value), (value))
    TARNEL_OPERATION(24, std::uint16_t, btAgSpkVolume, (std::uint8_t value), (value))
    TARNEL_OPERATION(25, std::uint16_t, btHfgRegister, (void* pointer), (pointer))
    TARNEL_OPERATION(26, std::uint16_t, btHfgDeregister, (), ())
    TARNEL_OPERATION(27, std::uint16_t, btHfgCreateServiceLink, (void* pointer1, void* pointer2), (pointer1, pointer2))
    TARNEL_OPERATION(28, std::uint16_t, btHfgDisconnectServiceLink, (), ())
    TARNEL_OPERATION(29, std::uint16_t, btHfgCreateAudioLink, (std::uint16_t value), (value))
    TARNEL_OPERATION(30, std::uint16_t, btHfgDisconnectAudioLink, (), ())
    TARNEL_OPERATION(31, std::uint16_t, btHfgEnableRingTone, (std::uint32_t value), (value))
    TARNEL_OPERATION(32, std::uint16_t, btHfgSendHoldInfo, (const char* text, std::uint8_t length), (text, length))
    TARNEL_OPERATION(33, std::uint16_t, btHfgSendOk, (), ())
    TARNEL_OPERATION(34, std::uint16_t, btHfgSendError, (), ())
    TARNEL_OPERATION(35, std::uint16_t, btHfgRing, (), ())
    TARNEL_OPERATION(36, std::uint16_t, btHfgSendCallId, (void* pointer), (pointer))
    TARNEL_OPERATION(37, std::uint16_t, btHfgReportEvent, (std::uint8_t value1, std::uint32_t value2), (value1, value2))
    TARNEL_OPERATION(38, std::uint16_t, btHfgSendStatus, (void* pointer), (pointer))
    TARNEL_OPERATION(39, std::uint16_t, btHfgCallWaiting, (void* pointer), (pointer))
    TARNEL_OPERATION(40, std::uint16_t, btHfgDisableVoiceRec, (), ())
    TARNEL_OPERATION(41, std::uint16_t, btHfgVoiceTagResponse, (std::uint32_t value), (value))
    TARNEL_OPERATION(42, std::uint16_t, btHfgMicVolume, (std::uint8_t value), (value))
    TARNEL_OPERATION(43, std::uint16_t, btHfgSpkVolume, (std::uint8_t value), (value))
    TARNEL_OPERATION(44, std::uint16_t, btHfgSendRawData, (std::uint32_t value1, std::uint8_t value2), (value1, value2))
    TARNEL_OPERATION(45, std::uint16_t, btDsAddDevice, (std::uint32_t value1, std::uint32_t value2), (value1, value2))
    TARNEL_OPERATION(46, std::uint16_t, btDsDeleteDevice, (void* pointer), (pointer))
    TARNEL_OPERATION(47, std::uint16_t, btDsEnumDeviceList, (std::uint32_t value), (value))
    TARNEL_OPERATION(48, std::uint16_t, btDsEnumDevicesByQuality, (std::uint32_t value1, std::uint32_t value2),
        (value1, value2))
    TARNEL_OPERATION(49, std::uint32_t, btDsFindDevice, (std::uint32_t value), (value))
    TARNEL_OPERATION(50, std::uint32_t, btDsRegisterMonitorHandler, (void* pointer), (pointer))
    TARNEL_OPERATION(51, std::uint16_t, btDsSelectDevice, (std::uint32_t value), (value))
    TARNEL_OPERATION(52, std::uint16_t, btDsSelectDeviceResult, (std::uint32_t value1, std::uint32_t value2,
                                                                 std::uint8_t value3),
        (value1, value2, value3))
    TARNEL_OPERATION(53, std::uint32_t, btSecRegisterPairingHandler, (void* pointer), (pointer))
    TARNEL_OPERATION(54, std::uint32_t, btSecRegisterAuthorizeHandler, (void* pointer), (pointer))
    TARNEL_OPERATION(55, std::uint16_t, btSecAccessRequest, (std::uint32_t value), (value))
    TARNEL_OPERATION(56, std::uint16_t, btSecRegister, (std::uint32_t value), (value))
    TARNEL_OPERATION(57, std::uint16_t, btSecUnregister, (std::uint32_t value), (value))
    TARNEL_OPERATION(58, std::uint16_t, btSecAuthorize, (std::uint32_t value1, std::uint32_t value2,
                                                         std::uint32_t value3),
        (value1, value2, value3))
    TARNEL_OPERATION(59, std::uint16_t, btSecSetPin, (std::uint32_t value1, std::uint32_t value2, std::uint8_t value3,
                                                      std::uint8_t value4),
        (value1, value2, value3, value4))
    TARNEL_OPERATION(60, std::uint16_t, btSecAuthenticateLink, (void* pointer, std::uint32_t value), (pointer, value))
    TARNEL_OPERATION(61, std::uint16_t, btSecSetLinkEncryption, (void* pointer, std::uint32_t value1,
                                                                 std::uint8_t value2),
        (pointer, value1, value2))
    TARNEL_OPERATION(62, std::uint16_t, btSecEnableSecurityMode3, (void* pointer, std::uint32_t value),
        (pointer, value))
    TARNEL_OPERATION(63, std::uint16_t, btSecDisableSecurityMode3, (std::uint32_t value), (value))
    TARNEL_OPERATION(64, std::uint16_t, btSecAddDeviceRecord, (void* pointer), (pointer))
    TARNEL_OPERATION(65, std::uint16_t, btSecFindDeviceRecord, (void* pointer1, void* pointer2), (pointer1, pointer2))
    TARNEL_OPERATION(66, std::uint16_t, btMeRegisterGlobalHandler, (void* pointer), (pointer))
    TARNEL_OPERATION(67, void, btMeInitHandler, (void* pointer), (pointer))
    TARNEL_OPERATION(68, std::uint16_t, btMeUnregisterGlobalHandler, (std::uint32_t value), (value))
    TARNEL_OPERATION(69, std::uint16_t, btMeSetEventMask, (void* pointer, std::uint16_t value), (pointer, value))
    TARNEL_OPERATION(70, std::uint16_t, btMeGetEventMask, (std::uint32_t value), (value))
    TARNEL_OPERATION(71, std::uint16_t, btMeInquiry, (std::uint32_t value1, std::uint8_t value2, std::uint8_t value3),
        (value1, value2, value3))
    TARNEL_OPERATION(72, std::uint16_t, btMeCancelInquiry, (), ())
    TARNEL_OPERATION(73, std::uint16_t, btMeGetRemoteDeviceName, (std::uint32_t value), (value))
    TARNEL_OPERATION(74, std::uint16_t, btMeSetLocalDeviceName, (void* pointer, std::uint8_t value), (pointer, value))
    TARNEL_OPERATION(75, std::uint16_t, btMeReadLocalBdAddr, (void* pointer), (pointer))
    TARNEL_OPERATION(76, std::uint16_t, btMeSetClassOfDevice, (std::uint32_t value), (value))
    TARNEL_OPERATION(77, std::uint32_t, btMeFindRemoteDevice, (std::uint32_t value), (value))
    TARNEL_OPERATION(78, std::uint16_t, btMeCreateLink, (void* pointer1, std::uint32_t value, void* pointer2),
        (pointer1, value, pointer2))
    TARNEL_OPERATION(79, std::uint16_t, btMeDisconnectLink, (void* pointer, std::uint32_t value), (pointer, value))
    TARNEL_OPERATION(80, std::uint16_t, btMeForceDisconnectLinkWithReason, (std::uint32_t value1,
                                                                            std::uint32_t value2,
                                                                            std::uint32_t value3),
        (value1, value2, value3))
    TARNEL_OPERATION(81, std::uint32_t, btMeRegisterAcceptHandler, (std::uint32_t value), (value))
    TARNEL_OPERATION(82, std::uint16_t, btMeAcceptIncomingLink, (std::uint32_t value1, std::uint8_t value2),
        (value1, value2))
    TARNEL_OPERATION(83, std::uint16_t, btMeRejectIncomingLink, (std::uint32_t value1, std::uint8_t value2),
        (value1, value2))
    TARNEL_OPERATION(84, std::uint8_t, btMeSetConnectionRole, (std::uint8_t value), (value))
    TARNEL_OPERATION(85, std::uint16_t, btMeHold, (std::uint32_t value1, std::uint16_t value2, std::uint16_t value3),
        (value1, value2, value3))
    TARNEL_OPERATION(86, std::uint16_t, btMeStartSniff, (std::uint32_t value, void* pointer), (value, pointer))
    TARNEL_OPERATION(87, std::uint16_t, btMeStopSniff, (std::uint32_t value), (value))
    TARNEL_OPERATION(88, std::uint16_t, btMeStartPark, (std::uint32_t value1, std::uint16_t value2,
                                                        std::uint16_t value3),
        (value1, value2, value3))
    TARNEL_OPERATION(89, std::uint16_t, btMeStopPark, (std::uint32_t value), (value))
    TARNEL_OPERATION(90, std::uint16_t, btMeStartParkAll, (std::uint16_t value1, std::uint16_t value2,
                                                           std::uint32_t value3),
        (value1, value2, value3))
    TARNEL_OPERATION(91, std::uint16_t, btMeStopParkAll, (std::uint32_t value), (value))
    TARNEL_OPERATION(92, std::uint16_t, btMeSetAccessibleModeNC, (std::uint8_t value, void* pointer), (value, pointer))
    TARNEL_OPERATION(93, std::uint16_t, btMeGetAccessibleModeNC, (std::uint32_t value1, std::uint32_t value2),
        (value1, value2))
    TARNEL_OPERATION(94, std::uint16_t, btMeGetCurAccessibleMode, (std::uint32_t value1, std::uint32_t value2),
        (value1, value2))
    TARNEL_OPERATION(95, std::uint16_t, btMeSetDefaultLinkPolicy, (std::uint16_t value1, std::uint16_t value2),
        (value1, value2))
    TARNEL_OPERATION(96, void, btMeGetBdAddr, (std::uint32_t value1, std::uint32_t value2), (value1, value2))
    TARNEL_OPERATION(97, std::uint32_t, btMeGetRemDevCOD, (std::uint32_t value), (value))
    TARNEL_OPERATION(98, std::uint8_t, btMeGetRemDevEncryptState, (std::uint32_t value), (value))
    TARNEL_OPERATION(99, std::uint8_t, btMeGetStackInitState, (), ())
    TARNEL_OPERATION(100, std::uint16_t, btSdpAddRecord, (std::uint32_t value), (value))
    TARNEL_OPERATION(101, std::uint16_t, btSdpRemoveRecord, (std::uint32_t value), (value))
    TARNEL_OPERATION(102, std::uint16_t, btSdpLockRecord, (std::uint32_t value), (value))
    TARNEL_OPERATION(103, std::uint16_t, btSdpUnlockRecord, (std::uint32_t value1, std::uint32_t value2),
        (value1, value2))
    TARNEL_OPERATION(104, std::uint16_t, btSdpQuery, (std::uint32_t value1, std::uint8_t value2), (value1, value2))
    TARNEL_OPERATION(105, std::uint16_t, btSdpQueryComplete, (std::uint32_t value), (value))
    TARNEL_OPERATION(106, std::uint16_t, btSdpGetU16, (std::uint32_t value), (value))
    TARNEL_OPERATION(107, std::uint32_t, btSdpGetU32, (std::uint32_t value), (value))
    TARNEL_OPERATION(108, void, btSdpPutU16, (std::uint32_t value1, std::uint16_t value2), (value1, value2))
    TARNEL_OPERATION(109, void, btSdpPutU32, (std::uint32_t value1, std::uint32_t value2), (value1, value2))
    TARNEL_OPERATION(110, std::uint32_t, btSdpParseDataElement, (std::uint32_t value1, std::uint32_t value2),
        (value1, value2))
    TARNEL_OPERATION(111, std::uint32_t, btSdpUuidCmp, (std::uint32_t value1, std::uint16_t value2,
                                                        std::uint32_t value3, std::uint16_t value4),
        (value1, value2, value3, value4))
    TARNEL_OPERATION(112, std::uint8_t, btSdpGetElemType, (std::uint8_t value), (value))
    TARNEL_OPERATION(113, std::uint8_t, btSdpGetElemSize, (std::uint8_t value), (value))
    TARNEL_OPERATION(114, std::uint8_t, btSdpGetElemTypeP, (std::uint32_t value), (value))
    TARNEL_OPERATION(115, std::uint8_t, btSdpGetElemSizeP, (std::uint32_t value), (value))
    TARNEL_OPERATION(116, std::uint32_t, btSdpVerifyDataElement, (std::uint32_t value1, std::uint16_t value2,
                                                                  std::uint8_t value3),
        (value1, value2, value3))
    TARNEL_OPERATION(117, std::uint16_t, btSdpParseAttributes, (std::uint32_t value), (value))
    TARNEL_OPERATION(118, std::uint32_t, btBdAddrAtoN, (std::uint32_t value1, std::uint32_t value2), (value1, value2))
    TARNEL_OPERATION(119, std::uint32_t, btBdAddrNtoA, (std::uint32_t value1, std::uint32_t value2), (value1, value2))
    TARNEL_OPERATION(120, std::uint32_t, btAreBdAddrsEqual, (std::uint32_t value1, std::uint32_t value2),
        (value1, value2))
    TARNEL_OPERATION(121, std::uint32_t, btIsValidBdAddr, (std::uint32_t value), (value))
)
TARNEL_INTERFACE(BrenlowSerial,
    TARNEL_OPERATION(1, std::uint32_t, brenlowReadBuffer, (std::uint32_t value1, std::uint32_t value2),
        (value1, value2))
    TARNEL_OPERATION(2, std::uint32_t, brenlowSendBuffer, (std::uint32_t value1, std::uint32_t value2),
        (value1, value2))
    TARNEL_OPERATION(3, std::uint32_t, brenlowSerialSetTunnelMode, (std::uint32_t value1, std::uint32_t value2,
                                                                    std::uint32_t value3),
        (value1, value2, value3))
    TARNEL_OPERATION(4, std::uint32_t, brenlowSetBaudRate, (std::uint32_t value), (value))
    TARNEL_OPERATION(5, std::uint32_t, brenlowTxCount, (), ())
    TARNEL_OPERATION(6, std::uint32_t, brenlowRxFreeCount, (), ())
    TARNEL_OPERATION(7, std::uint32_t, brenlowSetSerialLine, (std::uint32_t value1, std::uint32_t value2),
        (value1, value2))
    TARNEL_OPERATION(8, std::uint32_t, brenlowGetSerialLine, (std::uint32_t value), (value))
    TARNEL_OPERATION(9, void, brenlowTristateRxTx, (std::uint32_t value), (value))
    TARNEL_OPERATION(10, void, brenlowTristateSerialLines, (std::uint32_t value), (value))
    TARNEL_OPERATION(11, void, brenlowPortCatastrophicFailure, (), ())
    TARNEL_OPERATION(12, void, resetBrenlowSerial, (), ())
    TARNEL_OPERATION(13, std::uint32_t, brenlowSerialSetPortOwner, (std::uint8_t value), (value))
    TARNEL_OPERATION(14, void, brenlowPortShutdown, (), ())
)
TARNEL_INTERFACE(SmartCardApi,
    TARNEL_OPERATION(1, std::uint32_t, smartCardOpen, (), ())
    TARNEL_OPERATION(2, std::uint32_t, smartCardClose, (), ())
    TARNEL_OPERATION(3, std::uint32_t, smartCardPresent, (), ())
    TARNEL_OPERATION(4, void, smartCardSetReset, (std::uint32_t value), (value))
    TARNEL_OPERATION(5, std::uint32_t, smartCardSendByte, (std::uint8_t value), (value))
    TARNEL_OPERATION(6, std::uint32_t, smartCardSend, (std::uint32_t value1, std::uint32_t value2), (value1, value2))
    TARNEL_OPERATION(7, std::uint32_t, smartCardRecvByte, (), ())
    TARNEL_OPERATION(8, std::uint32_t, smartCardRecv, (std::uint32_t value1, std::uint32_t value2), (value1, value2))
)

// A meta-object only: no operation, no export and no implementation.
TARNEL_INTERFACE(HashApi)
