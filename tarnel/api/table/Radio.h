// Exports of radio and voice. See ExportTable.h.

// --- RadioApi ---
TARNEL_FORWARD(std::uint32_t, RadioGetCapabilities, RadioApi, 1, (), api.radioGetCapabilities())
TARNEL_FORWARD(void, RadioGetDetailedInfo, RadioApi, 2, (void* pointer), api.radioGetDetailedInfo(pointer))
TARNEL_FORWARD(void, RadioRegister, RadioApi, 3, (), api.radioRegister())
TARNEL_FORWARD(void, RadioDeregister, RadioApi, 4, (), api.radioDeregister())
TARNEL_FORWARD(std::uint32_t, RadioGetSignalLevel, RadioApi, 5, (), api.radioGetSignalLevel())
TARNEL_FORWARD(std::uint32_t, RadioOnOff, RadioApi, 6, (std::uint32_t mode), api.radioOnOff(mode))
TARNEL_FORWARD(std::uint32_t, RadioSetup, RadioApi, 7, (std::uint32_t value1, std::uint32_t value2),
               api.radioSetup(value1, value2))
TARNEL_FORWARD(std::uint32_t, RadioGetZephraExperienceMode, RadioApi, 8, (), api.radioGetZephraExperienceMode())
TARNEL_FORWARD(void, RadioSetZephraExperienceMode, RadioApi, 9, (std::uint32_t value),
               api.radioSetZephraExperienceMode(value))
TARNEL_FORWARD(std::uint32_t, RadioAllowIpModem, RadioApi, 10, (std::uint32_t value), api.radioAllowIpModem(value))

// --- GprsRadioApi ---
TARNEL_FORWARD(std::uint32_t, RadioGetGprsState, GprsRadioApi, 1, (), api.radioGetGprsState())
TARNEL_FORWARD(std::uint32_t, RadioGetCurrentHomeZoneTag, GprsRadioApi, 2, (void* pointer, std::uint32_t value),
               api.radioGetCurrentHomeZoneTag(pointer, value))

// --- CdmaRadioApi ---
TARNEL_FORWARD(void, RadioGetIMSI, CdmaRadioApi, 1, (void* pointer), api.radioGetIMSI(pointer))
TARNEL_FORWARD(std::uint32_t, RadioSetFastDormancy, CdmaRadioApi, 2, (std::uint32_t value1, std::uint32_t value2),
               api.radioSetFastDormancy(value1, value2))

// --- IdenRadioApi ---
TARNEL_FORWARD(std::uint16_t, RadioGetSqeLevel, IdenRadioApi, 1, (), api.radioGetSqeLevel())

// --- NetworkApi ---
TARNEL_FORWARD(void, RadioScanForNetworks, NetworkApi, 1, (), api.radioScanForNetworks())
TARNEL_FORWARD(void, RadioAbortScanForNetworks, NetworkApi, 2, (), api.radioAbortScanForNetworks())
TARNEL_FORWARD(void, RadioChangeNetworks, NetworkApi, 4, (std::uint16_t value1, std::uint16_t value2),
               api.radioChangeNetworks(value1, value2))
TARNEL_FORWARD(void, RadioSetNetworkSelectionMode, NetworkApi, 5, (std::uint32_t value),
               api.radioSetNetworkSelectionMode(value))
TARNEL_FORWARD(std::uint32_t, RadioGetNetworkSelectionMode, NetworkApi, 6, (), api.radioGetNetworkSelectionMode())
TARNEL_FORWARD(std::uint32_t, RadioGetAvailableNetworkSelectionModes, NetworkApi, 7, (),
               api.radioGetAvailableNetworkSelectionModes())
TARNEL_FORWARD(void, RadioRoamNow, NetworkApi, 8, (), api.radioRoamNow())
TARNEL_FORWARD(std::uint32_t, RadioGetBandMode, NetworkApi, 9, (), api.radioGetBandMode())

// --- SimApi ---
TARNEL_FORWARD(std::uint32_t, SimRequestEfInfo, SimApi, 2, (std::uint32_t value), api.simRequestEfInfo(value))
TARNEL_FORWARD(std::uint32_t, SimReadEf, SimApi, 3, (std::uint32_t value1, std::uint32_t value2, std::uint16_t value3,
                                                     std::uint16_t value4, void* pointer),
               api.simReadEf(value1, value2, value3, value4, pointer))
