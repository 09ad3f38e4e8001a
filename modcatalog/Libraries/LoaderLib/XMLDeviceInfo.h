// CDeviceXMLSrc: the reader of the device description ("device.xml").
//
// The file (root "devicesrc") tells the catalogue, for every hardware id in
// its "osfiles" section, the device's properties and JVM level; in its
// "languagekeys" section which key-code module stands for which language
// (a hexadecimal language id); and in "modulealiases" which module names are
// aliases of others. A failed parse or a missing required section leaves the
// description unloaded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace modcatalog {

class TargetDevice;
class LoaderModule;
class XmlDocument;

// "none"/"false" -> 0; otherwise major.minor packed as major << 16 | minor,
// and 1 when both are 0.
std::uint32_t parseJvmLevel(const char* text);
// The C library's base-16 unsigned conversion (blanks, optional 0x).
std::uint32_t parseHex32(const char* text);

struct DeviceRecord {
    std::map<std::string, std::string> properties;
    std::uint32_t hardwareId = 0;
    std::uint32_t jvmLevel = 0;

    bool applyTo(TargetDevice& target);
};

class CDeviceXMLSrc {
public:
    CDeviceXMLSrc();
    ~CDeviceXMLSrc();

    bool load(const std::string& text);
    bool loaded() const noexcept { return loaded_; }
    bool hasDevice(std::uint32_t hardwareId) const;
    DeviceRecord& deviceRecord(std::uint32_t hardwareId);
    bool presentLanguages(const std::vector<LoaderModule*>& modules, std::vector<std::uint32_t>& languageIds) const;

    const std::map<std::string, std::string>& languageKeys() const noexcept { return languageKeys_; }
    const std::map<std::string, std::string>& moduleAliases() const noexcept { return moduleAliases_; }

private:
    bool loadLanguageKeys();
    bool loadDevices();
    bool loadModuleAliases();

    std::unique_ptr<XmlDocument> document_;
    std::map<std::uint32_t, DeviceRecord> devices_;
    std::map<std::string, std::string> languageKeys_;
    std::map<std::string, std::string> moduleAliases_;
    bool loaded_ = false;
};

} // namespace modcatalog
