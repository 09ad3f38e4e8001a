// The meta-objects of the interfaces declared from the operation tables,
// registered at static initialisation whether or not an implementation
// exists.
#include "AllInterfaces.h"

namespace {

#define TARNEL_INTERFACE(Name, ...) \
    [[maybe_unused]] const bool registered##Name = (::tarnel::Name::InterfaceInfoType::instance(), true);
#include "operations/Audio.h"
#include "operations/Device.h"
#include "operations/Display.h"
#include "operations/Radio.h"
#include "operations/Serial.h"
#include "operations/Services.h"
#include "operations/Transport.h"
#include "operations/Unimplemented.h"
#undef TARNEL_INTERFACE

} // namespace
