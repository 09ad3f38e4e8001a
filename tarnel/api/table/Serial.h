// Exports of serial ports and USB. See ExportTable.h.

// --- SerialApi ---
TARNEL_FORWARD(std::uint32_t, CommReadChar, SerialApi, 1, (), api.commReadChar())
TARNEL_FORWARD(std::uint32_t, CommReadBuffer, SerialApi, 2, (void* pointer, std::uint32_t value),
               api.commReadBuffer(pointer, value))
TARNEL_FORWARD(std::uint32_t, CommSendChar, SerialApi, 3, (std::uint8_t value), api.commSendChar(value))
TARNEL_FORWARD(std::uint32_t, CommSendBuffer, SerialApi, 4, (void* pointer, std::uint32_t value),
               api.commSendBuffer(pointer, value))
TARNEL_FORWARD(std::uint32_t, CommRegisterNotifyPattern, SerialApi, 5, (void* pointer),
               api.commRegisterNotifyPattern(pointer))
TARNEL_FORWARD(std::uint32_t, CommDeRegisterNotifyPattern, SerialApi, 6, (void* pointer),
               api.commDeRegisterNotifyPattern(pointer))
TARNEL_FORWARD(std::uint32_t, CommOpenPort, SerialApi, 7, (std::uint32_t value1, std::uint32_t value2,
                                                           std::uint32_t value3, std::uint32_t value4,
                                                           std::uint32_t value5, std::uint32_t value6),
               api.commOpenPort(value1, value2, value3, value4, value5, value6))
TARNEL_FORWARD(void, CommClosePort, SerialApi, 8, (), api.commClosePort())
TARNEL_FORWARD(void, CommSettings, SerialApi, 9, (std::uint32_t value1, std::uint32_t value2, std::uint32_t value3,
                                                  std::uint32_t value4),
               api.commSettings(value1, value2, value3, value4))
TARNEL_FORWARD(std::uint32_t, CommTxCount, SerialApi, 10, (), api.commTxCount())
TARNEL_FORWARD(void, CommSetDsr, SerialApi, 11, (std::uint32_t value), api.commSetDsr(value))
TARNEL_FORWARD(std::uint32_t, CommGetDtr, SerialApi, 12, (), api.commGetDtr())
TARNEL_FORWARD(void, CommStandbyMode, SerialApi, 13, (std::uint32_t value), api.commStandbyMode(value))
TARNEL_FORWARD(void, CommEnableDtrFix, SerialApi, 14, (), api.commEnableDtrFix())
TARNEL_FORWARD(void, StopCommMessages, SerialApi, 15, (std::uint32_t value), api.stopCommMessages(value))
TARNEL_FORWARD(void, CommWaitForData, SerialApi, 16, (), api.commWaitForData())

// --- DebugSerialApi ---
TARNEL_FORWARD(std::uint32_t, DbSerialOpenPort, DebugSerialApi, 1, (std::uint32_t value1, std::uint32_t value2,
                                                                    std::uint32_t value3, std::uint32_t value4),
               api.dbSerialOpenPort(value1, value2, value3, value4))
TARNEL_FORWARD(void, DbSerialClosePort, DebugSerialApi, 2, (), api.dbSerialClosePort())
TARNEL_FORWARD(void, DbSerialSettings, DebugSerialApi, 3, (std::uint32_t value1, std::uint32_t value2,
                                                           std::uint32_t value3, std::uint32_t value4),
               api.dbSerialSettings(value1, value2, value3, value4))
TARNEL_FORWARD(std::uint32_t, DbSerialReadBuffer, DebugSerialApi, 4, (void* pointer, std::uint32_t value),
               api.dbSerialReadBuffer(pointer, value))
TARNEL_FORWARD(std::uint32_t, DbSerialSendBuffer, DebugSerialApi, 5, (void* pointer, std::uint32_t value),
               api.dbSerialSendBuffer(pointer, value))
TARNEL_FORWARD(std::uint32_t, DbSerialRegisterNotifyPattern, DebugSerialApi, 6, (void* pointer),
               api.dbSerialRegisterNotifyPattern(pointer))
TARNEL_FORWARD(std::uint32_t, DbSerialDeRegisterNotifyPattern, DebugSerialApi, 7, (void* pointer),
               api.dbSerialDeRegisterNotifyPattern(pointer))
