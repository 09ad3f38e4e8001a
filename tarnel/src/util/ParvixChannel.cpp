#include "ParvixChannel.h"

#include "Exception.h"
#include "FunctionWithResult.h"
#include "LogPrint.h"
#include "ParvixFormat.h"
#include "Services.h"
#include "SessionNameRule.h"

#include "platform/PlatformError.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnel {
namespace {

using parvix::OwnLine;
using platform::SharedMemory;

constexpr int kHandshakeTries = 50;
constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr auto kAfterFlush = std::chrono::milliseconds(100);

// The host tick count in milliseconds, wrapping at 2^32 as the viewer expects.
std::uint32_t tickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::atomic_ref<std::uint32_t> sharedWord(const SharedMemory& memory, std::size_t offset) {
    return std::atomic_ref<std::uint32_t>(
        *reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(memory.data()) + offset));
}

std::uint32_t ownHeader(OwnLine line) {
    return parvix::composeHeader(parvix::kOwnFileId, static_cast<int>(line), 5);
}

std::size_t ownTextRoom(OwnLine line) {
    return ParvixFormat::scan(parvix::findOwnMessage(static_cast<int>(line))->format).textRoom();
}

bool pathsMatch(const std::string& a, const std::string& b) {
    return a.ends_with(b) || b.ends_with(a);
}

// A session name ends up in a file name and in a shared-memory name.
std::string checkedSessionName(const std::string& name) {
    requireValidSessionName(name);
    return name;
}

} // namespace

ParvixChannel::ParvixChannel(Settings settings)
    : sessionName_(checkedSessionName(settings.sessionName)),
      sharedName_("parvix-" + sessionName_),
      logPath_(std::move(settings.logPath)),
      fileIds_(std::move(settings.fileIds)),
      viewerOwner_(settings.viewerOwner),
      ownFatal_(std::move(settings.ownFatal)),
      startTick_(tickCount()),
      self_(std::make_shared<ParvixChannel*>(this)) {
    openLog();
    if (settings.show)
        connect(true);
    else if (settings.autoConnect)
        tryConnect();
    writeRecord(ParvixRecord::session(settings.build));
    writeOwn(OwnLine::DumpingArguments);
    for (const std::string& argument : settings.arguments)
        writeText(ownHeader(OwnLine::CommandLineArgument), ownTextRoom(OwnLine::CommandLineArgument), argument);
}

ParvixChannel::~ParvixChannel() {
    self_.reset();
    flush();
    disconnect();
    Lock lock(mutex_);
    if (logFile_ != nullptr)
        std::fclose(logFile_);
    logFile_ = nullptr;
}

void ParvixChannel::openLog() {
    if (logPath_.empty())
        return;
    // The log of an earlier run is replaced by a new file, not truncated:
    // the file system writes out a file truncated and written again when
    // it is closed, which held the exit up on a busy disk. Only a regular
    // file is removed; anything else planted under the log's name (a
    // symbolic link, a device, a folder) is left alone, and the new file is
    // made only where no file is, so nothing is ever followed.
    struct stat info {};
    if (::lstat(logPath_.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode) || ::unlink(logPath_.c_str()) != 0) {
            std::fprintf(stderr, "tarnel: warning: The log file %s is not a regular file; it is left alone\n",
                         logPath_.c_str());
            return;
        }
    }
    const int fd = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Without a file nothing else records the warning: it goes to standard
    // error.
    if (fd < 0) {
        std::fprintf(stderr, "tarnel: warning: Could not open the log file %s: %s\n", logPath_.c_str(),
                     std::strerror(errno));
        return;
    }
    if ((logFile_ = ::fdopen(fd, "wb")) == nullptr) {
        std::fprintf(stderr, "tarnel: warning: Could not open the log file %s: %s\n", logPath_.c_str(),
                     std::strerror(errno));
        ::close(fd);
        return;
    }
    // The start time: seconds since 1970 plus the start tick, added as
    // plain numbers, as the viewer reads it.
    const auto start = static_cast<std::uint32_t>(std::time(nullptr)) + startTick_;
    const std::vector<std::uint8_t> bytes = parvix::fileStart(start);
    std::fwrite(bytes.data(), 1, bytes.size(), logFile_);
    std::fflush(logFile_);
}

bool ParvixChannel::hasLogFile() const {
    Lock lock(mutex_);
    return logFile_ != nullptr;
}

std::uint32_t ParvixChannel::composeHeader(const std::string& path, int line, int flag) const {
    const int id = fileIdOf(path);
    if (id < 0)
        return 0;
    return parvix::composeHeader(id, line, flag > 0 ? 5 : 4);
}

