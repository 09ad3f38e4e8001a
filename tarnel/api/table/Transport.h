// Exports of the data transports. See ExportTable.h.

// --- MobitexDataApi ---
TARNEL_FORWARD(std::uint32_t, RadioGetMpak, MobitexDataApi, 1, (std::uint32_t value, void* record, void* buffer),
               api.radioGetMpak(value, record, buffer))
TARNEL_FORWARD(std::uint32_t, RadioFreeMpak, MobitexDataApi, 2, (std::uint32_t value), api.radioFreeMpak(value))
TARNEL_FORWARD(std::uint32_t, RadioSendMpak, MobitexDataApi, 3, (void* record, void* data, std::uint32_t dataLength),
               api.radioSendMpak(record, data, dataLength))
TARNEL_FORWARD(std::uint32_t, RadioCancelSendMpak, MobitexDataApi, 4, (std::uint32_t value),
               api.radioCancelSendMpak(value))
TARNEL_FORWARD(void, RadioStopReception, MobitexDataApi, 5, (std::uint32_t value), api.radioStopReception(value))
TARNEL_FORWARD(void, RadioResumeReception, MobitexDataApi, 6, (), api.radioResumeReception())
TARNEL_FORWARD(std::uint32_t, RadioRequestSkipnum, MobitexDataApi, 7, (std::uint32_t value1, std::uint32_t value2),
               api.radioRequestSkipnum(value1, value2))
TARNEL_FORWARD(void, RadioAccelerateRetries, MobitexDataApi, 8, (std::uint32_t value),
               api.radioAccelerateRetries(value))
TARNEL_CUSTOM_FORWARD(void, RadioGetAvailableNetworks, MobitexDataApi, 9, (void* record))
TARNEL_FORWARD(void, RadioChangeNetworksMobitex, MobitexDataApi, 10, (std::uint32_t value, void* pointer),
               api.radioChangeNetworksMobitex(value, pointer))

// --- SmsApi ---
TARNEL_FORWARD(std::uint32_t, RadioGetSmsDefaults, SmsApi, 1, (void* buffer, std::uint32_t size),
               api.radioGetSmsDefaults(buffer, size))
TARNEL_FORWARD(std::uint16_t, RadioSendSms, SmsApi, 2, (void* smsHeader, void* data, std::uint8_t dataLength),
               api.radioSendSms(smsHeader, data, dataLength))
TARNEL_FORWARD(std::uint32_t, RadioGetSms, SmsApi, 3, (std::uint16_t smsTag, void* headerBuffer, void* buffer,
                                                       std::uint8_t value),
               api.radioGetSms(smsTag, headerBuffer, buffer, value))
TARNEL_FORWARD(std::uint32_t, RadioReadSmsParameters, SmsApi, 4, (void* smsParameters),
               api.radioReadSmsParameters(smsParameters))
TARNEL_FORWARD(std::uint32_t, RadioWriteSmsParameters, SmsApi, 5, (void* smsParameters),
               api.radioWriteSmsParameters(smsParameters))
TARNEL_FORWARD(std::uint8_t, RadioGetSmsRoute, SmsApi, 6, (), api.radioGetSmsRoute())
TARNEL_FORWARD(std::uint32_t, RadioSetSmsRoute, SmsApi, 7, (std::uint8_t value), api.radioSetSmsRoute(value))
TARNEL_FORWARD(std::uint32_t, RadioSetSmsMemRoute, SmsApi, 8, (std::uint32_t value), api.radioSetSmsMemRoute(value))
TARNEL_FORWARD(std::uint32_t, RadioSmsSetNumRecOnMe, SmsApi, 9, (std::uint32_t value), api.radioSmsSetNumRecOnMe(value))

// --- TcpApi ---
TARNEL_FORWARD(std::uint32_t, RadioSendTCP, TcpApi, 1, (void* header, void* data, std::uint16_t dataLength),
               api.radioSendTCP(header, data, dataLength))
TARNEL_FORWARD(std::uint32_t, RadioGetTCP, TcpApi, 2, (std::uint32_t tag, void* headerBuffer, void* buffer,
                                                       std::uint16_t bufferSize),
               api.radioGetTCP(tag, headerBuffer, buffer, bufferSize))
TARNEL_FORWARD(std::uint32_t, RadioGetDNSAddress, TcpApi, 3, (std::uint16_t value, std::uint32_t whichAddress),
               api.radioGetDNSAddress(value, whichAddress))

// --- UdpApi ---
TARNEL_FORWARD(std::uint32_t, RadioRegisterUdpPort, UdpApi, 1, (std::uint32_t value1, std::uint32_t port,
                                                                std::uint32_t value2),
               api.radioRegisterUdpPort(value1, port, value2))
TARNEL_FORWARD(std::uint32_t, RadioSendUDP, UdpApi, 2, (void* header, void* data, std::uint16_t dataLength),
               api.radioSendUDP(header, data, dataLength))
TARNEL_FORWARD(std::uint32_t, RadioGetUDP, UdpApi, 3, (std::uint32_t tag, void* headerRecord, void* buffer,
                                                       std::uint16_t bufferSize),
               api.radioGetUDP(tag, headerRecord, buffer, bufferSize))
TARNEL_FORWARD(std::uint32_t, RadioGetIPv4Address, UdpApi, 4, (std::uint16_t value), api.radioGetIPv4Address(value))

// --- ApnApi ---
TARNEL_FORWARD(std::uint32_t, RadioRegisterApn, ApnApi, 1, (const char* apnName, std::uint32_t value1,
                                                            std::uint32_t value2, std::uint32_t value3),
               api.radioRegisterApn(apnName, value1, value2, value3))
TARNEL_FORWARD(std::uint32_t, RadioDeregisterApn, ApnApi, 2, (std::uint16_t apnId), api.radioDeregisterApn(apnId))
TARNEL_FORWARD(std::uint32_t, RadioGetApn, ApnApi, 3, (const char* textBuffer, std::uint16_t apnId),
               api.radioGetApn(textBuffer, apnId))
TARNEL_FORWARD(std::uint32_t, RadioGetApnId, ApnApi, 4, (const char* apnName), api.radioGetApnId(apnName))
TARNEL_FORWARD(std::uint32_t, RadioIsPDPContextActive, ApnApi, 5, (std::uint16_t apnId),
               api.radioIsPDPContextActive(apnId))

// --- SimulTcpApi ---
TARNEL_FORWARD(std::uint32_t, SimulTCPCommand, SimulTcpApi, 1, (std::uint32_t commandCode, std::uint32_t value1,
                                                                std::uint32_t value2, std::uint32_t value3,
                                                                std::uint32_t value4),
               api.simulTCPCommand(commandCode, value1, value2, value3, value4))