TARNEL_FORWARD(std::uint32_t, SimWriteEf, SimApi, 4, (std::uint32_t value1, std::uint32_t value2,
                                                      std::uint16_t value3, std::uint16_t value4, void* pointer),
               api.simWriteEf(value1, value2, value3, value4, pointer))
TARNEL_FORWARD(std::uint32_t, SimGetMailboxNumber, SimApi, 5, (void* pointer, std::uint8_t value),
               api.simGetMailboxNumber(pointer, value))
TARNEL_FORWARD(std::uint32_t, SimGetMsgWaitingFlags, SimApi, 6, (void* pointer), api.simGetMsgWaitingFlags(pointer))
TARNEL_FORWARD(std::uint32_t, SimSetMsgWaitingFlags, SimApi, 7, (void* pointer), api.simSetMsgWaitingFlags(pointer))
TARNEL_FORWARD(std::uint32_t, SimReplyChv, SimApi, 8, (void* pointer1, void* pointer2),
               api.simReplyChv(pointer1, pointer2))
TARNEL_FORWARD(std::uint32_t, SimGetInfo, SimApi, 9, (void* pointer), api.simGetInfo(pointer))
TARNEL_FORWARD(std::uint32_t, SimIsEmergencyNumber, SimApi, 10, (const char* text), api.simIsEmergencyNumber(text))
TARNEL_FORWARD(void, SimatEventActive, SimApi, 11, (std::uint32_t value), api.simatEventActive(value))
TARNEL_FORWARD(std::uint32_t, SimChvRequested, SimApi, 12, (void* pointer), api.simChvRequested(pointer))
TARNEL_FORWARD(std::uint32_t, SimDoChvFunction, SimApi, 13, (std::uint8_t value1, std::uint8_t value2,
                                                             std::uint8_t value3, void* pointer1, void* pointer2),
               api.simDoChvFunction(value1, value2, value3, pointer1, pointer2))
TARNEL_FORWARD(std::uint32_t, KovGetMepStatus, SimApi, 14, (void* pointer1, void* pointer2),
               api.getMepStatus(pointer1, pointer2))
TARNEL_FORWARD(std::uint32_t, KovDeactivateMepLock, SimApi, 15, (void* pointer, std::uint8_t value1,
                                                                 std::uint8_t value2),
               api.deactivateMepLock(pointer, value1, value2))
TARNEL_FORWARD(std::uint32_t, SimatGetText, SimApi, 16, (void* pointer1, std::uint16_t value, void* pointer2),
               api.simatGetText(pointer1, value, pointer2))
TARNEL_FORWARD(std::uint32_t, SimatGetInkey, SimApi, 17, (void* pointer1, std::uint16_t value, void* pointer2),
               api.simatGetInkey(pointer1, value, pointer2))
TARNEL_FORWARD(std::uint32_t, SimatGetInput, SimApi, 18, (void* pointer1, std::uint16_t value, void* pointer2),
               api.simatGetInput(pointer1, value, pointer2))
TARNEL_FORWARD(void, SimatGetMenu, SimApi, 19, (void* pointer), api.simatGetMenu(pointer))
TARNEL_FORWARD(std::uint32_t, SimatGetPlayToneText, SimApi, 20, (void* pointer, std::uint16_t value),
               api.simatGetPlayToneText(pointer, value))
TARNEL_FORWARD(void, SimatGetSetupCallId, SimApi, 21, (void* pointer), api.simatGetSetupCallId(pointer))
TARNEL_FORWARD(void, SimatGetItemList, SimApi, 22, (void* pointer), api.simatGetItemList(pointer))
TARNEL_FORWARD(void, SimatResponseTimeout, SimApi, 23, (), api.simatResponseTimeout())
TARNEL_FORWARD(std::uint32_t, SimatDisplayTextAck, SimApi, 24, (), api.simatDisplayTextAck())
TARNEL_FORWARD(std::uint32_t, SimatDisplayTextBusy, SimApi, 25, (), api.simatDisplayTextBusy())
TARNEL_FORWARD(std::uint32_t, SimatGetInkeyAck, SimApi, 26, (std::uint8_t value), api.simatGetInkeyAck(value))
TARNEL_FORWARD(std::uint32_t, SimatMenuSelection, SimApi, 27, (std::uint8_t value), api.simatMenuSelection(value))
TARNEL_FORWARD(std::uint32_t, SimatSelectItemAck, SimApi, 28, (std::uint8_t value), api.simatSelectItemAck(value))
TARNEL_FORWARD(std::uint32_t, SimatSetUpMenuAck, SimApi, 29, (std::uint32_t value), api.simatSetUpMenuAck(value))
TARNEL_FORWARD(std::uint16_t, SimatSetupCall, SimApi, 30, (std::uint32_t value), api.simatSetupCall(value))
TARNEL_FORWARD(std::uint32_t, SimatPlayToneAck, SimApi, 31, (), api.simatPlayToneAck())
TARNEL_FORWARD(std::uint32_t, SimatGetInputAck, SimApi, 32, (void* pointer, std::uint32_t value),
               api.simatGetInputAck(pointer, value))
