/*
 * Turns diagnostic records into lines of a dated log file, or keeps them in a ring while no file
 * could be opened. The constructor reads priority, filter and ring size once from a settings
 * source. A record passes from `at`, which locks and stages the source position, to `print`, which
 * formats it and checks the priority, and then to `write`, which applies the tag filter and picks
 * file or ring. `openLog` rotates old files, creates a new one and drains the ring into it. The
 * recursive lock ties `at` and `print` together, so both must run on the same thread.
 */
#include "modcatalog/Libraries/LoaderLib/Logger.h"

#include "platform/Registry.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace modcatalog {

// ---------------------------------------------------------------- settings

RegistryLoggerSettings::RegistryLoggerSettings(const tarnel::platform::Registry& registry, std::string key)
    : registry_(registry), key_(std::move(key)) {}

// A registry exception becomes an empty result here, so the Logger constructor keeps its default
// for that setting instead of failing during library load.
std::optional<std::uint32_t> RegistryLoggerSettings::readNumber(const char* name) const {
    try {
        return registry_.readNumber(key_, name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> RegistryLoggerSettings::readText(const char* name) const {
    try {
        return registry_.readText(key_, name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------- sink

LogFileSink::~LogFileSink() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool LogFileSink::open(const std::string& name) {
    // O_EXCL makes the call fail when the name exists; openDatedFile relies on that failure to
    // move on to the next numbered name.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // The previous descriptor is closed only once the new one is open, so a failed call leaves the
    // old file in use.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    name_ = name;
    return true;
}

bool LogFileSink::write(const char* text) {
    std::lock_guard guard(lock_);
    if (fd_ < 0)
        return true;
    std::size_t left = std::strlen(text);
    while (left > 0) {
        // A single call may take only part of the text, so the loop advances past what was
        // accepted and stops on an error.
        ssize_t n = ::write(fd_, text, left);
        if (n <= 0)
            break;
        text += n;
        left -= std::size_t(n);
    }
    return true;
}

// ---------------------------------------------------------------- history

void LogHistory::push(const char* line, std::uint32_t capacity) {
    std::lock_guard guard(lock_);
    if (capacity == 0)
        return;
    // The first push fixes the ring's size; a different capacity passed later has no effect,
    // except that 0 stores nothing.
    if (slots_.empty())
        slots_.resize(capacity);
    std::string& slot = slots_[write_];
    slot.assign(line, strnlen(line, kSlotSize - 1));
    write_ = (write_ + 1) % slots_.size();
    // In a full ring the slot just written held the oldest record, so reading must start one
    // further on. With 3 slots, the fourth push overwrites slot 0, read_ becomes 1, and the next
    // pop returns the second record.
    if (count_ == slots_.size())
        read_ = (read_ + 1) % slots_.size();
    else
        ++count_;
}

bool LogHistory::pop(std::string& out) {
    std::lock_guard guard(lock_);
    if (count_ == 0)
        return false;
    out = std::move(slots_[read_]);
    slots_[read_].clear();
    read_ = (read_ + 1) % slots_.size();
    --count_;
    return true;
}

std::size_t LogHistory::size() {
    std::lock_guard guard(lock_);
    return count_;
}

// ---------------------------------------------------------------- logger

std::size_t Logger::NoCaseHash::operator()(const std::string& s) const {
    std::size_t h = 0;
    for (unsigned char c : s)
        h = 5 * h + c;
    return h;
}

bool Logger::NoCaseEqual::operator()(const std::string& a, const std::string& b) const {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i]))
            return false;
    return true;
}

Logger::Logger(const LoggerSettingsSource& settings) {
    if (auto v = settings.readNumber("MaxPriority"))
        maxPriority_ = *v;
    if (auto v = settings.readNumber("FilterMode"))
        filterMode_ = int(*v);
    if (filterMode_ != 0) {
        // Splits at semicolons: "A;B" gives two ids. A trailing semicolon adds an empty id as
        // well, which tagPasses matches against a null or empty tag.
        if (auto ids = settings.readText("FilterIDs"); ids && !ids->empty()) {
            std::size_t start = 0;
            for (;;) {
                std::size_t semi = ids->find(';', start);
                filterIds_.insert(ids->substr(start, semi == std::string::npos ? std::string::npos : semi - start));
                if (semi == std::string::npos)
                    break;
                start = semi + 1;
            }
        }
    }
    if (auto v = settings.readNumber("HistoryBuffer"))
        historyCapacity_ = *v;
}

Logger::~Logger() { close(); }

void Logger::close() noexcept {
    std::lock_guard guard(lock_);
    // Clearing enabled_ makes print drop records until the next openLog. The sink is closed before
    // the file is unlinked, and removeOnClose_ is reset so that the destructor's second call does
    // not unlink again.
    enabled_ = false;
    outputOpen_ = false;
    sink_.reset();
    if (removeOnClose_ && !currentFile_.empty())
        ::unlink(currentFile_.c_str());
    removeOnClose_ = false;
}

namespace {

// The directory is what rotate scans and the name is what it matches: "logs/app" gives "logs" and
// "app", "app" gives "." and "app", and "/app" keeps "/" as its directory.
void splitBase(const std::string& base, std::string& dir, std::string& name) {
    std::size_t slash = base.find_last_of('/');
    if (slash == std::string::npos) {
        dir = ".";
        name = base;
    } else {
        dir = slash == 0 ? "/" : base.substr(0, slash);
        name = base.substr(slash + 1);
    }
}

// base "-(" dddd-dd-dd ")" up to five characters ".log"
bool matchesRotation(const std::string& fileName, const std::string& baseName) {
    if (fileName.compare(0, baseName.size(), baseName) != 0)
        return false;
    std::string_view rest(fileName);
    rest.remove_prefix(baseName.size());
    static constexpr std::string_view shape = "-(dddd-dd-dd)";
    // Guarantees the 13 characters of the shape plus ".log", so the indexing below stays inside
    // the name.
    if (rest.size() < shape.size() + 4)
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        bool ok = shape[i] == 'd' ? std::isdigit((unsigned char)rest[i]) != 0 : rest[i] == shape[i];
        if (!ok)
            return false;
    }
    rest.remove_prefix(shape.size());
    if (!rest.ends_with(".log"))
        return false;
    // Leaves room for the number openDatedFile may add: "-12.log" has 3 characters before the
    // extension and passes.
    return rest.size() - 4 <= 5;
}

} // namespace

// Removes at most one file per call, the one with the oldest modification time. It runs before the
// new file is created, so ten matching files become nine and then ten again; a larger backlog does
// not shrink to ten in one go.
void Logger::rotate() const {
    std::string dir, name;
    splitBase(basePath_, dir, name);
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    int count = 0;
    std::string oldest;
    timespec oldestTime{};
    while (dirent* e = ::readdir(d)) {
        std::string fileName = e->d_name;
        if (!matchesRotation(fileName, name))
            continue;
        std::string full = dir + "/" + fileName;
        struct stat st {};
        if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if ((st.st_mode & S_IWUSR) == 0)
            continue; // read-only files are kept and not counted
        ++count;
        if (oldest.empty() || st.st_mtim.tv_sec < oldestTime.tv_sec ||
            (st.st_mtim.tv_sec == oldestTime.tv_sec && st.st_mtim.tv_nsec < oldestTime.tv_nsec)) {
            oldest = full;
            oldestTime = st.st_mtim;
        }
    }
    ::closedir(d);
    if (count >= kKeepFiles && !oldest.empty())
        ::unlink(oldest.c_str());
}

bool Logger::openDatedFile() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char name[4096];
    std::snprintf(name, sizeof name, "%s-(%04d-%02d-%02d).log", basePath_.c_str(), tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday);
    currentFile_ = name;
    rotate();
    auto sink = std::make_unique<LogFileSink>();
    bool opened = sink->open(currentFile_);
    // Tries the plain dated name first, then the suffixes -1 to -98, which makes 99 names in all.
    for (int n = 1; !opened && n < kMaxNameAttempts; ++n) {
        std::snprintf(name, sizeof name, "%s-(%04d-%02d-%02d)-%d.log", basePath_.c_str(), tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, n);
        currentFile_ = name;
        opened = sink->open(currentFile_);
    }
    if (!opened)
        return false;
    char start[128];
    std::snprintf(start, sizeof start, "\r\n Starting logger: %02d/%02d/%d %02d:%02d:%02d \r\n", tm.tm_mday,
                  tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Written before the ring is drained, so the start line precedes the older records that were
    // waiting.
    sink->write(start);
    std::lock_guard guard(lock_);
    sink_ = std::move(sink);
    outputOpen_ = true;
    std::string pending;
    while (history_.pop(pending))
        sink_->write(pending.c_str());
    return true;
}

bool Logger::openLog(const char* basePath, bool removeOnClose) noexcept {
    std::lock_guard guard(lock_);
    // Set before the file is opened, so that after a failed open print still accepts records and
    // write can put them in the ring for a later attempt.
    enabled_ = true;
    // While a log is open, a further call succeeds without switching files, and its arguments are
    // ignored.
    if (sink_)
        return true;
    removeOnClose_ = removeOnClose;
    try {
        basePath_ = basePath ? basePath : "";
        return openDatedFile();
    } catch (...) { // out of memory: the log stays closed
        return false;
    }
}

Logger& Logger::at(const char* sourceFile, int line) noexcept {
    // The lock stays held on return so that no other thread can replace the staged position before
    // print uses it. Each call must therefore be followed by print.
    lock_.lock();
    if (sink_ || historyCapacity_ != 0) {
        std::snprintf(sourceFile_, sizeof sourceFile_, "%s", sourceFile ? sourceFile : "");
        sourceLine_ = line;
    }
    return *this;
}

// Mode 1 passes only listed tags, mode 2 only unlisted ones; another mode, or an empty list,
// passes everything. A null tag is looked up as the empty text.
bool Logger::tagPasses(const char* tag) const {
    if (filterMode_ == 0 || filterIds_.empty())
        return true;
    bool listed = filterIds_.count(tag ? tag : "") != 0;
    if (filterMode_ == 1)
        return listed;
    if (filterMode_ == 2)
        return !listed;
    return true;
}

void Logger::print(const char* tag, unsigned priority, const char* format, ...) noexcept {
    std::lock_guard guard(lock_); // the lock taken by `at` is released on return
    // Gives back the level of the recursive lock that `at` took, on every return path, while the
    // guard above gives back print's own. Calling print without `at` would unlock once too often.
    struct Unlock {
        std::recursive_mutex& m;
        ~Unlock() { m.unlock(); }
    } unlockAt{lock_};

    if (!sink_ && historyCapacity_ == 0)
        return;
    char text[kMaxRecord + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Larger numbers mean less important records: the default limit of 20 lets kLogDetail (20)
    // through and drops 21.
    if (!enabled_ || priority > maxPriority_)
        return;
    try {
        write(tag, text);
    } catch (...) {
        // Out of memory in the tag filter or the history: the record is lost,
        // never the caller's flow.
    }
}

void Logger::write(const char* tag, const char* text) {
    if (!tagPasses(tag))
        return;

    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    // Keeps only the part after the last separator of either kind, so "LoaderLib/JavaModule" is
    // logged as "JavaModule".
    const char* file = sourceFile_;
    for (const char* p = sourceFile_; *p; ++p)
        if (*p == '\\' || *p == '/')
            file = p + 1;
    char line[kMaxRecord + 1];
    // Cut at the record limit, never split: the tail of a long text is lost.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
    std::snprintf(line, sizeof line, "[%02d:%02d:%02d:%03d] [%s] [0x%08lx] [%s:%d] %s\r\n", tm.tm_hour, tm.tm_min,
                  tm.tm_sec, int(ts.tv_nsec / 1000000), tag ? tag : "", (unsigned long)::syscall(SYS_gettid), file,
                  sourceLine_, text);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    if (outputOpen_ && sink_)
        sink_->write(line);
    else if (historyCapacity_ != 0)
        history_.push(line, historyCapacity_);
}

namespace {

// Function-local statics are built on first use, so a static initializer elsewhere that logs
// during load still finds a finished logger. They are destroyed in reverse order, the logger
// first, which closes the log.
Logger& makeCatalogueLogger() {
    static tarnel::platform::Registry registry;
    static RegistryLoggerSettings settings(registry, "HKEY_LOCAL_MACHINE/Software/Halvex/Logger");
    static Logger logger(settings);
    return logger;
}

// The instance is built when the library is loaded, as the settings are read
// once at that moment.
[[maybe_unused]] Logger& loadTimeLogger = makeCatalogueLogger();

} // namespace

Logger& catalogueLogger() { return makeCatalogueLogger(); }

} // namespace modcatalog
