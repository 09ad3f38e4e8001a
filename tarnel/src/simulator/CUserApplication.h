// CUserApplication: the handheld library that runs on the simulated device.
//
// Construction loads the library named by the option `path` (all symbols
// resolved at once and made global, so the library finds the simulator's
// exports), takes the first of the entries "AppMain",
// "PagerMain" and "VelmarMain" that it exports, and constructs the
// simulator's own record file system ("FilesystemApi") unless the library
// brings one ("JvmCloseFileSystem"). The entry runs without arguments on
// kernel thread 19 with the library's folder as working directory; when it
// returns (or its exception has been reported) the session ends with exit
// code 0. Destruction calls "JvmCloseFileSystem" when it exists, stops
// thread 19 and unloads the library once that thread has parked; a library
// whose thread may still run stays loaded.
#pragma once

#include "kernel/UserApplication.h"

#include "util/Path.h"

#include "platform/DynamicLibrary.h"

#include <cstdint>

namespace tarnel {

class CUserApplication : public Implementation<CUserApplication, UserApplication> {
public:
    explicit CUserApplication(OptionSet& options);
    ~CUserApplication() override;

    std::string describe(const std::string& article) override;
    // The library's path as text.
    std::string getPath();
    // Nothing calls these two; they only log.
    void suspend();
    void resume();

    // The description of a library path: article + " JVM" for a base name
    // starting with "jvm" (any case), else the file name.
    static std::string describePath(const Path& path, const std::string& article);

private:
    void run();

    Path path_;
    platform::DynamicLibrary library_;
    void (*entry_)() = nullptr;
};

} // namespace tarnel
