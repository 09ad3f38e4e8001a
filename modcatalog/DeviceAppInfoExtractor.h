// DeviceAppInfoExtractor: the catalogue's front end.
//
// One run reads the simulator configuration, builds the input device
// configuration (hardware id, flash size, a platform module for the device's
// platform version), loads the descriptor folder and the device description
// into a package database, applies the configuration's exclude and select
// lists, the default selection and resolution, and turns the result into
// AppInfo and ModuleInfo objects. Everything but those objects and the log
// is torn down before the run returns.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "modcatalog/AppInfo.h"

namespace modcatalog {

class DeviceAppInfoExtractor {
public:
    struct Configuration {
        std::uint32_t hardwareId = 0;
        std::uint32_t flashSize = 0;
        std::string platformVersion;
        std::string descriptorFolder; // ends in one separator
        std::string deviceInfoPath;
        std::vector<std::string> select;
        std::vector<std::string> exclude;
    };

    // The whole run; the lists are only appended to, and only on success.
    static bool run(const char* configPath, const char* logPath, std::list<AppInfo*>& apps,
                    std::list<ModuleInfo*>& modules);

    // Reads the configuration file (steps that log and fail on bad input).
    static bool readConfiguration(const char* configPath, Configuration& out);
};

} // namespace modcatalog
