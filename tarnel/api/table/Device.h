// Exports of the keypad and the device services. See ExportTable.h.

// --- KeypadApi ---
TARNEL_FORWARD(void, KeypadRate, KeypadApi, 1, (std::uint16_t value1, std::uint16_t value2),
               api.keypadRate(value1, value2))
TARNEL_FORWARD(void, KeypadBeep, KeypadApi, 2, (std::uint32_t value), api.keypadBeep(value))
TARNEL_FORWARD(void, KeypadSetSendKeyUp, KeypadApi, 3, (std::uint32_t value), api.keypadSetSendKeyUp(value))
TARNEL_FORWARD(void, KeypadChangeShiftState, KeypadApi, 4, (std::uint32_t value), api.keypadChangeShiftState(value))
TARNEL_FORWARD(void, KeypadAppHandlesPowerKey, KeypadApi, 5, (), api.keypadAppHandlesPowerKey())
TARNEL_FORWARD(void, KeypadSetMode, KeypadApi, 6, (std::uint32_t value), api.keypadSetMode(value))

// --- BatteryApi ---
TARNEL_FORWARD(std::uint32_t, KovGetBatteryLevel, BatteryApi, 1, (), api.getBatteryLevel())
TARNEL_FORWARD(std::uint32_t, KovGetBatteryStatus, BatteryApi, 2, (), api.getBatteryStatus())
TARNEL_FORWARD(std::uint32_t, KovGetBatteryTemperature, BatteryApi, 3, (), api.getBatteryTemperature())
TARNEL_FORWARD(std::uint32_t, KovGetBatteryVoltage, BatteryApi, 4, (), api.getBatteryVoltage())
TARNEL_FORWARD(std::uint32_t, KovGetBatteryId, BatteryApi, 5, (), api.getBatteryId())
TARNEL_FORWARD(std::uint32_t, KovGetAvailableBatteryStats, BatteryApi, 6, (), api.getAvailableBatteryStats())
TARNEL_FORWARD(void, KovGetBatteryStats, BatteryApi, 7, (std::uint32_t value, void* buffer),
               api.getBatteryStats(value, buffer))

// --- PowerApi ---
TARNEL_FORWARD(void, KovInitiateReset, PowerApi, 1, (), api.initiateReset())
TARNEL_FORWARD(std::uint32_t, KovIsRebooting, PowerApi, 2, (), api.isRebooting())
TARNEL_FORWARD(std::uint32_t, KovRequestPowerOff, PowerApi, 3, (), api.requestPowerOff())
TARNEL_FORWARD(std::uint32_t, KovRequestFullPowerOff, PowerApi, 4, (), api.requestFullPowerOff())
TARNEL_FORWARD(std::uint32_t, KovRequestStorageMode, PowerApi, 5, (), api.requestStorageMode())

// --- InfoApi ---
TARNEL_FORWARD(void, KovGetDeviceInfo, InfoApi, 1, (void* deviceInfo), api.getDeviceInfo(deviceInfo))
TARNEL_FORWARD(void, KovGetDeviceSwPartList, InfoApi, 2, (void* record), api.getDeviceSwPartList(record))
TARNEL_FORWARD(void, KovGetDeviceHardwareInfo, InfoApi, 3, (void* record), api.getDeviceHardwareInfo(record))
TARNEL_FORWARD(std::uint32_t, KovGetAppParameters, InfoApi, 4, (void** pointer), api.getAppParameters(pointer))
TARNEL_FORWARD(std::uint32_t, KovGetMetricsBinary, InfoApi, 5, (void* buffer), api.getMetricsBinary(buffer))
TARNEL_FORWARD(void*, KovGetPackageVersionString, InfoApi, 6, (), api.getPackageVersionString())
TARNEL_FORWARD(std::uint32_t, KovIsDeviceCapable, InfoApi, 7, (std::uint32_t value), api.isDeviceCapable(value))

