// The interfaces of radio and voice, declared from
// operations/Radio.h (see InterfaceTable.h).
#pragma once

#include "api/DataChannel.h"

#define TARNEL_OPERATIONS_FILE "api/operations/Radio.h"
#include "api/DeclareInterfaces.h"
