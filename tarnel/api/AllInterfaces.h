// Every interface that an export of the table names.
#pragma once

#include "api/AudioInterfaces.h"
#include "api/DeviceInterfaces.h"
#include "api/DisplayInterfaces.h"
#include "api/RadioInterfaces.h"
#include "api/SerialInterfaces.h"
#include "api/ServicesInterfaces.h"
#include "api/TransportInterfaces.h"
#include "api/UnimplementedInterfaces.h"

#include "clock/AlarmApi.h"
#include "clock/RealTimeClock.h"
#include "clock/RealTimeClockApi.h"
#include "clock/TimeApi.h"
#include "kernel/CriticalSection.h"
#include "kernel/HeapApi.h"
#include "kernel/MessageApi.h"
#include "kernel/Mutex.h"
#include "module/Log.h"