TARNEL_FORWARD(std::uint32_t, SimatProactiveSessionBack, SimApi, 33, (), api.simatProactiveSessionBack())
TARNEL_FORWARD(std::uint32_t, SimatProactiveSessionCancel, SimApi, 34, (), api.simatProactiveSessionCancel())
TARNEL_FORWARD(std::uint32_t, SimatProactiveSessionHelp, SimApi, 35, (std::uint8_t value),
               api.simatProactiveSessionHelp(value))
TARNEL_FORWARD(std::uint32_t, SimMarkSmsRead, SimApi, 36, (std::uint8_t value), api.simMarkSmsRead(value))
TARNEL_FORWARD(std::uint32_t, SimDeleteSms, SimApi, 37, (std::uint8_t value), api.simDeleteSms(value))
TARNEL_FORWARD(std::uint32_t, SimGetCSPInfo, SimApi, 38, (void* pointer), api.simGetCSPInfo(pointer))
TARNEL_FORWARD(std::uint32_t, SimIsThreeDigitMnc, SimApi, 39, (std::uint16_t value1, std::uint16_t value2),
               api.simIsThreeDigitMnc(value1, value2))

// --- VoiceApi ---
TARNEL_FORWARD(std::uint32_t, RadioGetPhoneNumber, VoiceApi, 1, (void* pointer, std::uint8_t value),
               api.radioGetPhoneNumber(pointer, value))
TARNEL_FORWARD(std::uint32_t, RadioGetVoiceCapability, VoiceApi, 2, (), api.radioGetVoiceCapability())
TARNEL_FORWARD(std::uint32_t, RadioGetCallStatus, VoiceApi, 3, (std::uint16_t value, void* pointer),
               api.radioGetCallStatus(value, pointer))
TARNEL_FORWARD(std::uint16_t, RadioStartCall, VoiceApi, 4, (void* pointer, std::uint32_t value),
               api.radioStartCall(pointer, value))
TARNEL_FORWARD(std::uint32_t, RadioStopCall, VoiceApi, 5, (std::uint16_t value), api.radioStopCall(value))
TARNEL_FORWARD(std::uint32_t, RadioStopAllCalls, VoiceApi, 6, (std::uint32_t value), api.radioStopAllCalls(value))
TARNEL_FORWARD(std::uint32_t, RadioRejectCall, VoiceApi, 7, (std::uint16_t value), api.radioRejectCall(value))
TARNEL_FORWARD(std::uint32_t, RadioAnswerCall, VoiceApi, 8, (std::uint16_t value), api.radioAnswerCall(value))
TARNEL_FORWARD(std::uint32_t, RadioHoldCall, VoiceApi, 9, (), api.radioHoldCall())
TARNEL_FORWARD(std::uint32_t, RadioSwapCalls, VoiceApi, 10, (), api.radioSwapCalls())
TARNEL_FORWARD(std::uint32_t, RadioResumeCall, VoiceApi, 11, (), api.radioResumeCall())
TARNEL_FORWARD(std::uint32_t, RadioCallTransfer, VoiceApi, 12, (), api.radioCallTransfer())
TARNEL_FORWARD(std::uint32_t, RadioGetFdnInfo, VoiceApi, 13, (void* pointer), api.radioGetFdnInfo(pointer))
TARNEL_FORWARD(std::uint32_t, RadioEnableFdn, VoiceApi, 14, (std::uint32_t value), api.radioEnableFdn(value))

