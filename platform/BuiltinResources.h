// BuiltinResources: data that the program carries inside its own image,
// found by type and name, as the handheld's design finds the resources of
// its executable.
//
// A unit that embeds data registers it from a static initialiser
// (BuiltinResourceRegistration); the bytes belong to the program image and
// are never copied or freed. Types and names are compared exactly. The
// table is safe to use from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarnel::platform {

using ResourceBytes = std::span<const std::uint8_t>;

// Registers `bytes` under `type` and `name`, replacing an earlier entry.
void registerBuiltinResource(std::string_view type, std::string_view name, ResourceBytes bytes);

// Removes the entry, if any (tests use it to run without a resource).
void removeBuiltinResource(std::string_view type, std::string_view name);

// The bytes registered under `type` and `name`, or nothing.
std::optional<ResourceBytes> findBuiltinResource(std::string_view type, std::string_view name);

struct BuiltinResourceRegistration {
    BuiltinResourceRegistration(std::string_view type, std::string_view name, ResourceBytes bytes) {
        registerBuiltinResource(type, name, bytes);
    }
};

} // namespace tarnel::platform