TARNEL_FORWARD(std::uint32_t, DbSerialTxCount, DebugSerialApi, 8, (), api.dbSerialTxCount())
TARNEL_FORWARD(void, DbSerialStandbyMode, DebugSerialApi, 9, (std::uint32_t value), api.dbSerialStandbyMode(value))
TARNEL_FORWARD(std::uint32_t, DbSerialSetNotify, DebugSerialApi, 10, (std::uint32_t value1, std::uint32_t value2),
               api.dbSerialSetNotify(value1, value2))

// --- UsbMuxApi ---
TARNEL_FORWARD(std::uint32_t, UsbRegisterChannel, UsbMuxApi, 1, (const char* text, void* channelHandle,
                                                                 void* parameters),
               api.usbRegisterChannel(text, channelHandle, parameters))
TARNEL_FORWARD(std::uint32_t, UsbDeRegisterChannel, UsbMuxApi, 2, (std::uint32_t channelHandle),
               api.usbDeRegisterChannel(channelHandle))
TARNEL_FORWARD(std::uint32_t, UsbOpenChannel, UsbMuxApi, 3, (std::uint32_t channelHandle),
               api.usbOpenChannel(channelHandle))
TARNEL_FORWARD(std::uint32_t, UsbCloseChannel, UsbMuxApi, 4, (std::uint32_t channelHandle),
               api.usbCloseChannel(channelHandle))
TARNEL_FORWARD(std::uint32_t, UsbSendPacket, UsbMuxApi, 5, (std::uint32_t channelHandle, void* buffer,
                                                            std::uint32_t value),
               api.usbSendPacket(channelHandle, buffer, value))
TARNEL_FORWARD(std::uint32_t, UsbAddReceiveBuffer, UsbMuxApi, 6, (std::uint32_t channelHandle, void* buffer,
                                                                  std::uint32_t length),
               api.usbAddReceiveBuffer(channelHandle, buffer, length))
TARNEL_FORWARD(std::uint32_t, UsbGetBufferInfo, UsbMuxApi, 7, (std::uint32_t channelHandle, void* pointer1,
                                                               void* pointer2),
               api.usbGetBufferInfo(channelHandle, pointer1, pointer2))
TARNEL_FORWARD(std::uint32_t, UsbGetChannelParameters, UsbMuxApi, 8, (std::uint32_t channelHandle, void* pointer),
               api.usbGetChannelParameters(channelHandle, pointer))
TARNEL_FORWARD(std::uint32_t, UsbRedirectedPasswordChallenge, UsbMuxApi, 9, (std::uint32_t value1,
                                                                             std::uint32_t value2),
               api.usbRedirectedPasswordChallenge(value1, value2))
TARNEL_FORWARD(std::uint32_t, UsbGetChannelName, UsbMuxApi, 10, (std::uint32_t channelHandle, void* channelNameBuffer),
               api.usbGetChannelName(channelHandle, channelNameBuffer))
TARNEL_FORWARD(void, StopUsbMessages, UsbMuxApi, 11, (std::uint32_t value1, std::uint32_t value2),
               api.stopUsbMessages(value1, value2))

// --- UsbDriverApi ---
TARNEL_FORWARD(std::uint32_t, getUsbAddress, UsbDriverApi, 1, (), api.getUsbAddress())
TARNEL_FORWARD(void, UsbSoftConnect, UsbDriverApi, 2, (), api.usbSoftConnect())
TARNEL_FORWARD(void, UsbSoftDisconnect, UsbDriverApi, 3, (), api.usbSoftDisconnect())
TARNEL_FORWARD(void, UsbRead, UsbDriverApi, 4, (void* pointer), api.usbRead(pointer))
TARNEL_FORWARD(void, UsbSend, UsbDriverApi, 5, (void* pointer), api.usbSend(pointer))
TARNEL_FORWARD(void, StartUSB, UsbDriverApi, 6, (), api.startUSB())
TARNEL_FORWARD(void, StopUSB, UsbDriverApi, 7, (), api.stopUSB())
TARNEL_FORWARD(std::uint32_t, getUsbReadStatus, UsbDriverApi, 8, (std::uint32_t value1, std::uint8_t value2),
               api.getUsbReadStatus(value1, value2))
TARNEL_FORWARD(std::uint32_t, checkState, UsbDriverApi, 9, (std::uint32_t value), api.checkState(value))
TARNEL_FORWARD(void, USB_CD_Handler, UsbDriverApi, 10, (), api.usbcdHandler())
TARNEL_FORWARD(void, setReadDone, UsbDriverApi, 11, (), api.setReadDone())
TARNEL_FORWARD(void, setWriteDone, UsbDriverApi, 12, (), api.setWriteDone())
