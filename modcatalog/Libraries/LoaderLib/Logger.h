// Logger: the catalogue's one diagnostics channel.
//
// Every component writes records through the process-wide instance
// (`catalogueLogger()`), which reads its filter settings once from the
// registry key "HKEY_LOCAL_MACHINE/Software/Halvex/Logger" and writes nothing
// until `openLog` names a base path. From then on every record becomes one
// line of a dated file "<base>-(yyyy-mm-dd).log" (or "-N" variants when that
// name is taken); older dated files of the same base are rotated away, ten at
// most being kept. While no file is open, records may wait in a small ring
// ("HistoryBuffer") and are written out by the next successful `openLog`.
//
// A record is written in two steps under one recursive lock: `at` stages the
// calling source position and `print` formats, filters and writes the line.
// Use the MCLOG macro, which does both.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tarnel::platform {
class Registry;
}

namespace modcatalog {

// Priorities of log records.
enum : unsigned { kLogError = 1, kLogNotable = 10, kLogDetail = 20 };

// Where the logger's settings come from; the registry in production, a fake
// in tests.
class LoggerSettingsSource {
public:
    virtual ~LoggerSettingsSource() = default;
    virtual std::optional<std::uint32_t> readNumber(const char* name) const = 0;
    virtual std::optional<std::string> readText(const char* name) const = 0;
};

// Reads the settings from a registry key.
class RegistryLoggerSettings : public LoggerSettingsSource {
public:
    RegistryLoggerSettings(const tarnel::platform::Registry& registry, std::string key);
    std::optional<std::uint32_t> readNumber(const char* name) const override;
    std::optional<std::string> readText(const char* name) const override;

private:
    const tarnel::platform::Registry& registry_;
    std::string key_;
};

// The open log file: created new (never over an existing file), written under
// its own lock.
class LogFileSink {
public:
    LogFileSink() = default;
    ~LogFileSink();
    LogFileSink(const LogFileSink&) = delete;
    LogFileSink& operator=(const LogFileSink&) = delete;

    bool open(const std::string& name);
    bool write(const char* text); // always true: write failures go unnoticed

private:
    std::mutex lock_;
    int fd_ = -1;
    std::string name_;
};

// Ring of formatted records kept while no file is open.
class LogHistory {
public:
    static constexpr std::size_t kSlotSize = 2056;

    void push(const char* line, std::uint32_t capacity);
    bool pop(std::string& out);
    std::size_t size();

private:
    std::mutex lock_;
    std::vector<std::string> slots_;
    std::size_t count_ = 0, read_ = 0, write_ = 0;
};

class Logger {
public:
    static constexpr std::size_t kMaxRecord = 2055;
    static constexpr int kMaxNameAttempts = 99;
    static constexpr int kKeepFiles = 10;

    explicit Logger(const LoggerSettingsSource& settings);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Logging never throws: a record that cannot be written for want of
    // memory is dropped, and a log that cannot be opened stays closed.
    bool openLog(const char* basePath, bool removeOnClose) noexcept;

    // First step of a record: takes the lock (released by `print`).
    Logger& at(const char* sourceFile, int line) noexcept;
    // Second step: formats, filters and writes the record, then unlocks.
    void print(const char* tag, unsigned priority, const char* format, ...) noexcept
        __attribute__((format(printf, 4, 5)));

    // Closes the log as the library's unload does (also run by the destructor).
    void close() noexcept;

    const std::string& currentFile() const { return currentFile_; }
    bool isOpen() const { return outputOpen_; }

private:
    bool tagPasses(const char* tag) const;
    void write(const char* tag, const char* text);
    bool openDatedFile();
    void rotate() const;

    char sourceFile_[260] = {};
    int sourceLine_ = 0;
    std::uint32_t maxPriority_ = 20;
    int filterMode_ = 0;
    struct NoCaseHash {
        std::size_t operator()(const std::string& s) const;
    };
    struct NoCaseEqual {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    std::unordered_set<std::string, NoCaseHash, NoCaseEqual> filterIds_;
    std::uint32_t historyCapacity_ = 0;
    std::unique_ptr<LogFileSink> sink_;
    bool outputOpen_ = false;
    bool enabled_ = false;
    std::string basePath_;
    std::string currentFile_;
    bool removeOnClose_ = false;
    LogHistory history_;
    std::recursive_mutex lock_;
};

// The catalogue's single instance, created at library load.
Logger& catalogueLogger();

} // namespace modcatalog

// Writes one record through the catalogue logger; `source` is the writing
// unit's name as the logs show it (e.g. "LoaderLib/JavaModule").
#define MCLOG(source, tag, priority, ...) \
    ::modcatalog::catalogueLogger().at(source, __LINE__).print(tag, priority, __VA_ARGS__)
