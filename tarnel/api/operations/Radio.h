// The operations of the interfaces of radio and voice, in entry order
// (entry 0, getInterfaceInfo, comes from the module framework). See
// InterfaceTable.h for the macros.

TARNEL_INTERFACE(RadioApi,
    TARNEL_OPERATION(1, std::uint32_t, radioGetCapabilities, (), ())
    TARNEL_OPERATION(2, void, radioGetDetailedInfo, (void* pointer), (pointer))
    TARNEL_OPERATION(3, void, radioRegister, (), ())
    TARNEL_OPERATION(4, void, radioDeregister, (), ())
    TARNEL_OPERATION(5, std::uint32_t, radioGetSignalLevel, (), ())
    TARNEL_OPERATION(6, std::uint32_t, radioOnOff, (std::uint32_t mode), (mode))
    TARNEL_OPERATION(7, std::uint32_t, radioSetup, (std::uint32_t value1, std::uint32_t value2), (value1, value2))
    TARNEL_OPERATION(8, std::uint32_t, radioGetZephraExperienceMode, (), ())
    TARNEL_OPERATION(9, void, radioSetZephraExperienceMode, (std::uint32_t value), (value))
    TARNEL_OWN_OPERATION(10, std::uint32_t, radioAllowIpModem, (std::uint32_t value), (value), 0)
    TARNEL_OWN_OPERATION(11, bool, isRegistered, (), (), true)
)
TARNEL_INTERFACE(GprsRadioApi,
    TARNEL_OPERATION(1, std::uint32_t, radioGetGprsState, (), ())
    TARNEL_OPERATION(2, std::uint32_t, radioGetCurrentHomeZoneTag, (void* pointer, std::uint32_t value),
        (pointer, value))
)
TARNEL_INTERFACE(CdmaRadioApi,
    TARNEL_OPERATION(1, void, radioGetIMSI, (void* pointer), (pointer))
    TARNEL_OPERATION(2, std::uint32_t, radioSetFastDormancy, (std::uint32_t value1, std::uint32_t value2),
        (value1, value2))
)
TARNEL_INTERFACE(IdenRadioApi,
    TARNEL_OPERATION(1, std::uint16_t, radioGetSqeLevel, (), ())
)
TARNEL_INTERFACE(NetworkApi,
    TARNEL_OPERATION(1, void, radioScanForNetworks, (), ())
    TARNEL_OPERATION(2, void, radioAbortScanForNetworks, (), ())
    TARNEL_OPERATION(3, void, getAvailableNetworks, (void* record), (record))
    TARNEL_OPERATION(4, void, radioChangeNetworks, (std::uint16_t value1, std::uint16_t value2), (value1, value2))
    TARNEL_OPERATION(5, void, radioSetNetworkSelectionMode, (std::uint32_t value), (value))
    TARNEL_OPERATION(6, std::uint32_t, radioGetNetworkSelectionMode, (), ())
    TARNEL_OPERATION(7, std::uint32_t, radioGetAvailableNetworkSelectionModes, (), ())
    TARNEL_OPERATION(8, void, radioRoamNow, (), ())
    TARNEL_OPERATION(9, std::uint32_t, radioGetBandMode, (), ())
    TARNEL_OWN_OPERATION(10, std::uint32_t, getServiceFlags, (), (), 0)
)
TARNEL_INTERFACE(CdmaNetworkApi,
    TARNEL_OPERATION(1, void, getHomeSystems, (void* table), (table))
)
TARNEL_INTERFACE(SimApi,
    TARNEL_OPERATION(1, bool, isSimInserted, (), ())
    TARNEL_OPERATION(2, std::uint32_t, simRequestEfInfo, (std::uint32_t value), (value))
    TARNEL_OPERATION(3, std::uint32_t, simReadEf, (std::uint32_t value1, std::uint32_t value2, std::uint16_t value3,
                                                   std::uint16_t value4, void* pointer),
        (value1, value2, value3, value4, pointer))
    TARNEL_OPERATION(4, std::uint32_t, simWriteEf, (std::uint32_t value1, std::uint32_t value2, std::uint16_t value3,
                                                    std::uint16_t value4, void* pointer),
        (value1, value2, value3, value4, pointer))
    TARNEL_OPERATION(5, std::uint32_t, simGetMailboxNumber, (void* pointer, std::uint8_t value), (pointer, value))
    TARNEL_OPERATION(6, std::uint32_t, simGetMsgWaitingFlags, (void* pointer), (pointer))
    TARNEL_OPERATION(7, std::uint32_t, simSetMsgWaitingFlags, (void* pointer), (pointer))
    TARNEL_OPERATION(8, std::uint32_t, simReplyChv, (void* pointer1, void* pointer2), (pointer1, pointer2))
    TARNEL_OPERATION(9, std::uint32_t, simGetInfo, (void* pointer), (pointer))
    TARNEL_OPERATION(10, std::uint32_t, simIsEmergencyNumber, (const char* text), (text))
    TARNEL_OPERATION(11, void, simatEventActive, (std::uint32_t value), (value))
    TARNEL_OPERATION(12, std::uint32_t, simChvRequested, (void* pointer), (pointer))
    TARNEL_OPERATION(13, std::uint32_t, simDoChvFunction, (std::uint8_t value1, std::uint8_t value2,
                                                           std::uint8_t value3, void* pointer1, void* pointer2),
        (value1, value2, value3, pointer1, pointer2))
    TARNEL_OPERATION(14, std::uint32_t, getMepStatus, (void* pointer1, void* pointer2), (pointer1, pointer2))
    TARNEL_OPERATION(15, std::uint32_t, deactivateMepLock, (void* pointer, std::uint8_t value1, std::uint8_t value2),
        (pointer, value1, value2))
    TARNEL_OPERATION(16, std::uint32_t, simatGetText, (void* pointer1, std::uint16_t value, void* pointer2),
        (pointer1, value, pointer2))
    TARNEL_OPERATION(17, std::uint32_t, simatGetInkey, (void* pointer1, std::uint16_t value, void* pointer2),
        (pointer1, value, pointer2))
    TARNEL_OPERATION(18, std::uint32_t, simatGetInput, (void* pointer1, std::uint16_t value, void* pointer2),
        (pointer1, value, pointer2))
    TARNEL_OPERATION(19, void, simatGetMenu, (void* pointer), (pointer))
    TARNEL_OPERATION(20, std::uint32_t, simatGetPlayToneText, (void* pointer, std::uint16_t value), (pointer, value))
    TARNEL_OPERATION(21, void, simatGetSetupCallId, (void* pointer), (pointer))
    TARNEL_OPERATION(22, void, simatGetItemList, (void* pointer), (pointer))
    TARNEL_OPERATION(23, void, simatResponseTimeout, (), ())
    TARNEL_OPERATION(24, std::uint32_t, simatDisplayTextAck, (), ())
    TARNEL_OPERATION(25, std::uint32_t, simatDisplayTextBusy, (), ())
    TARNEL_OPERATION(26, std::uint32_t, simatGetInkeyAck, (std::uint8_t value), (value))
    TARNEL_OPERATION(27, std::uint32_t, simatMenuSelection, (std::uint8_t value), (value))
    TARNEL_OPERATION(28, std::uint32_t, simatSelectItemAck, (std::uint8_t value), (value))
    TARNEL_OPERATION(29, std::uint32_t, simatSetUpMenuAck, (std::uint32_t value), (value))
    TARNEL_OPERATION(30, std::uint16_t, simatSetupCall, (std::uint32_t value), (value))
    TARNEL_OPERATION(31, std::uint32_t, simatPlayToneAck, (), ())
    TARNEL_OPERATION(32, std::uint32_t, simatGetInputAck, (void* pointer, std::uint32_t value), (pointer, value))
    TARNEL_OPERATION(33, std::uint32_t, simatProactiveSessionBack, (), ())
    TARNEL_OPERATION(34, std::uint32_t, simatProactiveSessionCancel, (), ())
    TARNEL_OPERATION(35, std::uint32_t, simatProactiveSessionHelp, (std::uint8_t value), (value))
    TARNEL_OPERATION(36, std::uint32_t, simMarkSmsRead, (std::uint8_t value), (value))
    TARNEL_OPERATION(37, std::uint32_t, simDeleteSms, (std::uint8_t value), (value))
    TARNEL_OPERATION(38, std::uint32_t, simGetCSPInfo, (void* pointer), (pointer))
    TARNEL_OPERATION(39, std::uint32_t, simIsThreeDigitMnc, (std::uint16_t value1, std::uint16_t value2),
        (value1, value2))
)
TARNEL_INTERFACE(VoiceApi,
    TARNEL_OPERATION(1, std::uint32_t, radioGetPhoneNumber, (void* pointer, std::uint8_t value), (pointer, value))
    TARNEL_OPERATION(2, std::uint32_t, radioGetVoiceCapability, (), ())
    TARNEL_OPERATION(3, std::uint32_t, radioGetCallStatus, (std::uint16_t value, void* pointer), (value, pointer))
    TARNEL_OPERATION(4, std::uint16_t, radioStartCall, (void* pointer, std::uint32_t value), (pointer, value))
    TARNEL_OPERATION(5, std::uint32_t, radioStopCall, (std::uint16_t value), (value))
    TARNEL_OPERATION(6, std::uint32_t, radioStopAllCalls, (std::uint32_t value), (value))
    TARNEL_OPERATION(7, std::uint32_t, radioRejectCall, (std::uint16_t value), (value))
    TARNEL_OPERATION(8, std::uint32_t, radioAnswerCall, (std::uint16_t value), (value))
    TARNEL_OPERATION(9, std::uint32_t, radioHoldCall, (), ())
    TARNEL_OPERATION(10, std::uint32_t, radioSwapCalls, (), ())
    TARNEL_OPERATION(11, std::uint32_t, radioResumeCall, (), ())
    TARNEL_OPERATION(12, std::uint32_t, radioCallTransfer, (), ())
    TARNEL_OPERATION(13, std::uint32_t, radioGetFdnInfo, (void* pointer), (pointer))
    TARNEL_OPERATION(14, std::uint32_t, radioEnableFdn, (std::uint32_t value), (value))
    TARNEL_OWN_OPERATION(15, void, fillVoiceInfo, (void* record), (record), void())
    TARNEL_OWN_OPERATION(16, void, setDurationReports, (bool on), (on), void())
)
TARNEL_INTERFACE(ConferenceCallApi,
    TARNEL_OPERATION(1, std::uint32_t, radioAddCallToConference, (), ())
    TARNEL_OPERATION(2, std::uint32_t, radioRemoveCallFromConference, (std::uint16_t value), (value))
)
TARNEL_INTERFACE(SupplementaryServicesApi,
    TARNEL_OPERATION(1, std::uint32_t, radioFlash, (void* pointer), (pointer))
    TARNEL_OPERATION(2, std::uint32_t, ssGetFwdToNumber, (void* pointer), (pointer))
    TARNEL_OPERATION(3, std::uint32_t, radioSetForwardingNumber, (const char* text, std::uint32_t value), (text, value))
    TARNEL_OPERATION(4, std::uint32_t, radioDeactivateForwarding, (), ())
    TARNEL_OPERATION(5, std::uint32_t, radioIsCfuActive, (), ())
    TARNEL_OPERATION(6, std::uint32_t, radioActivateCallWaiting, (std::uint32_t value), (value))
    TARNEL_OPERATION(7, std::uint32_t, radioActivateBarring, (const char* text, std::uint32_t value), (text, value))
    TARNEL_OPERATION(8, std::uint32_t, radioDeactivateBarring, (const char* text, std::uint32_t value), (text, value))
    TARNEL_OPERATION(9, std::uint32_t, radioGetSsInfo, (void* pointer), (pointer))
    TARNEL_OPERATION(10, std::uint32_t, radioQuerySsInfo, (), ())
    TARNEL_OPERATION(11, std::uint32_t, radioSsOptionQuery, (std::uint32_t value), (value))
    TARNEL_OPERATION(12, std::uint32_t, radioSsOptionQueryResult, (std::uint32_t value), (value))
    TARNEL_OPERATION(13, std::uint32_t, radioSetCallRestrictionPassword, (const char* text1, const char* text2),
        (text1, text2))
)
TARNEL_INTERFACE(DtmfApi,
    TARNEL_OPERATION(1, void, radioSetDtmfMode, (std::uint32_t value), (value))
    TARNEL_OPERATION(2, std::uint32_t, radioStartDtmf, (std::uint16_t value1, std::uint8_t value2), (value1, value2))
    TARNEL_OPERATION(3, std::uint32_t, radioStopDtmf, (std::uint16_t value), (value))
)
TARNEL_INTERFACE(CellBroadcastApi,
    TARNEL_OPERATION(1, std::uint32_t, radioCbReadLp, (std::uint8_t value1, std::uint8_t value2, void* pointer),
        (value1, value2, pointer))
    TARNEL_OPERATION(2, std::uint32_t, radioCbReadCbmi, (std::uint16_t value1, std::uint8_t value2, void* pointer),
        (value1, value2, pointer))
    TARNEL_OPERATION(3, std::uint32_t, radioCbWriteLp, (void* pointer), (pointer))
    TARNEL_OPERATION(4, std::uint32_t, radioCbWriteCbmi, (void* pointer), (pointer))
    TARNEL_OPERATION(5, std::uint32_t, radioCbGetMessage, (std::uint16_t value1, void* pointer1, void* pointer2,
                                                           std::uint16_t value2),
        (value1, pointer1, pointer2, value2))
    TARNEL_OPERATION(6, std::uint32_t, radioSetCbDisable, (std::uint32_t value), (value))
    TARNEL_OPERATION(7, std::uint32_t, radioCbGetCellInfo, (std::uint32_t value), (value))
)
TARNEL_INTERFACE(DirectConnectApi,
    TARNEL_OPERATION(1, std::uint32_t, radioPttOnOff, (std::uint32_t value), (value))
    TARNEL_OPERATION(2, std::uint32_t, radioDcStartCall, (void* pointer), (pointer))
    TARNEL_OPERATION(3, std::uint32_t, radioDcStopCall, (std::uint32_t value1, std::uint32_t value2), (value1, value2))
    TARNEL_OPERATION(4, std::uint32_t, radioDcGetCallDetails, (std::uint32_t value1, std::uint32_t value2,
                                                               void* pointer),
        (value1, value2, pointer))
    TARNEL_OPERATION(5, std::uint32_t, radioDcStartUfmiCall, (void* pointer), (pointer))
    TARNEL_OPERATION(6, std::uint32_t, radioDcTalkgroup, (std::uint32_t value1, std::uint8_t value2), (value1, value2))
    TARNEL_OPERATION(7, std::uint32_t, radioDcClearCall, (std::uint32_t value), (value))
    TARNEL_OPERATION(8, std::uint32_t, radioDcGetCallState, (), ())
    TARNEL_OPERATION(9, std::uint32_t, radioServiceRequest, (std::uint32_t value1, std::uint32_t value2),
        (value1, value2))
    TARNEL_OPERATION(10, std::uint32_t, radioGetUfmiNumber, (void* pointer), (pointer))
    TARNEL_OPERATION(11, std::uint32_t, radioDcProfileUpdate, (void* pointer), (pointer))
)
TARNEL_INTERFACE(GprsEngineeringScreenApi,
    TARNEL_OPERATION(1, std::uint32_t, radioGetL3GmmLog, (void* pointer), (pointer))
    TARNEL_OPERATION(2, void, radioGetCellInfo, (void* pointer), (pointer))
    TARNEL_OPERATION(3, void*, getPdpContextInfo, (), ())
)
TARNEL_INTERFACE(CdmaEngineeringScreenApi,
    TARNEL_OPERATION(1, void, radioEngGetNetwork, (void* pointer), (pointer))
)
TARNEL_INTERFACE(IdenEngineeringScreenApi,
    TARNEL_OPERATION(1, std::uint32_t, radioEngGetInfo, (std::uint32_t value1, std::uint8_t value2,
                                                         std::uint8_t value3, void* pointer1, std::uint32_t value4,
                                                         void* pointer2),
        (value1, value2, value3, pointer1, value4, pointer2))
)
TARNEL_INTERFACE(EapolApi,
    TARNEL_OPERATION(1, std::uint32_t, radioSendEAPOL, (std::uint32_t value1, std::uint32_t value2,
                                                        std::uint16_t value3),
        (value1, value2, value3))
    TARNEL_OPERATION(2, std::uint32_t, radioGetEAPOL, (std::uint32_t value1, std::uint32_t value2,
                                                       std::uint32_t value3, std::uint16_t value4),
        (value1, value2, value3, value4))
)
