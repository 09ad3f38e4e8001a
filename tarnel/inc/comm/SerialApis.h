// The device's two serial ports as the exports reach them: SerialApi (the
// main port, the Comm exports) and DebugSerialApi (the DbSerial exports).
//
// NullSerialApi is a device without a serial port: constant answers, no
// state. DefaultSerialApi and DefaultDebugSerialApi each own one engine
// (SerialApiHelper) on the host port of their option "port-number", with
// device number 5 and 122; both take their host port from the one selected
// SerialPortFactory. The main port's notify threshold stays 1 (its export
// belongs to no interface); the debug port's is set with DbSerialSetNotify.
#pragma once

#include "comm/SerialApiHelper.h"

#include "api/SerialInterfaces.h"
#include "api/records/DeviceMessage.h"

namespace tarnel {

class NullSerialApi : public Implementation<NullSerialApi, SerialApi> {
public:
    explicit NullSerialApi(OptionSet& options);

    std::uint32_t commReadChar() override;
    std::uint32_t commReadBuffer(void* pointer, std::uint32_t value) override;
    std::uint32_t commSendChar(std::uint8_t value) override;
    std::uint32_t commSendBuffer(void* pointer, std::uint32_t value) override;
    std::uint32_t commRegisterNotifyPattern(void* pointer) override;
    std::uint32_t commDeRegisterNotifyPattern(void* pointer) override;
    std::uint32_t commOpenPort(std::uint32_t value1, std::uint32_t value2, std::uint32_t value3,
                               std::uint32_t value4, std::uint32_t value5, std::uint32_t value6) override;
    void commClosePort() override;
    void commSettings(std::uint32_t value1, std::uint32_t value2, std::uint32_t value3,
                      std::uint32_t value4) override;
    std::uint32_t commTxCount() override;
    void commSetDsr(std::uint32_t value) override;
    std::uint32_t commGetDtr() override;
    void commStandbyMode(std::uint32_t value) override;
    void commEnableDtrFix() override;
    void stopCommMessages(std::uint32_t value) override;
    void commWaitForData() override;
};

class DefaultSerialApi : public Implementation<DefaultSerialApi, SerialApi> {
public:
    static constexpr int kDeviceNumber = DEVICE_SERIAL;

    explicit DefaultSerialApi(OptionSet& options);

    std::uint32_t commReadChar() override;
    std::uint32_t commReadBuffer(void* pointer, std::uint32_t value) override;
    std::uint32_t commSendChar(std::uint8_t value) override;
    std::uint32_t commSendBuffer(void* pointer, std::uint32_t value) override;
    std::uint32_t commRegisterNotifyPattern(void* pointer) override;
    std::uint32_t commDeRegisterNotifyPattern(void* pointer) override;
    // The two further values are ignored.
    std::uint32_t commOpenPort(std::uint32_t value1, std::uint32_t value2, std::uint32_t value3,
                               std::uint32_t value4, std::uint32_t value5, std::uint32_t value6) override;
    void commClosePort() override;
    void commSettings(std::uint32_t value1, std::uint32_t value2, std::uint32_t value3,
                      std::uint32_t value4) override;
    std::uint32_t commTxCount() override;
    void commSetDsr(std::uint32_t value) override;
    std::uint32_t commGetDtr() override;
    void commStandbyMode(std::uint32_t value) override;
    void commEnableDtrFix() override;
    void stopCommMessages(std::uint32_t value) override;
    void commWaitForData() override;

    SerialApiHelper& engine() { return engine_; }

private:
    SerialApiHelper engine_;
};

class DefaultDebugSerialApi : public Implementation<DefaultDebugSerialApi, DebugSerialApi> {
public:
    static constexpr int kDeviceNumber = DEVICE_SERIAL_DEBUG;

    explicit DefaultDebugSerialApi(OptionSet& options);

    std::uint32_t dbSerialOpenPort(std::uint32_t value1, std::uint32_t value2, std::uint32_t value3,
                                   std::uint32_t value4) override;
    void dbSerialClosePort() override;
    void dbSerialSettings(std::uint32_t value1, std::uint32_t value2, std::uint32_t value3,
                          std::uint32_t value4) override;
    std::uint32_t dbSerialReadBuffer(void* pointer, std::uint32_t value) override;
    std::uint32_t dbSerialSendBuffer(void* pointer, std::uint32_t value) override;
    std::uint32_t dbSerialRegisterNotifyPattern(void* pointer) override;
    std::uint32_t dbSerialDeRegisterNotifyPattern(void* pointer) override;
    std::uint32_t dbSerialTxCount() override;
    void dbSerialStandbyMode(std::uint32_t value) override;
    // The second value is ignored.
    std::uint32_t dbSerialSetNotify(std::uint32_t value1, std::uint32_t value2) override;

    SerialApiHelper& engine() { return engine_; }

private:
    SerialApiHelper engine_;
};

} // namespace tarnel
