/*
 * Keeps a process-wide table of byte spans under a type and a name. Registering, removing and
 * finding each take the same lock for the whole operation.
 */
#include "platform/BuiltinResources.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace tarnel::platform {

namespace {

struct Table {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, ResourceBytes, std::less<>> entries;
};

// Constructed on first use, so registrations from any static initialiser
// find it ready.
Table& table() {
    // The language makes this initialisation happen once, even when threads arrive together.
    static Table instance;
    return instance;
}

} // namespace

void registerBuiltinResource(std::string_view type, std::string_view name, ResourceBytes bytes) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    // The key texts are copied, but the bytes are only referenced and must outlive the entry.
    t.entries[{std::string(type), std::string(name)}] = bytes;
}

void removeBuiltinResource(std::string_view type, std::string_view name) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    t.entries.erase({std::string(type), std::string(name)});
}

std::optional<ResourceBytes> findBuiltinResource(std::string_view type, std::string_view name) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto found = t.entries.find(std::pair{std::string(type), std::string(name)});
    if (found == t.entries.end())
        return std::nullopt;
    return found->second;
}

} // namespace tarnel::platform
