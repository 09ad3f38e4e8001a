// The operations of the interfaces of the data transports, in entry order
// (entry 0, getInterfaceInfo, comes from the module framework). See
// InterfaceTable.h for the macros.

TARNEL_INTERFACE(MobitexDataApi,
    TARNEL_OPERATION(1, std::uint32_t, radioGetMpak, (std::uint32_t value, void* record, void* buffer),
        (value, record, buffer))
    TARNEL_OPERATION(2, std::uint32_t, radioFreeMpak, (std::uint32_t value), (value))
    TARNEL_OPERATION(3, std::uint32_t, radioSendMpak, (void* record, void* data, std::uint32_t dataLength),
        (record, data, dataLength))
    TARNEL_OPERATION(4, std::uint32_t, radioCancelSendMpak, (std::uint32_t value), (value))
    TARNEL_OPERATION(5, void, radioStopReception, (std::uint32_t value), (value))
    TARNEL_OPERATION(6, void, radioResumeReception, (), ())
    TARNEL_OPERATION(7, std::uint32_t, radioRequestSkipnum, (std::uint32_t value1, std::uint32_t value2),
        (value1, value2))
    TARNEL_OPERATION(8, void, radioAccelerateRetries, (std::uint32_t value), (value))
    TARNEL_OPERATION(9, void, radioGetAvailableNetworks, (void* record), (record))
    TARNEL_OPERATION(10, void, radioChangeNetworksMobitex, (std::uint32_t value, void* pointer), (value, pointer))
)
TARNEL_INTERFACE(SmsApi,
    TARNEL_OPERATION(1, std::uint32_t, radioGetSmsDefaults, (void* buffer, std::uint32_t size), (buffer, size))
    TARNEL_OPERATION(2, std::uint16_t, radioSendSms, (void* smsHeader, void* data, std::uint8_t dataLength),
        (smsHeader, data, dataLength))
    TARNEL_OPERATION(3, std::uint32_t, radioGetSms, (std::uint16_t smsTag, void* headerBuffer, void* buffer,
                                                     std::uint8_t value),
        (smsTag, headerBuffer, buffer, value))
    TARNEL_OPERATION(4, std::uint32_t, radioReadSmsParameters, (void* smsParameters), (smsParameters))
    TARNEL_OPERATION(5, std::uint32_t, radioWriteSmsParameters, (void* smsParameters), (smsParameters))
    TARNEL_OPERATION(6, std::uint8_t, radioGetSmsRoute, (), ())
    TARNEL_OPERATION(7, std::uint32_t, radioSetSmsRoute, (std::uint8_t value), (value))
    TARNEL_OPERATION(8, std::uint32_t, radioSetSmsMemRoute, (std::uint32_t value), (value))
    TARNEL_OPERATION(9, std::uint32_t, radioSmsSetNumRecOnMe, (std::uint32_t value), (value))
)
TARNEL_INTERFACE(TcpApi,
    TARNEL_OPERATION(1, std::uint32_t, radioSendTCP, (void* header, void* data, std::uint16_t dataLength),
        (header, data, dataLength))
    TARNEL_OPERATION(2, std::uint32_t, radioGetTCP, (std::uint32_t tag, void* headerBuffer, void* buffer,
                                                     std::uint16_t bufferSize),
        (tag, headerBuffer, buffer, bufferSize))
    TARNEL_OPERATION(3, std::uint32_t, radioGetDNSAddress, (std::uint16_t value, std::uint32_t whichAddress),
        (value, whichAddress))
)
TARNEL_INTERFACE(UdpApi,
    TARNEL_OPERATION(1, std::uint32_t, radioRegisterUdpPort, (std::uint32_t value1, std::uint32_t port,
                                                              std::uint32_t value2),
        (value1, port, value2))
    TARNEL_OPERATION(2, std::uint32_t, radioSendUDP, (void* header, void* data, std::uint16_t dataLength),
        (header, data, dataLength))
    TARNEL_OPERATION(3, std::uint32_t, radioGetUDP, (std::uint32_t tag, void* headerRecord, void* buffer,
                                                     std::uint16_t bufferSize),
        (tag, headerRecord, buffer, bufferSize))
    TARNEL_OPERATION(4, std::uint32_t, radioGetIPv4Address, (std::uint16_t value), (value))
)
TARNEL_INTERFACE(ApnApi,
    TARNEL_OPERATION(1, std::uint32_t, radioRegisterApn, (const char* apnName, std::uint32_t value1,
                                                          std::uint32_t value2, std::uint32_t value3),
        (apnName, value1, value2, value3))
    TARNEL_OPERATION(2, std::uint32_t, radioDeregisterApn, (std::uint16_t apnId), (apnId))
    TARNEL_OPERATION(3, std::uint32_t, radioGetApn, (const char* textBuffer, std::uint16_t apnId), (textBuffer, apnId))
    TARNEL_OPERATION(4, std::uint32_t, radioGetApnId, (const char* apnName), (apnName))
    TARNEL_OPERATION(5, std::uint32_t, radioIsPDPContextActive, (std::uint16_t apnId), (apnId))
    TARNEL_OWN_OPERATION(6, bool, isApnUsable, (std::uint16_t apnId), (apnId), true)
)
TARNEL_INTERFACE(SimulTcpApi,
    TARNEL_OPERATION(1, std::uint32_t, simulTCPCommand, (std::uint32_t commandCode, std::uint32_t value1,
                                                         std::uint32_t value2, std::uint32_t value3,
                                                         std::uint32_t value4),
        (commandCode, value1, value2, value3, value4))
)
