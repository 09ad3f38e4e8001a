// ARMModule: the handheld operating system's flash image.
//
// The image (little-endian words) carries an image tag at offset 32, its
// load address at 36 and the device address of its OS header at 40; device
// addresses become file offsets by subtracting the load address. From the OS
// header (copied into a 312-byte record, followed by a 124-byte area for the
// header's extension block) the reader takes the hardware id, the legacy OS
// version and, for newer headers, the PackageVersion text, which is trusted
// unless the reject table lists it. Every address and length taken from the
// image is checked against the file: an image that points outside itself is
// refused (16), never read out of bounds.
//
// The name of the last image read for each hardware id is remembered for
// the process (`osModuleNameForHardwareId`), for the platform module.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modcatalog/Libraries/LoaderLib/LoaderModule.h"
#include "modcatalog/Libraries/LoaderLib/Status.h"

namespace modcatalog {

class ArmImage {
public:
    static constexpr std::size_t kRecordSize = 312;
    static constexpr std::size_t kExtensionSize = 124;

    // Ok, or why the file is not a usable OS image (its fixed number:
    // code(status, StatusInterface::OsImage)).
    Status load(const std::string& path);

    std::uint32_t recordWord(std::size_t offset) const;
    std::uint16_t recordHalf(std::size_t offset) const;
    std::uint32_t hardwareId() const { return recordWord(124); }
    std::uint32_t legacyVersion() const { return recordWord(128); }
    std::uint32_t headerVersion() const { return recordWord(0); }
    std::uint32_t startAddress() const { return recordWord(8); }
    std::uint32_t endAddress() const { return recordWord(12); }
    // The PackageVersion text of headers of version 0x30006 or above.
    std::optional<std::string> packageVersion() const;

private:
    std::array<std::uint8_t, kRecordSize + kExtensionSize> record_{};
    std::vector<std::uint8_t> image_;
};

class ARMModule : public LoaderModule {
public:
    explicit ARMModule(const std::string& path);
    int kind() const override { return kArmModule; }
    std::uint32_t property(int which) const override;
    bool staysOutOfGroups() const override { return true; }
    void refreshName() override;

    Status status() const noexcept { return status_; }

private:
    ArmImage image_;
    Status status_ = Status::NotImage;
};

// The file name of the last OS image read for the hardware id, if any.
std::optional<std::string> osModuleNameForHardwareId(std::uint32_t hardwareId);

} // namespace modcatalog
