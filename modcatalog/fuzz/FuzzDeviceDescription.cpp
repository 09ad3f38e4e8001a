// Fuzz target: the device description reader ("device.xml").
#include "FuzzMain.h"

#include "modcatalog/Libraries/LoaderLib/TargetDevice.h"
#include "modcatalog/Libraries/LoaderLib/XMLDeviceInfo.h"

// The text is built with an explicit size, so zero bytes inside the input reach the parser instead
// of ending it early.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    modcatalog::CDeviceXMLSrc description;
    if (description.load(std::string(reinterpret_cast<const char*>(data), size))) {
        // Both ids occur in the seed; hasDevice is asked first because deviceRecord would insert a
        // missing one.
        for (std::uint32_t id : {0u, 0x80000503u}) {
            if (description.hasDevice(id)) {
                modcatalog::TargetDevice target(nullptr, false);
                description.deviceRecord(id).applyTo(target);
            }
        }
        std::vector<std::uint32_t> ids;
        // With no modules the language keys are still walked, but nothing matches and ids stays
        // empty.
        description.presentLanguages({}, ids);
    }
    return 0;
}

namespace {

// Valid inputs that the plain driver mutates.
std::vector<std::string> seeds() {
    // Holds both required sections, so the unmutated seed loads. The entry for id 0 has no
    // attributes and so applies an empty record.
    return {R"(<devicesrc><languagekeys><lang keycodfile="net_kov_keys_en">09</lang></languagekeys>
<osfiles><os JVMLevel="1.2" radio="mobitex">80000503</os><os>0</os></osfiles>
<modulealiases><alias module="a"><aliases module="b"/></alias></modulealiases></devicesrc>)"};
}

} // namespace

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) { return tarnel::fuzz::runPlainMainOnSeeds(argc, argv, seeds()); }
#endif
