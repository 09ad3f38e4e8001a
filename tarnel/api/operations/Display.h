// The operations of the interfaces of the display, in entry order
// (entry 0, getInterfaceInfo, comes from the module framework). See
// InterfaceTable.h for the macros.

TARNEL_INTERFACE(LcdApi,
    TARNEL_OPERATION(1, void, lcdBitBlt, (void* bitmap1, std::int32_t value1, std::int32_t value2,
                                          std::int32_t value3, std::int32_t value4, void* bitmap2,
                                          std::int32_t value5, std::int32_t value6, std::uint32_t value7),
        (bitmap1, value1, value2, value3, value4, bitmap2, value5, value6, value7))
    TARNEL_OPERATION(2, void, lcdBitBltToLcdBuffer, (void* bitmap, std::int32_t value1, std::int32_t value2,
                                                     std::int32_t value3, std::int32_t value4, std::int32_t value5,
                                                     std::int32_t value6, std::uint32_t value7),
        (bitmap, value1, value2, value3, value4, value5, value6, value7))
    TARNEL_OPERATION(3, void, lcdClearDisplay, (), ())
    TARNEL_OPERATION(4, void, lcdUpdate, (), ())
    TARNEL_OPERATION(5, void, lcdGetConfig, (void* config), (config))
    TARNEL_OPERATION(6, std::uint32_t, lcdGetContrast, (), ())
    TARNEL_OPERATION(7, void, lcdIconsEnabled, (std::uint32_t value), (value))
    TARNEL_OPERATION(8, void, lcdSetContrast, (std::uint32_t value), (value))
    TARNEL_OPERATION(9, void, lcdSetCurrentFont, (std::uint32_t value), (value))
    TARNEL_OPERATION(10, void, lcdPutStringXY, (std::int32_t x, std::int32_t y, const char* text, std::int32_t length,
                                                std::uint8_t value),
        (x, y, text, length, value))
    TARNEL_OPERATION(11, std::uint32_t, lcdGetStringWidth, (const char* text, std::int32_t length), (text, length))
    TARNEL_OPERATION(12, void, lcdDisplayHourglass, (std::uint32_t value), (value))
    TARNEL_OPERATION(13, void, lcdDrawBox, (std::int32_t value1, std::int32_t value2, std::int32_t value3,
                                            std::int32_t value4),
        (value1, value2, value3, value4))
    TARNEL_OPERATION(14, void, lcdDrawLine, (std::uint32_t value1, std::int32_t value2, std::int32_t value3,
                                             std::int32_t value4, std::int32_t value5),
        (value1, value2, value3, value4, value5))
    TARNEL_OPERATION(15, void, lcdEnableHourglass, (std::uint32_t value), (value))
    TARNEL_OPERATION(16, std::uint32_t, lcdSetupPartialDisplayMode, (void* record, std::uint32_t value),
        (record, value))
    TARNEL_OPERATION(17, std::uint32_t, lcdSetPowerSavingMode, (std::uint32_t value1, std::uint32_t value2),
        (value1, value2))
    TARNEL_OPERATION(18, void, lcdSetIcon, (std::uint8_t value1, std::uint32_t value2), (value1, value2))
    TARNEL_OPERATION(19, void, lcdPasteIcons, (), ())
    TARNEL_OPERATION(20, void, lcdPasteIconsDoSync, (), ())
    TARNEL_OPERATION(21, void, displayFailure, (std::uint32_t value), (value))
    TARNEL_OPERATION(22, std::uint32_t, lcdDisplayHourglassSync, (std::uint32_t value), (value))
    TARNEL_OPERATION(23, std::uint32_t, lcdEnableHourglassSync, (std::uint32_t value), (value))
    TARNEL_OPERATION(24, std::uint32_t, lcdHourglassTickSync, (), ())
    TARNEL_OPERATION(25, void, lcdUpdateSync, (std::uint16_t x, std::uint16_t y, std::uint16_t value1,
                                               std::uint16_t value2),
        (x, y, value1, value2))
    TARNEL_OPERATION(26, void, lcdSetBackLight, (std::uint32_t value), (value))
    TARNEL_OPERATION(27, void, lcdSetBackLightBrightness, (std::uint8_t value), (value))
)
TARNEL_INTERFACE(ColourLcdApi,
    TARNEL_OPERATION(1, void, lcdUpdateColour, (std::uint16_t x, std::uint16_t y, std::uint16_t value1,
                                                std::uint16_t value2),
        (x, y, value1, value2))
    TARNEL_OPERATION(2, void, lcdSetColour, (std::uint32_t value), (value))
)
TARNEL_INTERFACE(MonochromeLcdApi,
    TARNEL_OPERATION(1, void*, lcdScreenContext, (void* bitmap), (bitmap))
)
TARNEL_INTERFACE(OverlayApi,
    TARNEL_OPERATION(1, std::uint32_t, createOverlay, (std::uint16_t* word, void* record, std::uint32_t value),
        (word, record, value))
    TARNEL_OPERATION(2, std::uint32_t, deleteOverlay, (std::uint16_t value), (value))
    TARNEL_OPERATION(3, std::uint32_t, setOverlayState, (std::uint16_t value1, std::uint32_t value2), (value1, value2))
    TARNEL_OPERATION(4, std::uint32_t, getOverlayPosition, (std::uint16_t value, std::uint16_t* word1,
                                                            std::uint16_t* word2),
        (value, word1, word2))
    TARNEL_OPERATION(5, std::uint32_t, setOverlayPosition, (std::uint16_t value1, std::uint16_t value2,
                                                            std::uint16_t value3),
        (value1, value2, value3))
    TARNEL_OPERATION(6, void, ovInsertOrdered, (void* record), (record))
    TARNEL_OPERATION(7, void, ovRemoveOrdered, (void* record), (record))
    TARNEL_OPERATION(8, void, applyOverlayToBuf, (std::uint32_t value1, std::uint32_t value2, std::uint32_t value3,
                                                  std::uint32_t value4),
        (value1, value2, value3, value4))
    TARNEL_OPERATION(9, void, setOverlayStateSync, (std::uint16_t value1, std::uint32_t value2), (value1, value2))
)
TARNEL_INTERFACE(LcdThemeApi,
    TARNEL_OPERATION(1, void, lcdSetDefaultThemeImage, (std::uint32_t value), (value))
    TARNEL_OPERATION(2, std::uint32_t, lcdSetThemeImage, (std::uint32_t value1, const void* value2,
                                                          std::uint16_t value3, std::uint16_t value4,
                                                          std::uint32_t value5, std::uint16_t value6),
        (value1, value2, value3, value4, value5, value6))
    TARNEL_OPERATION(3, void, setThemeImageSync, (std::uint32_t value1, void* pointer, std::uint16_t value2,
                                                  std::uint32_t value3, std::uint32_t value4),
        (value1, pointer, value2, value3, value4))
)
TARNEL_INTERFACE(LcdDriver,
    TARNEL_OPERATION(1, std::uint32_t, lcdActuallyConnected, (), ())
    TARNEL_OPERATION(2, std::uint32_t, lcdGetPowerSavingFeatures, (std::uint32_t value), (value))
    TARNEL_OPERATION(3, void, lcdSetPowerSavingModeSync, (std::uint32_t value1, std::uint32_t value2), (value1, value2))
)
TARNEL_INTERFACE(MonochromeLcdDriver,
    TARNEL_OPERATION(1, void, lcdBitBltToLcd, (void* bitmap, std::int32_t value1, std::int32_t value2,
                                               std::int32_t value3, std::int32_t value4, std::int32_t value5,
                                               std::int32_t value6, std::uint32_t value7),
        (bitmap, value1, value2, value3, value4, value5, value6, value7))
    TARNEL_OPERATION(2, void, lcdHwAdjustContrast, (std::uint32_t value), (value))
)
TARNEL_INTERFACE(ColourLcdDriver,
    TARNEL_OPERATION(1, void, lcdBitBltToLcdColour, (void* bitmap, std::int32_t value1, std::int32_t value2,
                                                     std::int32_t value3, std::int32_t value4),
        (bitmap, value1, value2, value3, value4))
    TARNEL_OPERATION(2, void, lcdSetupPartialDisplayModeSync, (std::uint32_t value1, std::uint32_t value2),
        (value1, value2))
    TARNEL_OPERATION(3, void, drawOverlayOnScreen, (void* record), (record))
)
TARNEL_INTERFACE(LcdBacklight,
    TARNEL_OPERATION(1, void, lcdHwSetBackLight, (std::uint32_t value), (value))
    TARNEL_OPERATION(2, void, lcdSetBackLightBrightnessHw, (std::uint8_t value), (value))
)
TARNEL_INTERFACE(BacklightApi,
    TARNEL_OPERATION(1, void, setBacklight, (std::uint32_t backlightType, std::uint32_t value), (backlightType, value))
    TARNEL_OPERATION(2, std::uint32_t, getBacklight, (std::uint32_t backlightType), (backlightType))
    TARNEL_OPERATION(3, void, setBacklightBrightness, (std::uint32_t backlightType, std::uint32_t value),
        (backlightType, value))
    TARNEL_OPERATION(4, std::uint32_t, getBacklightConfig, (std::uint32_t backlightType, void* record),
        (backlightType, record))
    TARNEL_OPERATION(5, std::uint32_t, getBacklightTypesSupported, (), ())
)
TARNEL_INTERFACE(LedApi,
    TARNEL_OPERATION(1, void, configureLEDs, (std::uint32_t value1, std::uint32_t value2, std::uint32_t value3),
        (value1, value2, value3))
    TARNEL_OPERATION(2, void, setLed, (std::uint32_t value1, std::uint32_t value2), (value1, value2))
)
TARNEL_INTERFACE(TriColourLedApi,
    TARNEL_OPERATION(1, void, setLedColour, (std::uint32_t value1, std::uint32_t value2, std::uint32_t value3),
        (value1, value2, value3))
    TARNEL_OPERATION(2, void, setLedColourPattern, (const void* value1, std::uint16_t value2, std::uint32_t value3),
        (value1, value2, value3))
)
