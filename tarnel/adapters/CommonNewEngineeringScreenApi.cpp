/*
 * Gives callers an unsigned interface to eng_screens, whose functions return signed results. Each
 * call goes through asWord on its way back, and the adapter keeps no state of its own.
 */
#include "CommonNewEngineeringScreenApi.h"

#include "common/src/EngineeringScreens.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::CommonNewEngineeringScreenApi);

namespace tarnel {

namespace {

// Keeps the bit pattern, so 0 stays 0 and -1 becomes 0xFFFFFFFF. A caller must cast back to a
// signed 32-bit type before testing for a negative code; as an unsigned word it is never below
// zero.
std::uint32_t asWord(std::int32_t result) {
    return static_cast<std::uint32_t>(result);
}

} // namespace

CommonNewEngineeringScreenApi::CommonNewEngineeringScreenApi(OptionSet& /*options*/) {}

std::uint32_t CommonNewEngineeringScreenApi::eScreenSetActive(std::uint32_t value) {
    return asWord(eng_screens::setActive(value));
}

std::uint32_t CommonNewEngineeringScreenApi::eScreenGetScreenInfo(void* record) {
    return asWord(eng_screens::getScreenInfo(record));
}

std::uint32_t CommonNewEngineeringScreenApi::eScreenGetItemInfo(void* record, void* pointer) {
    return asWord(eng_screens::getItemInfo(record, pointer));
}

std::uint32_t CommonNewEngineeringScreenApi::eScreenGetItemData(void* record, void* pointer) {
    return asWord(eng_screens::getItemData(record, pointer));
}

std::uint32_t CommonNewEngineeringScreenApi::eScreenGetMenuInfo(void* record, void* pointer) {
    return asWord(eng_screens::getMenuInfo(record, pointer));
}

std::uint32_t CommonNewEngineeringScreenApi::eScreenDoAction(void* record) {
    return asWord(eng_screens::doAction(record));
}

std::uint32_t CommonNewEngineeringScreenApi::eScreenKeyPressed(void* record, std::uint32_t value) {
    return asWord(eng_screens::keyPressed(record, value));
}

} // namespace tarnel
