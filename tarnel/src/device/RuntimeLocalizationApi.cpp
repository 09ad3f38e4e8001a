/*
 * Turns three option texts into four-byte codes at construction and afterwards only copies the
 * finished record out. The underscore must go before the cut to four characters: "en_US" becomes
 * "enUS", while cutting first would leave "en_U".
 */
#include "RuntimeLocalizationApi.h"

#include "module/Option.h"
#include "module/OptionSet.h"
#include "util/LogPrint.h"

#include <algorithm>
#include <cstring>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::RuntimeLocalizationApi);

namespace tarnel {

namespace {

const char* const kSource = "src/device/RuntimeLocalizationApi";

// Adds no terminator and leaves the remaining bytes alone, so a short text relies on the record
// having been zeroed by its initialiser.
void copyCode(char (&code)[4], const std::string& text) {
    std::memcpy(code, text.data(), std::min(sizeof code, text.size()));
}

// An unset option gives an empty text and so a code of four zero bytes.
std::string valueText(OptionSet& options, const std::string& name) {
    const Option& option = options.findOption(name);
    return option.isSet() ? option.getValueText() : std::string();
}

} // namespace

std::string RuntimeLocalizationApi::withoutFirstUnderscore(std::string text) {
    const std::size_t underscore = text.find('_');
    if (underscore != std::string::npos) {
        text.erase(underscore, 1);
    }
    return text;
}

RuntimeLocalizationApi::RuntimeLocalizationApi(OptionSet& options) {
    copyCode(info_.locale, withoutFirstUnderscore(valueText(options, "locale")));
    copyCode(info_.keyboard, withoutFirstUnderscore(valueText(options, "keyboard")));
    copyCode(info_.keyboardVariant, valueText(options, "keyboard-variant"));
    const auto line = [](const char* format, const char (&code)[4]) {
        // The codes have no terminating zero, so they are logged character by character.
        LogPrint(0, kSource, __LINE__, format, code[0], code[1], code[2], code[3]);
    };
    line("Localization = %c%c%c%c", info_.locale);
    line("Keyboard = %c%c%c%c", info_.keyboard);
    line("KeyboardVariant = %c%c%c%c", info_.keyboardVariant);
}

void RuntimeLocalizationApi::getLocalizationInfo(void* record) {
    std::memcpy(record, &info_, sizeof info_);
}

} // namespace tarnel
