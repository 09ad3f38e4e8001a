// RuntimeLocalizationApi: the simulated handheld's locale, keyboard and
// keyboard variant as four-character codes (LocalizationApi).
//
// The record is built once at construction from the value texts of the
// options "locale" and "keyboard" (each without its first underscore) and
// "keyboard-variant" (as it stands): each code takes the first four
// characters, a shorter one is followed by zeros, and bytes 12 to 31 are
// zero. The three codes are logged. The record is read only afterwards.
#pragma once

#include "api/DeviceInterfaces.h"

#include <cstdint>
#include <string>

namespace tarnel {

struct LocalizationInfo {
    char locale[4];
    char keyboard[4];
    char keyboardVariant[4];
    std::uint8_t reserved[20];
};
static_assert(sizeof(LocalizationInfo) == 32, "the localization record is 32 bytes");

class RuntimeLocalizationApi : public Implementation<RuntimeLocalizationApi, LocalizationApi> {
public:
    explicit RuntimeLocalizationApi(OptionSet& options);

    void getLocalizationInfo(void* record) override;

    // The text without its first underscore.
    static std::string withoutFirstUnderscore(std::string text);

private:
    LocalizationInfo info_{};
};

} // namespace tarnel
