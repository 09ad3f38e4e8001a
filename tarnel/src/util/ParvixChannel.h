// ParvixChannel: the debug-print channel's engine behind the WParvix log
// module.
//
// Every message becomes the compact records of ParvixRecord: a source path
// with a file id and a format the channel can encode become an argument
// record or text records under the caller's id and line; anything else is
// formatted here and sent as text under the channel's own id (1). Each
// record is framed as an entry and written to the session log file (every
// entry flushed at once) and, while an external viewer is linked, a second
// time into the viewer's shared ring.
//
// The viewer owns the shared memory "parvix-<session>"; the channel only
// opens it, and refuses (with one warning) memory that another user owns,
// that others may write, or that is too small. Linking is a handshake
// (store 1 in the handshake word, wait up to about 500 ms for the viewer to
// store 0), followed by a replay of the log file so far into the ring.
//
// Threads: messages arrive on every thread. Each message is written while
// simulated interrupts are disabled and under the channel's own lock, which
// also guards linking and unlinking, so no writer touches an unmapped ring;
// the pieces of one long text stay together. connect() acts on the UI
// thread only and hands calls from other threads over without waiting.
// The waits of the handshake and of flush() happen outside the lock.
#pragma once

#include "ParvixRecord.h"

#include "platform/SharedMemory.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnel {

class ParvixChannel {
public:
    struct Settings {
        // Names the shared memory ("parvix-" + session); letters, digits,
        // '.', '_' and '-' only, not starting with '.'.
        std::string sessionName;
        // The session log file; empty for none.
        std::string logPath;
        // Source path -> file id, from the "BEGIN FILE" lines.
        std::map<std::string, int> fileIds;
        // Link at construction through connect(true) ...
        bool show = false;
        // ... or else, when set, through tryConnect().
        bool autoConnect = false;
        parvix::BuildInfo build;
        // The command-line arguments, logged after the session record.
        std::vector<std::string> arguments;
        // The user the viewer's memory must belong to.
        uid_t viewerOwner = platform::SharedMemory::currentUser();
        // Called, outside every lock, after the channel wrote one of its own
        // level-2 messages (a fatal message sent as text), with its own path
        // and line: the log module reports the assertion there when asked to.
        std::function<void(const std::string& file, int line)> ownFatal;
    };

    // Opens (replacing) the log file, links as the settings ask, writes the
    // session record and logs the command-line arguments. A log file that
    // cannot be created leaves the channel without a file. Throws Exception
    // for a session name that cannot name a file.
    explicit ParvixChannel(Settings settings);
    // Asks a linked viewer to drain, unlinks, closes the log file.
    ~ParvixChannel();
    ParvixChannel(const ParvixChannel&) = delete;
    ParvixChannel& operator=(const ParvixChannel&) = delete;

    // One message (level 0, 1 or 2) from `file`, `line`.
    void print(int level, const std::string& file, int line, const std::string& format, va_list args);
    // A memory record of the first `length` bytes (at most 80) at `address`.
    void showMemory(const std::string& file, int line, const void* address, unsigned length);
    // Logs "EngDataGetParvixLog NYI" and returns 0.
    int getParvixLog(int, int, int, int);
    // false: logs "Logging disabled by call to KovParvixLogging" and then
    // drops every byte until enabled again.
    void setEnabled(bool enabled);
    bool isEnabled() const;

    // true: link to the viewer (handshake again when already mapped);
    // false: unlink. Off the UI thread the call is handed to the UI thread.
    void connect(bool on);
    // Opens, checks and maps the viewer's memory, handshakes and replays the
    // log file. False when there is no viewer or it does not answer.
    bool tryConnect();
    // While linked, asks the viewer to drain the ring and waits for its
    // answer (about 500 ms at most, then 100 ms more once it answered).
    void flush();

    bool isLinked() const;
    const std::string& sharedName() const noexcept { return sharedName_; }
    const std::string& logPath() const noexcept { return logPath_; }
    bool hasLogFile() const;

    // The header word for a source, or 0 when the path has no file id (the
    // channel's own path always has id 1). Backslashes count as '/'.
    std::uint32_t composeHeader(const std::string& path, int line, int flag) const;

private:
    using Lock = std::unique_lock<std::mutex>;

    void openLog();
    void writeRecord(const ParvixRecord& record);
    void writeRecordLocked(const ParvixRecord& record);
    void writeOwn(parvix::OwnLine line);
    void writeOwnText(parvix::OwnLine line, const std::string& text);
    void writeText(std::uint32_t header, std::size_t room, const std::string& text);
    void encodeAsText(int level, const std::string& file, const std::string& format, va_list args);
    void ringWriteLocked(const std::uint8_t* bytes, std::size_t count);
    bool handshake(const std::shared_ptr<platform::SharedMemory>& mapping);
    void disconnect();
    void warn(const std::string& text);
    // The file id of a source path (backslashes count as '/'), or -1.
    int fileIdOf(const std::string& path) const;
    // Whether a record written now would reach the log file or the viewer.
    bool takesBytes() const;

    const std::string sessionName_;
    const std::string sharedName_;
    const std::string logPath_;
    const std::map<std::string, int> fileIds_;
    const uid_t viewerOwner_;
    const std::function<void(const std::string&, int)> ownFatal_;
    const std::uint32_t startTick_;

    // The file ids of the paths seen so far, at most kIdCacheLimit of them.
    static constexpr std::size_t kIdCacheLimit = 1024;
    mutable std::mutex idCacheMutex_;
    mutable std::unordered_map<std::string, int> idCache_;

    mutable std::mutex mutex_; // the log file, the link, `disabled_`
    std::FILE* logFile_ = nullptr;
    std::shared_ptr<platform::SharedMemory> mapping_;
    bool linked_ = false;
    bool disabled_ = false;
    std::vector<std::uint8_t> entry_; // the entry being written

    // Lets a connect handed to the UI thread find out that the channel is
    // gone (both run on the UI thread).
    std::shared_ptr<ParvixChannel*> self_;
};

} // namespace tarnel
