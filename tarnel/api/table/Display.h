// Exports of the display. See ExportTable.h.

// --- LcdApi ---
TARNEL_FORWARD(void, LcdBitBlt, LcdApi, 1, (void* bitmap1, std::int32_t value1, std::int32_t value2,
                                            std::int32_t value3, std::int32_t value4, void* bitmap2,
                                            std::int32_t value5, std::int32_t value6, std::uint32_t value7),
               api.lcdBitBlt(bitmap1, value1, value2, value3, value4, bitmap2, value5, value6, value7))
TARNEL_FORWARD(void, LcdBitBltToLcdBuffer, LcdApi, 2, (void* bitmap, std::int32_t value1, std::int32_t value2,
                                                       std::int32_t value3, std::int32_t value4, std::int32_t value5,
                                                       std::int32_t value6, std::uint32_t value7),
               api.lcdBitBltToLcdBuffer(bitmap, value1, value2, value3, value4, value5, value6, value7))
TARNEL_FORWARD(void, LcdClearDisplay, LcdApi, 3, (), api.lcdClearDisplay())
TARNEL_FORWARD(void, LcdUpdate, LcdApi, 4, (), api.lcdUpdate())
TARNEL_FORWARD(void, LcdGetConfig, LcdApi, 5, (void* config), api.lcdGetConfig(config))
TARNEL_FORWARD(std::uint32_t, LcdGetContrast, LcdApi, 6, (), api.lcdGetContrast())
TARNEL_FORWARD(void, LcdIconsEnabled, LcdApi, 7, (std::uint32_t value), api.lcdIconsEnabled(value))
TARNEL_FORWARD(void, LcdSetContrast, LcdApi, 8, (std::uint32_t value), api.lcdSetContrast(value))
TARNEL_FORWARD(void, LcdSetCurrentFont, LcdApi, 9, (std::uint32_t value), api.lcdSetCurrentFont(value))
TARNEL_FORWARD(void, LcdPutStringXY, LcdApi, 10, (std::int32_t x, std::int32_t y, const char* text,
                                                  std::int32_t length, std::uint8_t value),
               api.lcdPutStringXY(x, y, text, length, value))
TARNEL_FORWARD(std::uint32_t, LcdGetStringWidth, LcdApi, 11, (const char* text, std::int32_t length),
               api.lcdGetStringWidth(text, length))
TARNEL_FORWARD(void, LcdDisplayHourglass, LcdApi, 12, (std::uint32_t value), api.lcdDisplayHourglass(value))
TARNEL_FORWARD(void, LcdDrawBox, LcdApi, 13, (std::int32_t value1, std::int32_t value2, std::int32_t value3,
                                              std::int32_t value4),
               api.lcdDrawBox(value1, value2, value3, value4))
TARNEL_FORWARD(void, LcdDrawLine, LcdApi, 14, (std::uint32_t value1, std::int32_t value2, std::int32_t value3,
                                               std::int32_t value4, std::int32_t value5),
               api.lcdDrawLine(value1, value2, value3, value4, value5))
TARNEL_FORWARD(void, LcdEnableHourglass, LcdApi, 15, (std::uint32_t value), api.lcdEnableHourglass(value))
TARNEL_FORWARD(std::uint32_t, LcdSetupPartialDisplayMode, LcdApi, 16, (void* record, std::uint32_t value),
               api.lcdSetupPartialDisplayMode(record, value))
TARNEL_FORWARD(std::uint32_t, LcdSetPowerSavingMode, LcdApi, 17, (std::uint32_t value1, std::uint32_t value2),
               api.lcdSetPowerSavingMode(value1, value2))
TARNEL_FORWARD(void, LcdSetIcon, LcdApi, 18, (std::uint8_t value1, std::uint32_t value2),
               api.lcdSetIcon(value1, value2))
TARNEL_FORWARD(void, LcdPasteIcons, LcdApi, 19, (), api.lcdPasteIcons())
TARNEL_FORWARD(void, LcdPasteIconsDoSync, LcdApi, 20, (), api.lcdPasteIconsDoSync())
TARNEL_FORWARD(void, DisplayFailure, LcdApi, 21, (std::uint32_t value), api.displayFailure(value))
TARNEL_FORWARD(std::uint32_t, LcdDisplayHourglassSync, LcdApi, 22, (std::uint32_t value),
               api.lcdDisplayHourglassSync(value))
