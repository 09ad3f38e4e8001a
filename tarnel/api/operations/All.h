// Every operation table, for the units that expand all of them (the
// meta-object registrations and the recording implementations of the tests).
#include "api/operations/Audio.h"
#include "api/operations/Device.h"
#include "api/operations/Display.h"
#include "api/operations/Radio.h"
#include "api/operations/Serial.h"
#include "api/operations/Services.h"
#include "api/operations/Transport.h"
#include "api/operations/Unimplemented.h"
