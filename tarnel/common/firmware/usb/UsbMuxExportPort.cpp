// The multiplexer's port onto the simulator: every call goes through the
// exports, as the device OS's own code reaches the simulator.
#include "UsbMux.h"

#include "api/Exports.h"
#include "util/Services.h"

#include <atomic>

namespace tarnel::usb_mux {

namespace {

// Null until setFailureProbe stores a probe. It is atomic because one thread may swap the pointer
// while another is inside failureInProgress.
std::atomic<FailureProbe> g_failureProbe{nullptr};

// Holds no data of its own, so one instance can serve all callers; the one setting that varies,
// the failure probe, lives outside it.
class ExportPort final : public UsbMuxPort {
public:
    void usbRead(UsbReadRequest& request) override { UsbRead(&request); }
    void usbSend(UsbSendRequest& request) override { UsbSend(&request); }
    void stopUsb() override { StopUSB(); }
    std::uint32_t bytesReceived() override { return getUsbReadStatus(0, 0); }
    bool isConnected() override { return checkState(kConnectedState) != 0; }
    std::uint32_t usbAddress() override { return getUsbAddress(); }
    void post(std::uint8_t task, const std::uint32_t (&words)[7]) override {
        // The message is posted from a local array, so the caller's seven words stay as they were
        // whatever is done to the posted ones.
        std::uint32_t message[7];
        std::copy(std::begin(words), std::end(words), message);
        KovPostMessage(task, message);
    }
    std::uint8_t currentTask() override { return KovGetCurrentTaskID(); }
    bool failureInProgress() override {
        // Loaded once, so the null test and the call use the same pointer even if setFailureProbe
        // stores null in between. Without a probe the answer is false.
        FailureProbe probe = g_failureProbe.load();
        return probe != nullptr && probe();
    }
    void catastrophicFailure(const char* text, int code) override {
        services().failures().reportFailure(text, code, true);
    }
    std::uint8_t disableInterrupts() override { return IntDisable(); }
    void restoreInterrupts(std::uint8_t previous) override { IntEnable(previous); }
    bool verifyPassword(const std::uint8_t* hash) override {
        // The export takes a non-const pointer, hence the cast. A null hash is passed on
        // unchanged, and any non-zero result counts as true.
        return KovVerifyPassword(const_cast<std::uint8_t*>(hash)) != 0;
    }
    void passwordHash(std::uint8_t (&out)[kDigestSize]) override { GetPasswordHash(out); }
    std::uint32_t passwordFailureCount() override { return KovGetPasswordFailureCount(); }
    std::uint32_t authFailuresLeft() override { return GetAuthFailuresLeft(); }
    std::uint32_t authChallenge() override { return GetAuthChallenge(); }
    void countPasswordFailure() override { IncrementPasswordFailureCount(); }
    void countAuthFailure() override { IncrementAuthFailureCount(); }
    void wipeFileSystem() override { WipeFileSystem(); }
    void deviceInfo(std::uint8_t (&record)[64]) override { KovGetDeviceInfo(record); }
    void hardwareInfo(std::uint32_t (&record)[4]) override { KovGetDeviceHardwareInfo(record); }
    std::uint32_t bootromMetrics(void* buffer) override { return KovGetBootromMetricsBinary(buffer); }
    std::uint32_t metrics(void* buffer) override { return KovGetMetricsBinary(buffer); }
    void initiateReset() override { KovInitiateReset(); }
};

} // namespace

UsbMuxPort& exportPort() {
    // Built on the first call, which C++ makes safe against concurrent first callers; later calls
    // return the same object.
    static ExportPort port;
    return port;
}

void setFailureProbe(FailureProbe probe) { g_failureProbe.store(probe); }

} // namespace tarnel::usb_mux