TARNEL_FORWARD(std::uint32_t, LcdEnableHourglassSync, LcdApi, 23, (std::uint32_t value),
               api.lcdEnableHourglassSync(value))
TARNEL_FORWARD(std::uint32_t, LcdHourglassTickSync, LcdApi, 24, (), api.lcdHourglassTickSync())
TARNEL_FORWARD(void, LcdUpdateSync, LcdApi, 25, (std::uint16_t x, std::uint16_t y, std::uint16_t value1,
                                                 std::uint16_t value2),
               api.lcdUpdateSync(x, y, value1, value2))
TARNEL_FORWARD(void, LcdSetBackLight, LcdApi, 26, (std::uint32_t value), api.lcdSetBackLight(value))
TARNEL_FORWARD(void, LcdSetBackLightBrightness, LcdApi, 27, (std::uint8_t value), api.lcdSetBackLightBrightness(value))

// --- ColourLcdApi ---
TARNEL_FORWARD(void, LcdUpdateColour, ColourLcdApi, 1, (std::uint16_t x, std::uint16_t y, std::uint16_t value1,
                                                        std::uint16_t value2),
               api.lcdUpdateColour(x, y, value1, value2))
TARNEL_FORWARD(void, LcdSetColour, ColourLcdApi, 2, (std::uint32_t value), api.lcdSetColour(value))

// --- MonochromeLcdApi ---
TARNEL_FORWARD(void*, LcdScreenContext, MonochromeLcdApi, 1, (void* bitmap), api.lcdScreenContext(bitmap))

// --- OverlayApi ---
TARNEL_FORWARD(std::uint32_t, CreateOverlay, OverlayApi, 1, (std::uint16_t* word, void* record, std::uint32_t value),
               api.createOverlay(word, record, value))
TARNEL_FORWARD(std::uint32_t, DeleteOverlay, OverlayApi, 2, (std::uint16_t value), api.deleteOverlay(value))
TARNEL_FORWARD(std::uint32_t, SetOverlayState, OverlayApi, 3, (std::uint16_t value1, std::uint32_t value2),
               api.setOverlayState(value1, value2))
TARNEL_FORWARD(std::uint32_t, GetOverlayPosition, OverlayApi, 4, (std::uint16_t value, std::uint16_t* word1,
                                                                  std::uint16_t* word2),
               api.getOverlayPosition(value, word1, word2))
TARNEL_FORWARD(std::uint32_t, SetOverlayPosition, OverlayApi, 5, (std::uint16_t value1, std::uint16_t value2,
                                                                  std::uint16_t value3),
               api.setOverlayPosition(value1, value2, value3))
TARNEL_FORWARD(void, OvInsertOrdered, OverlayApi, 6, (void* record), api.ovInsertOrdered(record))
TARNEL_FORWARD(void, OvRemoveOrdered, OverlayApi, 7, (void* record), api.ovRemoveOrdered(record))
TARNEL_FORWARD(void, ApplyOverlayToBuf, OverlayApi, 8, (std::uint32_t value1, std::uint32_t value2,
                                                        std::uint32_t value3, std::uint32_t value4),
               api.applyOverlayToBuf(value1, value2, value3, value4))
TARNEL_FORWARD(void, SetOverlayStateSync, OverlayApi, 9, (std::uint16_t value1, std::uint32_t value2),
               api.setOverlayStateSync(value1, value2))

// --- LcdThemeApi ---
TARNEL_FORWARD(void, LcdSetDefaultThemeImage, LcdThemeApi, 1, (std::uint32_t value), api.lcdSetDefaultThemeImage(value))
TARNEL_FORWARD(std::uint32_t, LcdSetThemeImage, LcdThemeApi, 2, (std::uint32_t value1, const void* value2,
                                                                 std::uint16_t value3, std::uint16_t value4,
                                                                 std::uint32_t value5, std::uint16_t value6),
               api.lcdSetThemeImage(value1, value2, value3, value4, value5, value6))
TARNEL_FORWARD(void, SetThemeImageSync, LcdThemeApi, 3, (std::uint32_t value1, void* pointer, std::uint16_t value2,
                                                         std::uint32_t value3, std::uint32_t value4),
               api.setThemeImageSync(value1, pointer, value2, value3, value4))