// --- ConferenceCallApi ---
TARNEL_FORWARD(std::uint32_t, RadioAddCallToConference, ConferenceCallApi, 1, (), api.radioAddCallToConference())
TARNEL_FORWARD(std::uint32_t, RadioRemoveCallFromConference, ConferenceCallApi, 2, (std::uint16_t value),
               api.radioRemoveCallFromConference(value))

// --- SupplementaryServicesApi ---
TARNEL_FORWARD(std::uint32_t, RadioFlash, SupplementaryServicesApi, 1, (void* pointer), api.radioFlash(pointer))
TARNEL_FORWARD(std::uint32_t, SsGetFwdToNumber, SupplementaryServicesApi, 2, (void* pointer),
               api.ssGetFwdToNumber(pointer))
TARNEL_FORWARD(std::uint32_t, RadioSetForwardingNumber, SupplementaryServicesApi, 3, (const char* text,
                                                                                      std::uint32_t value),
               api.radioSetForwardingNumber(text, value))
TARNEL_FORWARD(std::uint32_t, RadioDeactivateForwarding, SupplementaryServicesApi, 4, (),
               api.radioDeactivateForwarding())
TARNEL_FORWARD(std::uint32_t, RadioIsCfuActive, SupplementaryServicesApi, 5, (), api.radioIsCfuActive())
TARNEL_FORWARD(std::uint32_t, RadioActivateCallWaiting, SupplementaryServicesApi, 6, (std::uint32_t value),
               api.radioActivateCallWaiting(value))
TARNEL_FORWARD(std::uint32_t, RadioActivateBarring, SupplementaryServicesApi, 7, (const char* text,
                                                                                  std::uint32_t value),
               api.radioActivateBarring(text, value))
TARNEL_FORWARD(std::uint32_t, RadioDeactivateBarring, SupplementaryServicesApi, 8, (const char* text,
                                                                                    std::uint32_t value),
               api.radioDeactivateBarring(text, value))
TARNEL_FORWARD(std::uint32_t, RadioGetSsInfo, SupplementaryServicesApi, 9, (void* pointer), api.radioGetSsInfo(pointer))
TARNEL_FORWARD(std::uint32_t, RadioQuerySsInfo, SupplementaryServicesApi, 10, (), api.radioQuerySsInfo())
TARNEL_FORWARD(std::uint32_t, RadioSsOptionQuery, SupplementaryServicesApi, 11, (std::uint32_t value),
               api.radioSsOptionQuery(value))
TARNEL_FORWARD(std::uint32_t, RadioSsOptionQueryResult, SupplementaryServicesApi, 12, (std::uint32_t value),
               api.radioSsOptionQueryResult(value))
TARNEL_FORWARD(std::uint32_t, RadioSetCallRestrictionPassword, SupplementaryServicesApi, 13, (const char* text1,
                                                                                              const char* text2),
               api.radioSetCallRestrictionPassword(text1, text2))

// --- DtmfApi ---
TARNEL_FORWARD(void, RadioSetDtmfMode, DtmfApi, 1, (std::uint32_t value), api.radioSetDtmfMode(value))
TARNEL_FORWARD(std::uint32_t, RadioStartDtmf, DtmfApi, 2, (std::uint16_t value1, std::uint8_t value2),
               api.radioStartDtmf(value1, value2))
TARNEL_FORWARD(std::uint32_t, RadioStopDtmf, DtmfApi, 3, (std::uint16_t value), api.radioStopDtmf(value))

// --- CellBroadcastApi ---
TARNEL_FORWARD(std::uint32_t, RadioCbReadLp, CellBroadcastApi, 1, (std::uint8_t value1, std::uint8_t value2,
                                                                   void* pointer),
               api.radioCbReadLp(value1, value2, pointer))
TARNEL_FORWARD(std::uint32_t, RadioCbReadCbmi, CellBroadcastApi, 2, (std::uint16_t value1, std::uint8_t value2,
                                                                     void* pointer),
               api.radioCbReadCbmi(value1, value2, pointer))
TARNEL_FORWARD(std::uint32_t, RadioCbWriteLp, CellBroadcastApi, 3, (void* pointer), api.radioCbWriteLp(pointer))
TARNEL_FORWARD(std::uint32_t, RadioCbWriteCbmi, CellBroadcastApi, 4, (void* pointer), api.radioCbWriteCbmi(pointer))
TARNEL_FORWARD(std::uint32_t, RadioCbGetMessage, CellBroadcastApi, 5, (std::uint16_t value1, void* pointer1,
                                                                       void* pointer2, std::uint16_t value2),
               api.radioCbGetMessage(value1, pointer1, pointer2, value2))
