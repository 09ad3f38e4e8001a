/*
 * Runs one native library as the session's user program. The constructor checks the path, loads
 * the library, picks an entry point, settles the file system and only then creates the thread.
 * That thread executes run(), which calls the entry and requests shutdown once it returns or
 * throws a standard exception. The destructor first lets the library close its file system and
 * stores the results in FilesystemImageState, then stops the thread and releases the library.
 */
#include "CUserApplication.h"

#include "Application.h"
#include "KernelLink.h"

#include "kernel/ProcessorScope.h"
#include "module/ModuleLoader.h"
#include "module/Option.h"
#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "storage/FilesystemImageState.h"
#include "util/Exception.h"
#include "util/LogPrint.h"
#include "util/Services.h"

#include <wx/filefn.h>

#include <strings.h>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::CUserApplication);

namespace tarnel {

namespace {

const char* const kSource = "src/kernel/CUserApplication";
constexpr std::uint32_t kFsVersion = 0x0A000000;
// Creation and stopping must use the same id, so both take it from here.
constexpr int kApplicationThread = 19;

} // namespace

CUserApplication::CUserApplication(OptionSet& options) {
    Option& option = options.findOption("path");
    // Tested ahead of requireSet() so that a missing path is answered with a message naming the
    // /app option.
    if (!option.isSet()) {
        throw Exception("No application specified. Use the /app={path} option to specify the application to run.");
    }
    option.requireSet();
    path_ = optionCast<Path>(option).getValue();
    if (!path_.isFile()) {
        throw Exception("The specified user application, " + path_.text() + ", does not exist.");
    }
    library_ = platform::DynamicLibrary::open(path_.text(), platform::DynamicLibrary::Symbols::Global);
    if (!library_) {
        LogPrint(1, kSource, __LINE__, "Could not load %s: %s", path_.c_str(), library_.error().c_str());
        throw Exception(path_.text() +
                        " is not a valid simulator application, or requires a newer version of this simulator.");
    }
    // The first name found wins: a library exporting both PagerMain and VelmarMain starts at
    // PagerMain. If none matches, entry_ is left null for the check below.
    for (const char* name : {"AppMain", "PagerMain", "VelmarMain"}) {
        if ((entry_ = library_.function<void (*)()>(name)) != nullptr) {
            break;
        }
    }
    if (entry_ == nullptr) {
        LogPrint(1, kSource, __LINE__, "%s does not have a valid entry point.", path_.c_str());
        throw Exception(path_.text() + " is not a valid simulator application.");
    }
    // The export itself is the test, and the destructor looks for the same one: a library without
    // it gets the FilesystemApi module here and no close call there.
    if (library_.symbol("JvmCloseFileSystem") != nullptr) {
        LogPrint(0, kSource, __LINE__, "Detected new-style FS");
    } else {
        LogPrint(0, kSource, __LINE__, "No new-style FS detected; loading traditional FS");
        constructModuleByName("FilesystemApi");
    }
    // Comes last because run() reads path_ and entry_ through `this` on the new thread.
    kernel_link::createThread(kApplicationThread, [this] { run(); }, "", 10240);
}

CUserApplication::~CUserApplication() {
    using CloseFileSystem = void (*)(std::uint8_t, std::uint32_t*, std::uint32_t);
    // Has to happen while the library is still loaded, since the function called lives in it.
    if (auto close = library_.function<CloseFileSystem>("JvmCloseFileSystem")) {
        std::uint32_t record[3] = {0, 0, 0};
        // The block file system's flag (false without one).
        bool compact = FilesystemImageState::get().compactOnExit;
        // The size is passed in bytes, 3 * 4 = 12, not as a count of elements. Fields the library
        // leaves unwritten are stored as 0.
        close(compact ? 1 : 0, record, sizeof record);
        FilesystemImageState::update([&](FilesystemImageState& state) {
            state.savedSize = record[1];
            state.AppFSVersion = record[2];
            state.FSVersion = kFsVersion;
        });
    }
    // The library's code must not run once it is unloaded: while its
    // thread may still run, the library stays loaded.
    bool stopped = false;
    // An exception leaves `stopped` false, so a failed stop is treated like a thread that is still
    // running.
    try {
        stopped = kernel_link::stopThread(kApplicationThread);
    } catch (const std::exception& error) {
        LogPrint(1, kSource, __LINE__, "Could not stop the application thread: %s", error.what());
    }
    if (!stopped) {
        LogPrint(1, kSource, __LINE__, "The application thread has not parked: %s stays loaded", path_.c_str());
        library_.keepLoaded();
    } else if (!library_.close()) {
        LogPrint(1, kSource, __LINE__, "Could not unload %s: %s", path_.c_str(), library_.error().c_str());
    }
}

std::string CUserApplication::describePath(const Path& path, const std::string& article) {
    std::string base = path.getBaseName();
    // The comparison ignores case: a base name of "JVM12" with article "the" gives "the JVM".
    // Other files give their file name, and the article is dropped.
    if (base.size() >= 3 && strncasecmp(base.c_str(), "jvm", 3) == 0) {
        return article.empty() ? "JVM" : article + " JVM";
    }
    return path.getFileName();
}

std::string CUserApplication::describe(const std::string& article) {
    return describePath(path_, article);
}

std::string CUserApplication::getPath() {
    return path_.text();
}

void CUserApplication::suspend() {
    LogPrint(1, kSource, __LINE__, "CUserApplication::resume NYI");
}

void CUserApplication::resume() {
    LogPrint(1, kSource, __LINE__, "CUserApplication::resume NYI");
}

void CUserApplication::run() {
    LogPrint(0, kSource, __LINE__, "Entering app thread");
    (void)wxSetWorkingDirectory(wxString::FromUTF8(path_.getDirectory()));
    try {
        // The library's own code runs without the simulated processor; its
        // calls into the simulator take it at their entry.
        ForeignCallScope foreign;
        // The scope ends before a handler runs, so the failure report is made outside it.
        // Exceptions not derived from std::exception pass through and skip the shutdown request
        // below.
        entry_();
    } catch (const std::exception& error) {
        services().failures().reportException(error, "in " + describe("the"), false);
    }
    LogPrint(1, kSource, __LINE__, "App thread exited; shutting down simulator");
    // Reached after a normal return and after a reported exception alike, with code 0 in both
    // cases. Keep it last, as the call may unwind this thread instead of returning.
    RequestShutdown(0);
}

} // namespace tarnel