// --- LcdDriver ---
TARNEL_FORWARD(std::uint32_t, LcdActuallyConnected, LcdDriver, 1, (), api.lcdActuallyConnected())
TARNEL_FORWARD(std::uint32_t, LcdGetPowerSavingFeatures, LcdDriver, 2, (std::uint32_t value),
               api.lcdGetPowerSavingFeatures(value))
TARNEL_FORWARD(void, LcdSetPowerSavingModeSync, LcdDriver, 3, (std::uint32_t value1, std::uint32_t value2),
               api.lcdSetPowerSavingModeSync(value1, value2))

// --- MonochromeLcdDriver ---
TARNEL_FORWARD(void, LcdBitBltToLcd, MonochromeLcdDriver, 1, (void* bitmap, std::int32_t value1, std::int32_t value2,
                                                              std::int32_t value3, std::int32_t value4,
                                                              std::int32_t value5, std::int32_t value6,
                                                              std::uint32_t value7),
               api.lcdBitBltToLcd(bitmap, value1, value2, value3, value4, value5, value6, value7))
TARNEL_FORWARD(void, LcdHwAdjustContrast, MonochromeLcdDriver, 2, (std::uint32_t value), api.lcdHwAdjustContrast(value))

// --- ColourLcdDriver ---
TARNEL_FORWARD(void, LcdBitBltToLcdColour, ColourLcdDriver, 1, (void* bitmap, std::int32_t value1,
                                                                std::int32_t value2, std::int32_t value3,
                                                                std::int32_t value4),
               api.lcdBitBltToLcdColour(bitmap, value1, value2, value3, value4))
TARNEL_FORWARD(void, LcdSetupPartialDisplayModeSync, ColourLcdDriver, 2, (std::uint32_t value1, std::uint32_t value2),
               api.lcdSetupPartialDisplayModeSync(value1, value2))
TARNEL_FORWARD(void, DrawOverlayOnScreen, ColourLcdDriver, 3, (void* record), api.drawOverlayOnScreen(record))

// --- LcdBacklight ---
TARNEL_FORWARD(void, LcdHwSetBackLight, LcdBacklight, 1, (std::uint32_t value), api.lcdHwSetBackLight(value))
TARNEL_FORWARD(void, LcdSetBackLightBrightnessHw, LcdBacklight, 2, (std::uint8_t value),
               api.lcdSetBackLightBrightnessHw(value))

// --- BacklightApi ---
TARNEL_FORWARD(void, KovSetBacklight, BacklightApi, 1, (std::uint32_t backlightType, std::uint32_t value),
               api.setBacklight(backlightType, value))
TARNEL_FORWARD(std::uint32_t, KovGetBacklight, BacklightApi, 2, (std::uint32_t backlightType),
               api.getBacklight(backlightType))
TARNEL_FORWARD(void, KovSetBacklightBrightness, BacklightApi, 3, (std::uint32_t backlightType, std::uint32_t value),
               api.setBacklightBrightness(backlightType, value))
TARNEL_FORWARD(std::uint32_t, KovGetBacklightConfig, BacklightApi, 4, (std::uint32_t backlightType, void* record),
               api.getBacklightConfig(backlightType, record))
TARNEL_FORWARD(std::uint32_t, KovGetBacklightTypesSupported, BacklightApi, 5, (), api.getBacklightTypesSupported())

// --- LedApi ---
TARNEL_FORWARD(void, KovConfigureLEDs, LedApi, 1, (std::uint32_t value1, std::uint32_t value2, std::uint32_t value3),
               api.configureLEDs(value1, value2, value3))
TARNEL_FORWARD(void, KovSetLed, LedApi, 2, (std::uint32_t value1, std::uint32_t value2), api.setLed(value1, value2))

// --- TriColourLedApi ---
TARNEL_FORWARD(void, KovSetLedColour, TriColourLedApi, 1, (std::uint32_t value1, std::uint32_t value2,
                                                           std::uint32_t value3),
               api.setLedColour(value1, value2, value3))
TARNEL_FORWARD(void, KovSetLedColourPattern, TriColourLedApi, 2, (const void* value1, std::uint16_t value2,
                                                                  std::uint32_t value3),
               api.setLedColourPattern(value1, value2, value3))
