// TargetDevice: the simulated handheld as the descriptor readers see it.
//
// A set of named definitions (texts such as "_flashSize" = "64M",
// "_platformVersion" = "4.2.0.64", or device properties like "radio"), and the
// module entry that stands for the device's platform. Descriptor elements
// carry attribute patterns that must match the definition of the same name:
// alternatives separated by "|" (compared without regard to case), a leading
// "~" negating, or a range "[lo,hi)" for the flash size (numbers with K/M
// suffixes) and for the platform and applications versions.
//
// expandVariables substitutes "%name%" and "%name:Vn%" references in
// package texts.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace modcatalog {

class ModuleEntry;

class TargetDevice {
public:
    // A target device for the OS image of `ownerEntry` (not owned; may be null).
    explicit TargetDevice(ModuleEntry* ownerEntry, bool ownsEntry = false);
    // A target device that owns the entry of its OS image.
    explicit TargetDevice(std::unique_ptr<ModuleEntry> ownerEntry);
    ~TargetDevice();
    TargetDevice(const TargetDevice&) = delete;
    TargetDevice& operator=(const TargetDevice&) = delete;

    // A null value removes the definition.
    void define(const char* name, const char* value);
    // Null for a null or empty name or an undefined one.
    const char* lookup(const char* name) const;
    bool matchAttribute(const char* name, const char* pattern) const;
    bool matchAttributeFor(const char* name, const char* pattern) const { return matchAttribute(name, pattern); }
    bool matchRange(const char* name, const char* value, const char* rangeText) const;

    ModuleEntry* ownerEntry() const noexcept { return owner_; }
    const std::map<std::string, std::string>& definitions() const noexcept { return definitions_; }

private:
    std::map<std::string, std::string> definitions_;
    ModuleEntry* owner_;
    std::unique_ptr<ModuleEntry> ownedEntry_; // owner_, when owned
};

// Substitutes the "%name%" / "%name:format%" references of text; true when at
// least one was substituted. "_appsVersion"/"_appVersion" take appVersion.
bool expandVariables(std::string& out, const std::string& text, const char* appVersion, const TargetDevice* target);
// The value as a version with the format's "Vn" component count.
std::string formatVersionAs(const std::string& format, const std::string& value);

} // namespace modcatalog