// --- LocalizationApi ---
TARNEL_FORWARD(void, KovGetLocalizationInfo, LocalizationApi, 1, (void* buffer), api.getLocalizationInfo(buffer))

// --- GpsApi ---
TARNEL_FORWARD(std::uint32_t, KovSetGPSMode, GpsApi, 1, (std::uint32_t value), api.setGPSMode(value))
TARNEL_FORWARD(std::uint32_t, KovGetGPSMode, GpsApi, 2, (), api.getGPSMode())
TARNEL_FORWARD(std::uint32_t, KovStartGpsLocation, GpsApi, 3, (std::uint32_t value1, std::uint32_t value2,
                                                               std::uint32_t value3),
               api.startGpsLocation(value1, value2, value3))
TARNEL_FORWARD(std::uint32_t, KovStopGpsLocation, GpsApi, 4, (), api.stopGpsLocation())
TARNEL_FORWARD(std::uint32_t, KovGetGpsLocation, GpsApi, 5, (std::uint32_t fixType, void* fix),
               api.getGpsLocation(fixType, fix))

// --- HolsterApi ---
TARNEL_FORWARD(std::uint16_t, KovHolsterStatus, HolsterApi, 1, (), api.holsterStatus())

// --- PeripheralApi ---
TARNEL_FORWARD(void, PeripheralRegister, PeripheralApi, 1, (), api.peripheralRegister())
TARNEL_FORWARD(void, PeripheralDeregister, PeripheralApi, 2, (), api.peripheralDeregister())
TARNEL_FORWARD(void, PeripheralPower, PeripheralApi, 3, (std::uint32_t value), api.peripheralPower(value))
TARNEL_FORWARD(void, PeripheralControlEnable, PeripheralApi, 4, (std::uint32_t value),
               api.peripheralControlEnable(value))
TARNEL_FORWARD(std::uint32_t, PeripheralStatus, PeripheralApi, 5, (), api.peripheralStatus())
TARNEL_FORWARD(void, PeripheralControl, PeripheralApi, 6, (std::uint32_t value), api.peripheralControl(value))

// --- IdleTimeApi ---
TARNEL_FORWARD(std::uint32_t, KovGetIdleTime, IdleTimeApi, 1, (), api.getIdleTime())
TARNEL_FORWARD(void, KovResetIdleTime, IdleTimeApi, 2, (), api.resetIdleTime())

// --- BootromMetrics ---
TARNEL_FORWARD(std::uint32_t, KovGetBootromMetricsBinary, BootromMetrics, 1, (void* buffer),
               api.getBootromMetricsBinary(buffer))
TARNEL_FORWARD(void*, GetBootromMetricsPtr, BootromMetrics, 2, (), api.getBootromMetricsPtr())

// --- EngineeringScreenApi ---
TARNEL_FORWARD(void, RadioEngineeringMode, EngineeringScreenApi, 1, (std::uint32_t value),
               api.radioEngineeringMode(value))
TARNEL_FORWARD(std::uint32_t, GetParvixAscii, EngineeringScreenApi, 2, (std::uint32_t value1, void* buffer1,
                                                                        void* buffer2, std::uint16_t value2),
               api.getParvixAscii(value1, buffer1, buffer2, value2))
TARNEL_FORWARD(std::uint32_t, RadioGetProfileString, EngineeringScreenApi, 3, (std::uint32_t value1,
                                                                               std::uint32_t value2,
                                                                               std::uint16_t value3),
               api.radioGetProfileString(value1, value2, value3))
TARNEL_FORWARD(std::uint32_t, RadioGetProfileStringDesc, EngineeringScreenApi, 4, (void* buffer,
                                                                                   std::uint16_t bufferLength),
               api.radioGetProfileStringDesc(buffer, bufferLength))
TARNEL_FORWARD(std::uint8_t, PmGetSlowClockRatio, EngineeringScreenApi, 5, (), api.pmGetSlowClockRatio())
