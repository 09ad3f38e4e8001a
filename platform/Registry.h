// Registry: the per-user key/value store that stands in for the host registry.
//
// Values live in one text file, by default "registry.conf" in the per-user
// settings folder ($HOME/net/kov/tarnel/). The file is read on every query
// and rewritten through a temporary file renamed into place on every change,
// so several processes see each other's writes and a crash never leaves a
// half-written file.
//
// A key is named by its registry path with '/' separators, e.g.
// "HKEY_LOCAL_MACHINE/Software/Halvex/Logger" ('\' is read as '/').
// Key and value names compare without regard to ASCII case, as the host
// registry does. A value is either text or a 32-bit number; reading a value
// that is absent, or of the other type, gives nullopt so that the caller's
// documented default applies.
//
// File format (one section per key, lines the store does not understand are
// kept as they are):
//   [HKEY_LOCAL_MACHINE/Software/Halvex/Logger]
//   MaxPriority=dword:20
//   FilterIDs=sz:PackageDB;JavaModule
// Text values escape '\' as "\\" and line breaks as "\n" / "\r".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel::platform {

class Registry {
public:
    // "$HOME/net/kov/tarnel/registry.conf" (HOME from the environment, or the
    // password database when it is unset).
    static std::filesystem::path defaultFile();

    explicit Registry(std::filesystem::path file = defaultFile());

    const std::filesystem::path& file() const noexcept { return file_; }

    std::optional<std::string> readText(std::string_view key, std::string_view name) const;
    std::optional<std::uint32_t> readNumber(std::string_view key, std::string_view name) const;

    // Writers create the file and its folder when needed; they throw
    // PlatformError when the file cannot be written (the old file survives).
    void writeText(std::string_view key, std::string_view name, std::string_view value);
    void writeNumber(std::string_view key, std::string_view name, std::uint32_t value);
    // Removing an absent value is not an error.
    void remove(std::string_view key, std::string_view name);

private:
    std::optional<std::string> readRaw(std::string_view key, std::string_view name) const;
    void writeRaw(std::string_view key, std::string_view name, const std::optional<std::string>& raw);

    std::filesystem::path file_;
};

} // namespace tarnel::platform
