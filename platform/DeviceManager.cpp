#include "DeviceManager.h"

#include <mutex>

namespace tarnel::platform {

namespace {

std::mutex& connectorMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<std::shared_ptr<DeviceManager>()>& installedConnector() {
    static std::function<std::shared_ptr<DeviceManager>()> connector;
    return connector;
}

} // namespace

std::shared_ptr<DeviceManager> connectDeviceManager() {
    std::function<std::shared_ptr<DeviceManager>()> connector;
    {
        std::lock_guard<std::mutex> lock(connectorMutex());
        connector = installedConnector();
    }
    if (connector) {
        return connector();
    }
    // No device-manager service runs on this host yet.
    return nullptr;
}

void setDeviceManagerConnector(std::function<std::shared_ptr<DeviceManager>()> connector) {
    std::lock_guard<std::mutex> lock(connectorMutex());
    installedConnector() = std::move(connector);
}

} // namespace tarnel::platform
