// The interfaces of audio, declared from
// operations/Audio.h (see InterfaceTable.h).
#pragma once

#define TARNEL_OPERATIONS_FILE "api/operations/Audio.h"
#include "api/DeclareInterfaces.h"
