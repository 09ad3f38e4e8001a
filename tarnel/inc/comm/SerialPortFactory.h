// SerialPortFactory: where the device's serial engines get their host
// ports. Exactly one implementation is selected by the profile (the PC's
// own serial devices, or the virtual-port stand-in), and both serial
// engines use it.
#pragma once

#include "comm/SerialPort.h"

#include "module/Module.h"

#include <memory>

namespace tarnel {

class SerialPortFactory : public GlobalInterface<SerialPortFactory> {
public:
    using GlobalInterface::GlobalInterface;

    // A new host port for `handle`, owned by the caller.
    virtual std::unique_ptr<SerialPortImpl> create(SerialPortHandle& handle) = 0;
};

} // namespace tarnel
