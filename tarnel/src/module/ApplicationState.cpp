/*
 * Keeps one process-wide record of the start-up flag, the resource root and the link handlers; the
 * flag is atomic and needs no lock, while one mutex guards the other two.
 */
#include "ApplicationState.h"

#include <atomic>
#include <map>
#include <mutex>

namespace tarnel {

namespace {

struct State {
    std::mutex mutex;
    std::atomic<bool> started{false};
    Path root;
    std::map<std::string, LinkHandler> schemes;
};

// Built on the first call, so static initialisers elsewhere can already use it.
State& state() {
    static State instance;
    return instance;
}

std::string schemeKey(const std::string& scheme) {
    // "help" and "help:" both give the key "help:".
    return !scheme.empty() && scheme.back() == ':' ? scheme : scheme + ":";
}

} // namespace

bool applicationStarted() {
    return state().started.load();
}

void setApplicationStarted(bool started) {
    state().started.store(started);
}

Path resourceRoot() {
    std::lock_guard lock(state().mutex);
    return state().root;
}

void setResourceRoot(const Path& root) {
    std::lock_guard lock(state().mutex);
    state().root = root;
}

void registerUrlScheme(const std::string& scheme, LinkHandler handler) {
    std::lock_guard lock(state().mutex);
    state().schemes[schemeKey(scheme)] = std::move(handler);
}

bool hasUrlScheme(const std::string& scheme) {
    std::lock_guard lock(state().mutex);
    return state().schemes.count(schemeKey(scheme)) != 0;
}

std::string openLink(const std::string& link) {
    LinkHandler handler;
    std::string rest;
    {
        std::lock_guard lock(state().mutex);
        for (const auto& [scheme, candidate] : state().schemes) {
            // Keys end in a colon, so "help:" does not match "helper:x". For "help:usage" the rest
            // is "usage".
            if (link.rfind(scheme, 0) == 0) {
                handler = candidate;
                rest = link.substr(scheme.size());
                break;
            }
        }
    }
    if (!handler) {
        throw Exception("Don't know how to display " + link + ".");
    }
    // Called on a copy after the lock is released, so a handler may use this registry itself
    // without a deadlock.
    return handler(rest);
}

} // namespace tarnel
