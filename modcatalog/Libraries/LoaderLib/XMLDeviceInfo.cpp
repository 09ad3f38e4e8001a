/*
 * Turns the text of a device description into three maps: language keys, device records by
 * hardware id, and module aliases. load parses the text into a tree, checks the root tag and then
 * runs the three section readers in turn, each of which clears its own map before filling it. The
 * first two sections must yield at least one entry, while the alias section is optional. The
 * outcome is kept in loaded_, which hasDevice and presentLanguages check before they look at the
 * maps. A caller then takes a record and applies it to a target device.
 */
#include "modcatalog/Libraries/LoaderLib/XMLDeviceInfo.h"

#include "modcatalog/Libraries/LoaderLib/LoaderModule.h"
#include "modcatalog/Libraries/LoaderLib/Logger.h"
#include "modcatalog/Libraries/LoaderLib/TargetDevice.h"
#include "modcatalog/Libraries/LoaderLib/TextRoutines.h"
#include "modcatalog/Libraries/LoaderLib/XmlDocument.h"

#include <cstdlib>
#include <cstring>

namespace modcatalog {

namespace {
constexpr const char* kSource = "LoaderLib/XMLDeviceInfo";
constexpr const char* kTag = "CDeviceXMLSrc";
} // namespace

// Text without leading hexadecimal digits gives 0, and "80000503" gives 0x80000503. Where unsigned
// long has 64 bits, larger values are clamped to 0xFFFFFFFF here, as strtoul itself does where it
// has 32.
std::uint32_t parseHex32(const char* text) {
    if (!text)
        return 0;
    unsigned long v = std::strtoul(text, nullptr, 16);
    return v > 0xFFFFFFFFul ? 0xFFFFFFFFu : std::uint32_t(v);
}

// "1.2" gives 1 << 16 | 2, or 0x10002. The minor part is read as a whole number, so "1.10" has
// minor 10 and ranks above "1.2". Null, empty and non-numeric texts end up as 1, not 0, which is
// kept for the two explicit words.
std::uint32_t parseJvmLevel(const char* text) {
    if (!text)
        text = "";
    if (compareNoCase(text, "none") == 0 || compareNoCase(text, "false") == 0)
        return 0;
    std::uint32_t major = std::uint32_t(std::atoi(text));
    std::uint32_t minor = 0;
    if (const char* dot = std::strchr(text, '.'))
        minor = std::uint32_t(std::atoi(dot + 1)) & 0xFFFF;
    // Only the low 16 bits of major are tested because the shift drops the rest: a major of 65536
    // with no minor would otherwise pack to 0 and read as "none".
    if ((major & 0xFFFF) != 0 || minor != 0)
        return major << 16 | minor;
    return 1;
}

// The JVM level goes into this record and not to the target, so jvmLevel stays 0 until this has
// run. Names starting with an underscore are held back from the target but remain in properties.
bool DeviceRecord::applyTo(TargetDevice& target) {
    for (const auto& [name, value] : properties) {
        if (compareNoCase(name, "JVMLevel") == 0) {
            jvmLevel = parseJvmLevel(value.c_str());
            continue;
        }
        if (!name.empty() && name[0] == '_')
            continue;
        target.define(name.c_str(), value.c_str());
    }
    return true;
}

CDeviceXMLSrc::CDeviceXMLSrc() = default;
CDeviceXMLSrc::~CDeviceXMLSrc() = default;

bool CDeviceXMLSrc::load(const std::string& text) {
    std::unique_ptr<XmlDocument> doc;
    try {
        doc = XmlDocument::parse(text);
    } catch (const XmlParseError& e) {
        MCLOG(kSource, kTag, kLogError, "Error parsing at line %d, column %d", e.line(), e.column());
        return false;
    }
    document_ = std::move(doc);
    const XmlElement& root = document_->root();
    if (root.name() != "devicesrc") {
        MCLOG(kSource, kTag, kLogError, "Invalid root tag \"%s\"", root.name().c_str());
        return false;
    }
    // The order matters through the short circuit: devices are read only once the language keys
    // have succeeded, and aliases only after both.
    if (loadLanguageKeys() && loadDevices())
        loaded_ = loadModuleAliases();
    else
        loaded_ = false;
    return loaded_;
}

bool CDeviceXMLSrc::loadLanguageKeys() {
    languageKeys_.clear();
    const XmlElement& keys = document_->root().child("languagekeys");
    if (keys.empty()) {
        MCLOG(kSource, kTag, kLogError, "Missing languagekeys tag in device xml file");
        return false;
    }
    // The element's text becomes the key and the attribute's value the module name, so <lang
    // keycodfile="k">09</lang> stores "09" -> "k". The attribute name matches in any case, the tag
    // names only exactly. A repeated key keeps its last value.
    for (const XmlElement* lang : keys.childrenNamed("lang"))
        for (const auto& a : lang->attributes())
            if (compareNoCase(a.name, "keycodfile") == 0)
                languageKeys_[lang->text()] = a.value;
    return !languageKeys_.empty();
}

bool CDeviceXMLSrc::loadDevices() {
    devices_.clear();
    const XmlElement& osfiles = document_->root().child("osfiles");
    if (osfiles.empty()) {
        MCLOG(kSource, kTag, kLogError, "Missing osfiles tag in device xml file");
        return false;
    }
    for (const XmlElement* os : osfiles.childrenNamed("os")) {
        DeviceRecord record;
        record.hardwareId = parseHex32(os->text().c_str());
        for (const auto& a : os->attributes())
            record.properties[a.name] = a.value;
        // A second entry with the same id replaces the whole earlier record; their properties are
        // not merged. An entry whose text holds no hexadecimal number is filed under id 0.
        devices_[record.hardwareId] = std::move(record);
    }
    return !devices_.empty();
}

// The map runs from the alias to its provider: module "a" with an inner "aliases" of module "b"
// stores "b" -> "a". A missing section is logged but still returns true, so it does not stop the
// description from loading.
bool CDeviceXMLSrc::loadModuleAliases() {
    moduleAliases_.clear();
    const XmlElement& aliases = document_->root().child("modulealiases");
    if (aliases.empty()) {
        MCLOG(kSource, kTag, kLogError, "No \"modulealiases\" tag in device xml file");
        return true;
    }
    int providers = 0, targets = 0;
    for (const XmlElement* alias : aliases.childrenNamed("alias")) {
        const XmlAttribute& module = alias->attribute("module");
        if (!module.present()) {
            MCLOG(kSource, kTag, kLogError, "Missing \"module\" attribute for \"alias\" tag");
            continue;
        }
        if (module.value.empty())
            continue;
        ++providers;
        for (const XmlElement* target : alias->childrenNamed("aliases")) {
            const XmlAttribute& name = target->attribute("module");
            if (!name.present()) {
                MCLOG(kSource, kTag, kLogError, "Missing \"module\" for alias \"%s\"", module.value.c_str());
                continue;
            }
            if (name.value.empty())
                continue;
            moduleAliases_[name.value] = module.value;
            // Counts assignments, so a name listed twice is counted twice though the map keeps
            // only its last provider.
            ++targets;
        }
    }
    MCLOG(kSource, kTag, kLogError, "Module aliases: %d providers for %d targets", providers, targets);
    return true;
}

bool CDeviceXMLSrc::hasDevice(std::uint32_t hardwareId) const {
    return loaded_ && devices_.count(hardwareId) != 0;
}

// An unknown id inserts an empty record, after which hasDevice would report that id as present in
// a loaded description; ask hasDevice first. The reference holds until the next load clears the
// map.
DeviceRecord& CDeviceXMLSrc::deviceRecord(std::uint32_t hardwareId) { return devices_[hardwareId]; }

// Ids are appended to whatever languageIds already holds, in the string order of the keys. The
// break gives at most one id per key even if several modules share the name. True means the
// description was loaded, not that a language was found.
bool CDeviceXMLSrc::presentLanguages(const std::vector<LoaderModule*>& modules,
                                     std::vector<std::uint32_t>& languageIds) const {
    if (!loaded_)
        return false;
    for (const auto& [key, moduleName] : languageKeys_) {
        for (LoaderModule* m : modules) {
            if (m && compareNoCase(m->name(), moduleName) == 0) {
                languageIds.push_back(parseHex32(key.c_str()));
                break;
            }
        }
    }
    return true;
}

} // namespace modcatalog
