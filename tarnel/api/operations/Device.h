// The operations of the interfaces of the keypad and the device services, in entry order
// (entry 0, getInterfaceInfo, comes from the module framework). See
// InterfaceTable.h for the macros.

TARNEL_INTERFACE(KeypadApi,
    TARNEL_OPERATION(1, void, keypadRate, (std::uint16_t value1, std::uint16_t value2), (value1, value2))
    TARNEL_OPERATION(2, void, keypadBeep, (std::uint32_t value), (value))
    TARNEL_OPERATION(3, void, keypadSetSendKeyUp, (std::uint32_t value), (value))
    TARNEL_OPERATION(4, void, keypadChangeShiftState, (std::uint32_t value), (value))
    TARNEL_OPERATION(5, void, keypadAppHandlesPowerKey, (), ())
    TARNEL_OPERATION(6, void, keypadSetMode, (std::uint32_t value), (value))
)
TARNEL_INTERFACE(BatteryApi,
    TARNEL_OPERATION(1, std::uint32_t, getBatteryLevel, (), ())
    TARNEL_OPERATION(2, std::uint32_t, getBatteryStatus, (), ())
    TARNEL_OPERATION(3, std::uint32_t, getBatteryTemperature, (), ())
    TARNEL_OPERATION(4, std::uint32_t, getBatteryVoltage, (), ())
    TARNEL_OPERATION(5, std::uint32_t, getBatteryId, (), ())
    TARNEL_OPERATION(6, std::uint32_t, getAvailableBatteryStats, (), ())
    TARNEL_OPERATION(7, void, getBatteryStats, (std::uint32_t value, void* buffer), (value, buffer))
    TARNEL_OPERATION(8, std::uint8_t, isCapable, (), ())
)
TARNEL_INTERFACE(PowerApi,
    TARNEL_OPERATION(1, std::int32_t, initiateReset, (), ())
    TARNEL_OPERATION(2, std::uint32_t, isRebooting, (), ())
    TARNEL_OPERATION(3, std::uint32_t, requestPowerOff, (), ())
    TARNEL_OPERATION(4, std::uint32_t, requestFullPowerOff, (), ())
    TARNEL_OPERATION(5, std::uint32_t, requestStorageMode, (), ())
)
TARNEL_INTERFACE(InfoApi,
    TARNEL_OPERATION(1, void, getDeviceInfo, (void* deviceInfo), (deviceInfo))
    TARNEL_OPERATION(2, void, getDeviceSwPartList, (void* record), (record))
    TARNEL_OPERATION(3, void, getDeviceHardwareInfo, (void* record), (record))
    TARNEL_OPERATION(4, std::uint32_t, getAppParameters, (void** pointer), (pointer))
    TARNEL_OPERATION(5, std::uint32_t, getMetricsBinary, (void* buffer), (buffer))
    TARNEL_OPERATION(6, void*, getPackageVersionString, (), ())
    TARNEL_OPERATION(7, std::uint32_t, isDeviceCapable, (std::uint32_t value), (value))
    TARNEL_OPERATION(8, std::uint32_t, getPacketState, (), ())
)
TARNEL_INTERFACE(LocalizationApi,
    TARNEL_OPERATION(1, void, getLocalizationInfo, (void* buffer), (buffer))
)
TARNEL_INTERFACE(GpsApi,
    TARNEL_OPERATION(1, std::uint32_t, setGPSMode, (std::uint32_t value), (value))
    TARNEL_OPERATION(2, std::uint32_t, getGPSMode, (), ())
    TARNEL_OPERATION(3, std::uint32_t, startGpsLocation, (std::uint32_t value1, std::uint32_t value2,
                                                          std::uint32_t value3),
        (value1, value2, value3))
    TARNEL_OPERATION(4, std::uint32_t, stopGpsLocation, (), ())
    TARNEL_OPERATION(5, std::uint32_t, getGpsLocation, (std::uint32_t fixType, void* fix), (fixType, fix))
)
TARNEL_INTERFACE(HolsterApi,
    TARNEL_OPERATION(1, std::uint16_t, holsterStatus, (), ())
)
TARNEL_INTERFACE(PeripheralApi,
    TARNEL_OPERATION(1, void, peripheralRegister, (), ())
    TARNEL_OPERATION(2, void, peripheralDeregister, (), ())
    TARNEL_OPERATION(3, void, peripheralPower, (std::uint32_t value), (value))
    TARNEL_OPERATION(4, void, peripheralControlEnable, (std::uint32_t value), (value))
    TARNEL_OPERATION(5, std::uint32_t, peripheralStatus, (), ())
    TARNEL_OPERATION(6, void, peripheralControl, (std::uint32_t value), (value))
)
TARNEL_INTERFACE(IdleTimeApi,
    TARNEL_OPERATION(1, std::uint32_t, getIdleTime, (), ())
    TARNEL_OPERATION(2, void, resetIdleTime, (), ())
)
TARNEL_INTERFACE(BootromMetrics,
    TARNEL_OPERATION(1, std::uint32_t, getBootromMetricsBinary, (void* buffer), (buffer))
    TARNEL_OPERATION(2, void*, getBootromMetricsPtr, (), ())
)
TARNEL_INTERFACE(EngineeringScreenApi,
    TARNEL_OPERATION(1, void, radioEngineeringMode, (std::uint32_t value), (value))
    TARNEL_OPERATION(2, std::uint32_t, getParvixAscii, (std::uint32_t value1, void* buffer1, void* buffer2,
                                                        std::uint16_t value2),
        (value1, buffer1, buffer2, value2))
    TARNEL_OPERATION(3, std::uint32_t, radioGetProfileString, (std::uint32_t value1, std::uint32_t value2,
                                                               std::uint16_t value3),
        (value1, value2, value3))
    TARNEL_OPERATION(4, std::uint32_t, radioGetProfileStringDesc, (void* buffer, std::uint16_t bufferLength),
        (buffer, bufferLength))
    TARNEL_OWN_OPERATION(5, bool, pmGetSlowClockRatio, (), (), false)
)