TARNEL_FORWARD(std::uint32_t, RadioSetCbDisable, CellBroadcastApi, 6, (std::uint32_t value),
               api.radioSetCbDisable(value))
TARNEL_FORWARD(std::uint32_t, RadioCbGetCellInfo, CellBroadcastApi, 7, (std::uint32_t value),
               api.radioCbGetCellInfo(value))

// --- DirectConnectApi ---
TARNEL_FORWARD(std::uint32_t, RadioPttOnOff, DirectConnectApi, 1, (std::uint32_t value), api.radioPttOnOff(value))
TARNEL_FORWARD(std::uint32_t, RadioDcStartCall, DirectConnectApi, 2, (void* pointer), api.radioDcStartCall(pointer))
TARNEL_FORWARD(std::uint32_t, RadioDcStopCall, DirectConnectApi, 3, (std::uint32_t value1, std::uint32_t value2),
               api.radioDcStopCall(value1, value2))
TARNEL_FORWARD(std::uint32_t, RadioDcGetCallDetails, DirectConnectApi, 4, (std::uint32_t value1, std::uint32_t value2,
                                                                           void* pointer),
               api.radioDcGetCallDetails(value1, value2, pointer))
TARNEL_FORWARD(std::uint32_t, RadioDcStartUfmiCall, DirectConnectApi, 5, (void* pointer),
               api.radioDcStartUfmiCall(pointer))
TARNEL_FORWARD(std::uint32_t, RadioDcTalkgroup, DirectConnectApi, 6, (std::uint32_t value1, std::uint8_t value2),
               api.radioDcTalkgroup(value1, value2))
TARNEL_FORWARD(std::uint32_t, RadioDcClearCall, DirectConnectApi, 7, (std::uint32_t value), api.radioDcClearCall(value))
TARNEL_FORWARD(std::uint32_t, RadioDcGetCallState, DirectConnectApi, 8, (), api.radioDcGetCallState())
TARNEL_FORWARD(std::uint32_t, RadioServiceRequest, DirectConnectApi, 9, (std::uint32_t value1, std::uint32_t value2),
               api.radioServiceRequest(value1, value2))
TARNEL_FORWARD(std::uint32_t, RadioGetUfmiNumber, DirectConnectApi, 10, (void* pointer),
               api.radioGetUfmiNumber(pointer))
TARNEL_FORWARD(std::uint32_t, RadioDcProfileUpdate, DirectConnectApi, 11, (void* pointer),
               api.radioDcProfileUpdate(pointer))

// --- GprsEngineeringScreenApi ---
TARNEL_FORWARD(std::uint32_t, RadioGetL3GmmLog, GprsEngineeringScreenApi, 1, (void* pointer),
               api.radioGetL3GmmLog(pointer))
TARNEL_FORWARD(void, RadioGetCellInfo, GprsEngineeringScreenApi, 2, (void* pointer), api.radioGetCellInfo(pointer))

// --- CdmaEngineeringScreenApi ---
TARNEL_FORWARD(void, RadioEngGetNetwork, CdmaEngineeringScreenApi, 1, (void* pointer), api.radioEngGetNetwork(pointer))

// --- IdenEngineeringScreenApi ---
TARNEL_FORWARD(std::uint32_t, RadioEngGetInfo, IdenEngineeringScreenApi, 1, (std::uint32_t value1,
                                                                             std::uint8_t value2, std::uint8_t value3,
                                                                             void* pointer1, std::uint32_t value4,
                                                                             void* pointer2),
               api.radioEngGetInfo(value1, value2, value3, pointer1, value4, pointer2))

// --- EapolApi ---
TARNEL_FORWARD(std::uint32_t, RadioSendEAPOL, EapolApi, 1, (std::uint32_t value1, std::uint32_t value2,
                                                            std::uint16_t value3),
               api.radioSendEAPOL(value1, value2, value3))
TARNEL_FORWARD(std::uint32_t, RadioGetEAPOL, EapolApi, 2, (std::uint32_t value1, std::uint32_t value2,
                                                           std::uint32_t value3, std::uint16_t value4),
               api.radioGetEAPOL(value1, value2, value3, value4))