// A device logs from a handful of sources many times a second: each path's
// id is looked up once among the definition files' paths and then kept.
int ParvixChannel::fileIdOf(const std::string& path) const {
    {
        std::lock_guard<std::mutex> lock(idCacheMutex_);
        if (const auto found = idCache_.find(path); found != idCache_.end())
            return found->second;
    }
    std::string copy = path;
    std::replace(copy.begin(), copy.end(), '\\', '/');
    int id = -1;
    if (copy == parvix::kOwnSourcePath) {
        id = parvix::kOwnFileId;
    } else {
        for (const auto& [stored, storedId] : fileIds_) {
            if (pathsMatch(copy, stored)) {
                id = storedId;
                break;
            }
        }
    }
    // Hosted libraries name their own sources; the cache keeps a bounded
    // number of them.
    std::lock_guard<std::mutex> lock(idCacheMutex_);
    if (idCache_.size() < kIdCacheLimit)
        idCache_.emplace(path, id);
    return id;
}

void ParvixChannel::print(int level, const std::string& file, int line, const std::string& format, va_list args) {
    // Nothing is scanned or formatted for a channel that drops every byte;
    // a fatal message still goes the whole way, which reports it.
    if (level != 2 && !takesBytes())
        return;
    const std::uint32_t header = composeHeader(file, line, 0);
    if (header == 0) {
        encodeAsText(level, file, format, args);
        return;
    }
    const ParvixFormat scanned = ParvixFormat::scan(format);
    switch (scanned.kind()) {
    case ParvixFormat::Kind::Bad:
        writeOwn(OwnLine::BadFormat);
        return;
    case ParvixFormat::Kind::Arguments: {
        std::uint32_t values[parvix::kMaxArguments] = {};
        va_list copy;
        va_copy(copy, args);
        for (std::size_t i = 0; i < scanned.integers(); ++i)
            values[i] = va_arg(copy, unsigned int);
        va_end(copy);
        writeRecord(ParvixRecord::arguments(header, {values, scanned.integers()}));
        return;
    }
    case ParvixFormat::Kind::SingleText: {
        va_list copy;
        va_copy(copy, args);
        const char* text = va_arg(copy, const char*);
        va_end(copy);
        writeText(composeHeader(file, line, 1), scanned.textRoom(), text != nullptr ? text : "(null)");
        return;
    }
    case ParvixFormat::Kind::TextPath:
        encodeAsText(level, file, format, args);
        return;
    }
}

void ParvixChannel::encodeAsText(int level, const std::string& file, const std::string& format, va_list args) {
    const OwnLine line = parvix::textLineForLevel(level);
    writeText(ownHeader(line), ownTextRoom(line), file + ": " + formatMessage(format, args));
    if (level == 2 && ownFatal_)
        ownFatal_(std::string(parvix::kOwnSourcePath), static_cast<int>(line));
}

void ParvixChannel::showMemory(const std::string& file, int line, const void* address, unsigned length) {
    std::uint32_t header = composeHeader(file, line, 1);
    if (header == 0)
        header = parvix::composeHeader(parvix::kSessionFileId, 0, 5);
    writeRecord(ParvixRecord::memory(header, address, length));
}

int ParvixChannel::getParvixLog(int, int, int, int) {
    writeOwn(OwnLine::GetParvixLogNyi);
    return 0;
}

void ParvixChannel::setEnabled(bool enabled) {
    InterruptsDisabled interrupts;
    Lock lock(mutex_);
    if (!enabled) {
        writeRecordLocked(ParvixRecord::arguments(ownHeader(OwnLine::LoggingDisabled), {}));
        disabled_ = true;
    } else {
        disabled_ = false;
    }
}

bool ParvixChannel::isEnabled() const {
    Lock lock(mutex_);
    return !disabled_;
}

bool ParvixChannel::takesBytes() const {
    Lock lock(mutex_);
    return !disabled_ && (logFile_ != nullptr || linked_);
}

bool ParvixChannel::isLinked() const {
    Lock lock(mutex_);
    return linked_;
}

void ParvixChannel::writeOwn(OwnLine line) {
    writeRecord(ParvixRecord::arguments(ownHeader(line), {}));
}

void ParvixChannel::writeOwnText(OwnLine line, const std::string& text) {
    writeText(ownHeader(line), ownTextRoom(line), text);
}

void ParvixChannel::writeRecord(const ParvixRecord& record) {
    InterruptsDisabled interrupts;
    Lock lock(mutex_);
    writeRecordLocked(record);
}

// A text goes out in pieces: each piece starts after the line feeds that
// lead it and ends at the next line feed or after `room` characters; the
// first piece goes under the caller's header, the rest under the
// continuation line with its own room. All pieces are written in one go, so
// no other message comes between them.
void ParvixChannel::writeText(std::uint32_t header, std::size_t room, const std::string& text) {
    InterruptsDisabled interrupts;
    Lock lock(mutex_);
    std::size_t pos = 0;
    while (true) {
        pos = std::min(text.find_first_not_of('\n', pos), text.size());
        if (pos >= text.size())
            return;
        std::size_t end = std::min(pos + room, text.size());
        end = std::min(end, std::min(text.find('\n', pos), text.size()));
        writeRecordLocked(ParvixRecord::text(header, std::string_view(text).substr(pos, end - pos)));
        if (end >= text.size())
            return;
        pos = end;
        header = ownHeader(OwnLine::Continuation);
        room = ownTextRoom(OwnLine::Continuation);
    }
}

