/*
 * Registers the interface through which SerialApiHelper obtains its port.
 */
#include "comm/SerialPortFactory.h"

TARNEL_REGISTER_INTERFACE(tarnel::SerialPortFactory);
