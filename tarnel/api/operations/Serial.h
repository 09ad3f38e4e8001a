// The operations of the interfaces of serial ports and USB, in entry order
// (entry 0, getInterfaceInfo, comes from the module framework). See
// InterfaceTable.h for the macros.

TARNEL_INTERFACE(SerialApi,
    TARNEL_OPERATION(1, std::uint32_t, commReadChar, (), ())
    TARNEL_OPERATION(2, std::uint32_t, commReadBuffer, (void* pointer, std::uint32_t value), (pointer, value))
    TARNEL_OPERATION(3, std::uint32_t, commSendChar, (std::uint8_t value), (value))
    TARNEL_OPERATION(4, std::uint32_t, commSendBuffer, (void* pointer, std::uint32_t value), (pointer, value))
    TARNEL_OPERATION(5, std::uint32_t, commRegisterNotifyPattern, (void* pointer), (pointer))
    TARNEL_OPERATION(6, std::uint32_t, commDeRegisterNotifyPattern, (void* pointer), (pointer))
    TARNEL_OPERATION(7, std::uint32_t, commOpenPort, (std::uint32_t value1, std::uint32_t value2,
                                                      std::uint32_t value3, std::uint32_t value4,
                                                      std::uint32_t value5, std::uint32_t value6),
        (value1, value2, value3, value4, value5, value6))
    TARNEL_OPERATION(8, void, commClosePort, (), ())
    TARNEL_OPERATION(9, void, commSettings, (std::uint32_t value1, std::uint32_t value2, std::uint32_t value3,
                                             std::uint32_t value4),
        (value1, value2, value3, value4))
    TARNEL_OPERATION(10, std::uint32_t, commTxCount, (), ())
    TARNEL_OPERATION(11, void, commSetDsr, (std::uint32_t value), (value))
    TARNEL_OPERATION(12, std::uint32_t, commGetDtr, (), ())
    TARNEL_OPERATION(13, void, commStandbyMode, (std::uint32_t value), (value))
    TARNEL_OPERATION(14, void, commEnableDtrFix, (), ())
    TARNEL_OPERATION(15, void, stopCommMessages, (std::uint32_t value), (value))
    TARNEL_OPERATION(16, void, commWaitForData, (), ())
)
TARNEL_INTERFACE(DebugSerialApi,
    TARNEL_OPERATION(1, std::uint32_t, dbSerialOpenPort, (std::uint32_t value1, std::uint32_t value2,
                                                          std::uint32_t value3, std::uint32_t value4),
        (value1, value2, value3, value4))
    TARNEL_OPERATION(2, void, dbSerialClosePort, (), ())
    TARNEL_OPERATION(3, void, dbSerialSettings, (std::uint32_t value1, std::uint32_t value2, std::uint32_t value3,
                                                 std::uint32_t value4),
        (value1, value2, value3, value4))
    TARNEL_OPERATION(4, std::uint32_t, dbSerialReadBuffer, (void* pointer, std::uint32_t value), (pointer, value))
    TARNEL_OPERATION(5, std::uint32_t, dbSerialSendBuffer, (void* pointer, std::uint32_t value), (pointer, value))
    TARNEL_OPERATION(6, std::uint32_t, dbSerialRegisterNotifyPattern, (void* pointer), (pointer))
    TARNEL_OPERATION(7, std::uint32_t, dbSerialDeRegisterNotifyPattern, (void* pointer), (pointer))
    TARNEL_OPERATION(8, std::uint32_t, dbSerialTxCount, (), ())
    TARNEL_OPERATION(9, void, dbSerialStandbyMode, (std::uint32_t value), (value))
    TARNEL_OPERATION(10, std::uint32_t, dbSerialSetNotify, (std::uint32_t value1, std::uint32_t value2),
        (value1, value2))
)
TARNEL_INTERFACE(UsbMuxApi,
    TARNEL_OPERATION(1, std::uint32_t, usbRegisterChannel, (const char* text, void* channelHandle, void* parameters),
        (text, channelHandle, parameters))
    TARNEL_OPERATION(2, std::uint32_t, usbDeRegisterChannel, (std::uint32_t channelHandle), (channelHandle))
    TARNEL_OPERATION(3, std::uint32_t, usbOpenChannel, (std::uint32_t channelHandle), (channelHandle))
    TARNEL_OPERATION(4, std::uint32_t, usbCloseChannel, (std::uint32_t channelHandle), (channelHandle))
    TARNEL_OPERATION(5, std::uint32_t, usbSendPacket, (std::uint32_t channelHandle, void* buffer, std::uint32_t value),
        (channelHandle, buffer, value))
    TARNEL_OPERATION(6, std::uint32_t, usbAddReceiveBuffer, (std::uint32_t channelHandle, void* buffer,
                                                             std::uint32_t length),
        (channelHandle, buffer, length))
    TARNEL_OPERATION(7, std::uint32_t, usbGetBufferInfo, (std::uint32_t channelHandle, void* pointer1, void* pointer2),
        (channelHandle, pointer1, pointer2))
    TARNEL_OPERATION(8, std::uint32_t, usbGetChannelParameters, (std::uint32_t channelHandle, void* pointer),
        (channelHandle, pointer))
    TARNEL_OPERATION(9, std::uint32_t, usbRedirectedPasswordChallenge, (std::uint32_t value1, std::uint32_t value2),
        (value1, value2))
    TARNEL_OPERATION(10, std::uint32_t, usbGetChannelName, (std::uint32_t channelHandle, void* channelNameBuffer),
        (channelHandle, channelNameBuffer))
    TARNEL_OPERATION(11, void, stopUsbMessages, (std::uint32_t value1, std::uint32_t value2), (value1, value2))
)
TARNEL_INTERFACE(UsbDriverApi,
    TARNEL_OPERATION(1, std::uint32_t, getUsbAddress, (), ())
    TARNEL_OPERATION(2, void, usbSoftConnect, (), ())
    TARNEL_OPERATION(3, void, usbSoftDisconnect, (), ())
    TARNEL_OPERATION(4, void, usbRead, (void* pointer), (pointer))
    TARNEL_OPERATION(5, void, usbSend, (void* pointer), (pointer))
    TARNEL_OPERATION(6, void, startUSB, (), ())
    TARNEL_OPERATION(7, void, stopUSB, (), ())
    TARNEL_OPERATION(8, std::uint32_t, getUsbReadStatus, (std::uint32_t value1, std::uint8_t value2), (value1, value2))
    TARNEL_OPERATION(9, std::uint32_t, checkState, (std::uint32_t value), (value))
    TARNEL_OPERATION(10, void, usbcdHandler, (), ())
    TARNEL_OPERATION(11, void, setReadDone, (), ())
    TARNEL_OPERATION(12, void, setWriteDone, (), ())
)