void ParvixChannel::writeRecordLocked(const ParvixRecord& record) {
    if (disabled_)
        return;
    // The tick is read separately for the file and for the ring.
    if (logFile_ != nullptr) {
        entry_.clear();
        parvix::appendEntry(entry_, tickCount(), record);
        std::fwrite(entry_.data(), 1, entry_.size(), logFile_);
        std::fflush(logFile_);
    }
    if (linked_) {
        entry_.clear();
        parvix::appendEntry(entry_, tickCount(), record);
        ringWriteLocked(entry_.data(), entry_.size());
    }
}

// The write index lives in memory the viewer can change at any time: it is
// masked into the ring before every byte.
void ParvixChannel::ringWriteLocked(const std::uint8_t* bytes, std::size_t count) {
    auto* ring = static_cast<std::uint8_t*>(mapping_->data()) + parvix::kRingOffset;
    auto index = sharedWord(*mapping_, parvix::kWriteIndexOffset);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t at = index.load(std::memory_order_relaxed) & (parvix::kRingSize - 1);
        ring[at] = bytes[i];
        index.store((at + 1) & (parvix::kRingSize - 1), std::memory_order_release);
    }
}

void ParvixChannel::connect(bool on) {
    if (!services().shell().isUiThread()) {
        std::weak_ptr<ParvixChannel*> self = self_;
        callFunctionOnUiThreadAsync([self, on] {
            if (auto channel = self.lock())
                (*channel)->connect(on);
        });
        return;
    }
    if (!on) {
        disconnect();
        return;
    }
    std::shared_ptr<SharedMemory> mapping;
    {
        Lock lock(mutex_);
        if (disabled_)
            return;
        mapping = mapping_;
    }
    if (mapping) {
        if (handshake(mapping)) {
            Lock lock(mutex_);
            if (mapping_ == mapping) {
                linked_ = true;
                return;
            }
        } else {
            disconnect();
        }
    }
    tryConnect();
}

bool ParvixChannel::tryConnect() {
    // A mapping left from an earlier link is released before a new one.
    disconnect();
    std::shared_ptr<SharedMemory> mapping;
    try {
        mapping = std::make_shared<SharedMemory>(
            SharedMemory::openExisting(sharedName_, parvix::kSharedSize, viewerOwner_));
    } catch (const platform::PlatformError& e) {
        // No viewer is the ordinary case; memory that is there but not to be
        // trusted is worth a warning.
        if (e.errnoValue() != ENOENT)
            warn(std::string("Not linking to the debug-print viewer: ") + e.what());
        return false;
    }
    if (!handshake(mapping))
        return false;
    Lock lock(mutex_);
    mapping_ = std::move(mapping);
    linked_ = true;
    // Replay what the log file holds so far (every entry is flushed), the
    // synchronisation entries included, but not the magic.
    if (logFile_ != nullptr) {
        const int replayFd = ::open(logPath_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        std::FILE* replay = replayFd >= 0 ? ::fdopen(replayFd, "rb") : nullptr;
        if (replay == nullptr && replayFd >= 0)
            ::close(replayFd);
        if (replay != nullptr) {
            std::uint8_t buffer[4096];
            if (std::fseek(replay, 4, SEEK_SET) == 0) {
                std::size_t n;
                while ((n = std::fread(buffer, 1, sizeof buffer, replay)) > 0)
                    ringWriteLocked(buffer, n);
            }
            std::fclose(replay);
        }
    }
    return true;
}

bool ParvixChannel::handshake(const std::shared_ptr<SharedMemory>& mapping) {
    if (!mapping || !mapping->isMapped())
        return false;
    auto word = sharedWord(*mapping, parvix::kHandshakeOffset);
    word.store(1);
    for (int i = 0; i < kHandshakeTries; ++i) {
        if (word.load() == 0)
            return true;
        std::this_thread::sleep_for(kPollInterval);
    }
    return false;
}

void ParvixChannel::disconnect() {
    std::shared_ptr<SharedMemory> old;
    {
        Lock lock(mutex_);
        linked_ = false;
        old = std::move(mapping_);
    }
    // Unmapped here when no flush still holds it.
}

void ParvixChannel::flush() {
    std::shared_ptr<SharedMemory> mapping;
    {
        Lock lock(mutex_);
        if (!linked_)
            return;
        mapping = mapping_;
    }
    auto word = sharedWord(*mapping, parvix::kFlushOffset);
    word.store(1);
    for (int i = 0; i < kHandshakeTries; ++i) {
        std::this_thread::sleep_for(kPollInterval);
        if (word.load() == 0) {
            std::this_thread::sleep_for(kAfterFlush);
            return;
        }
    }
}

// A warning of the channel itself, sent as the text of a level-1 message of
// its own path.
void ParvixChannel::warn(const std::string& text) {
    writeOwnText(OwnLine::TextLevel1, std::string(parvix::kOwnSourcePath) + ": " + text);
}

} // namespace tarnel
