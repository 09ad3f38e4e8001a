/*
 * Adapts the serial engine to an interface that passes numbers as unsigned words and buffers as
 * untyped pointers. The two default classes each own an engine, built for the port number in their
 * options, and forward their calls to it; signed results travel back as words. The null class has
 * no engine and gives fixed answers. The rules about which thread may call, and when, are those of
 * SerialApiHelper, since nothing is checked here.
 */
#include "comm/SerialApis.h"

#include "module/OptionSet.h"
#include "module/OptionTypes.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::NullSerialApi);
TARNEL_REGISTER_IMPLEMENTATION(tarnel::DefaultSerialApi);
TARNEL_REGISTER_IMPLEMENTATION(tarnel::DefaultDebugSerialApi);

namespace tarnel {

namespace {

// Runs while the owning class is being constructed, before its engine exists. The option is
// required to be set before its value is read.
int portNumberOption(OptionSet& options) {
    auto& option = optionCast<int>(options.findOption("port-number"));
    option.requireSet();
    return option.getValue();
}

// A word of 0xFFFFFFFF becomes -1, which is how the special length of a zero-terminated text
// reaches the engine.
int asInt(std::uint32_t value) {
    return static_cast<int>(value);
}

// Negative results keep their bit pattern: -1 becomes 0xFFFFFFFF and -2 becomes 0xFFFFFFFE.
std::uint32_t asWord(int value) {
    return static_cast<std::uint32_t>(value);
}

// A null pointer stays null, which matters because the engine gives it a meaning of its own when
// reading and when deregistering patterns.
std::uint8_t* bytes(void* pointer) {
    return static_cast<std::uint8_t*>(pointer);
}

} // namespace

// --- NullSerialApi: constant answers ---

NullSerialApi::NullSerialApi(OptionSet&) {}
// The same answer the engine gives to a thread that does not own the port.
std::uint32_t NullSerialApi::commReadChar() { return asWord(-1); }
std::uint32_t NullSerialApi::commReadBuffer(void*, std::uint32_t) { return asWord(-1); }
std::uint32_t NullSerialApi::commSendChar(std::uint8_t) { return asWord(-1); }
std::uint32_t NullSerialApi::commSendBuffer(void*, std::uint32_t) { return asWord(-1); }
// Registering and deregistering answer 0 and 4, the engine's codes for success, although no
// pattern is stored.
std::uint32_t NullSerialApi::commRegisterNotifyPattern(void*) { return 0; }
std::uint32_t NullSerialApi::commDeRegisterNotifyPattern(void*) { return 4; }
// The engine's open returns 1, so a caller can tell from this 0 that no port was opened.
std::uint32_t NullSerialApi::commOpenPort(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                          std::uint32_t) {
    return 0;
}
void NullSerialApi::commClosePort() {}
void NullSerialApi::commSettings(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
std::uint32_t NullSerialApi::commTxCount() { return 0; }
void NullSerialApi::commSetDsr(std::uint32_t) {}
std::uint32_t NullSerialApi::commGetDtr() { return 0; }
void NullSerialApi::commStandbyMode(std::uint32_t) {}
void NullSerialApi::commEnableDtrFix() {}
void NullSerialApi::stopCommMessages(std::uint32_t) {}
void NullSerialApi::commWaitForData() {}

// --- DefaultSerialApi: the main port's engine ---

DefaultSerialApi::DefaultSerialApi(OptionSet& options) : engine_(portNumberOption(options), kDeviceNumber) {}

// A received byte comes back as 0 to 255. An empty queue gives 0xFFFFFFFE and a wrong owner
// 0xFFFFFFFF, so neither can be taken for data.
std::uint32_t DefaultSerialApi::commReadChar() { return asWord(engine_.readChar()); }
// A null pointer discards the received bytes and returns 0.
std::uint32_t DefaultSerialApi::commReadBuffer(void* pointer, std::uint32_t value) {
    return asWord(engine_.readBuffer(bytes(pointer), asInt(value)));
}
std::uint32_t DefaultSerialApi::commSendChar(std::uint8_t value) { return asWord(engine_.sendChar(value)); }
std::uint32_t DefaultSerialApi::commSendBuffer(void* pointer, std::uint32_t value) {
    return asWord(engine_.sendBuffer(bytes(pointer), asInt(value)));
}
std::uint32_t DefaultSerialApi::commRegisterNotifyPattern(void* pointer) {
    return asWord(engine_.registerNotifyPattern(bytes(pointer)));
}
// A null pointer removes all patterns of the calling thread.
std::uint32_t DefaultSerialApi::commDeRegisterNotifyPattern(void* pointer) {
    return asWord(engine_.deregisterNotifyPattern(bytes(pointer)));
}
// The last two words are ignored; the first four are baud rate, data bits, parity and stop bits.
std::uint32_t DefaultSerialApi::commOpenPort(std::uint32_t value1, std::uint32_t value2, std::uint32_t value3,
                                             std::uint32_t value4, std::uint32_t, std::uint32_t) {
    return asWord(engine_.open(asInt(value1), asInt(value2), asInt(value3), asInt(value4)));
}
void DefaultSerialApi::commClosePort() { engine_.close(); }
void DefaultSerialApi::commSettings(std::uint32_t value1, std::uint32_t value2, std::uint32_t value3,
                                    std::uint32_t value4) {
    engine_.configure(asInt(value1), asInt(value2), asInt(value3), asInt(value4));
}
std::uint32_t DefaultSerialApi::commTxCount() { return asWord(engine_.txCount()); }
// The engine raises DSR only for a value of 1, unlike stopCommMessages below, where any nonzero
// value counts.
void DefaultSerialApi::commSetDsr(std::uint32_t value) { engine_.setDsr(asInt(value)); }
std::uint32_t DefaultSerialApi::commGetDtr() { return asWord(engine_.getDtr()); }
// Standby and the DTR setting have no effect on this engine.
void DefaultSerialApi::commStandbyMode(std::uint32_t) {}
void DefaultSerialApi::commEnableDtrFix() {}
void DefaultSerialApi::stopCommMessages(std::uint32_t value) { engine_.stopMessages(value != 0); }
void DefaultSerialApi::commWaitForData() { engine_.waitForData(); }

// --- DefaultDebugSerialApi: the debug port's engine ---

DefaultDebugSerialApi::DefaultDebugSerialApi(OptionSet& options)
    : engine_(portNumberOption(options), kDeviceNumber) {}

// Makes the calling thread the owner of the debug port, which the read, send, settings and close
// calls below then require.
std::uint32_t DefaultDebugSerialApi::dbSerialOpenPort(std::uint32_t value1, std::uint32_t value2,
                                                      std::uint32_t value3, std::uint32_t value4) {
    return asWord(engine_.open(asInt(value1), asInt(value2), asInt(value3), asInt(value4)));
}
void DefaultDebugSerialApi::dbSerialClosePort() { engine_.close(); }
void DefaultDebugSerialApi::dbSerialSettings(std::uint32_t value1, std::uint32_t value2, std::uint32_t value3,
                                             std::uint32_t value4) {
    engine_.configure(asInt(value1), asInt(value2), asInt(value3), asInt(value4));
}
std::uint32_t DefaultDebugSerialApi::dbSerialReadBuffer(void* pointer, std::uint32_t value) {
    return asWord(engine_.readBuffer(bytes(pointer), asInt(value)));
}
// A failed write gives 0 and a wrong owner 0xFFFFFFFF.
std::uint32_t DefaultDebugSerialApi::dbSerialSendBuffer(void* pointer, std::uint32_t value) {
    return asWord(engine_.sendBuffer(bytes(pointer), asInt(value)));
}
std::uint32_t DefaultDebugSerialApi::dbSerialRegisterNotifyPattern(void* pointer) {
    return asWord(engine_.registerNotifyPattern(bytes(pointer)));
}
std::uint32_t DefaultDebugSerialApi::dbSerialDeRegisterNotifyPattern(void* pointer) {
    return asWord(engine_.deregisterNotifyPattern(bytes(pointer)));
}
std::uint32_t DefaultDebugSerialApi::dbSerialTxCount() { return asWord(engine_.txCount()); }
void DefaultDebugSerialApi::dbSerialStandbyMode(std::uint32_t) {}
// Only the first word, the number of bytes, is used. The result is 1, or 0xFFFFFFFD (-3) when the
// number is not below the queue's capacity.
std::uint32_t DefaultDebugSerialApi::dbSerialSetNotify(std::uint32_t value1, std::uint32_t) {
    return asWord(engine_.setNotifyThreshold(asInt(value1)));
}

} // namespace tarnel
