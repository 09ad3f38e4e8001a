/*
 * Starts native libraries named in the options as kernel threads and takes them down again. The
 * constructor works in two passes: the first loads libraries and resolves entry points into a
 * local plan, the second creates a thread for each plan entry. What it started is kept in two
 * member lists, libraries_ and threads_, which the destructor walks to stop the threads and then
 * close the libraries.
 */
#include "CExtension.h"

#include "KernelLink.h"

#include "kernel/ProcessorScope.h"
#include "module/Option.h"
#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "module/Enumeration.h"
#include "util/Exception.h"
#include "util/LogPrint.h"

TARNEL_REGISTER_GLOBAL_MODULE(tarnel::CExtension);

namespace tarnel {

namespace {

const char* const kSource = "src/kernel/CExtension";

struct PlannedThread {
    int id;
    void (*entry)();
    std::string name;
    int stackSize;
};

} // namespace

CExtension::CExtension(OptionSet& options) {
    std::vector<PlannedThread> planned;
    for (const auto& [setName, library] : options.getSets()) {
        std::string name = library->findOption("library").getValueText();
        platform::DynamicLibrary loaded = platform::DynamicLibrary::open(name, platform::DynamicLibrary::Symbols::Global);
        if (!loaded) {
            LogPrint(1, kSource, __LINE__, "Could not load %s: %s", name.c_str(), loaded.error().c_str());
            throw Exception(name + " could not be loaded.");
        }
        OptionSet& threads = library->findSet("threads");
        for (const auto& [threadName, thread] : threads.getSets()) {
            Option& entryOption = thread->findOption("entry");
            entryOption.requireSet();
            std::string entry = optionCast<std::string>(entryOption).getValue();
            auto function = loaded.function<void (*)()>(entry.c_str());
            // A missing entry throws while only the plan exists, so no thread has to be undone.
            if (function == nullptr) {
                throw Exception("Entry point " + entry + " could not be found in " + name + ".");
            }
            Option& id = thread->findOption("id");
            id.requireSet();
            Option& stack = thread->findOption("stack-size");
            stack.requireSet();
            planned.push_back(PlannedThread{optionCast<Enumeration>(id).getValue().getValue(),
                                            function, threadName,
                                            optionCast<int>(stack).getValue()});
        }
        // Moved only after this library's entries are resolved; the function pointers in the plan
        // rely on libraries_ keeping it loaded.
        libraries_.push_back(std::move(loaded));
    }
    for (const PlannedThread& thread : planned) {
        // Copied into a local so that the lambda owns its pointer: `planned` is gone once the
        // constructor returns, while the thread may run much later.
        void (*entry)() = thread.entry;
        kernel_link::createThread(thread.id, [entry] {
            // The library's own code runs without the simulated processor.
            ForeignCallScope foreign;
            entry();
        }, thread.name, thread.stackSize);
        // Recorded after createThread has returned, so the destructor asks only for threads that
        // were created.
        threads_.push_back(thread.id);
    }
}

CExtension::~CExtension() {
    // Threads first: none may run code of a library once it is unloaded.
    bool stopped = true;
    for (int id : threads_) {
        try {
            // The call stands left of && so that it is made even after an earlier failure: with
            // results false then true, both threads are asked and `stopped` stays false.
            stopped = kernel_link::stopThread(id) && stopped;
        } catch (const std::exception& error) {
            LogPrint(1, kSource, __LINE__, "Could not stop extension thread %d: %s", id, error.what());
            stopped = false;
        }
    }
    if (!stopped) {
        // A thread may still run library code: the libraries stay loaded.
        LogPrint(1, kSource, __LINE__, "An extension thread has not parked: its libraries stay loaded");
        for (platform::DynamicLibrary& library : libraries_) {
            library.keepLoaded();
        }
    }
    for (platform::DynamicLibrary& library : libraries_) {
        if (!library.close()) {
            LogPrint(1, kSource, __LINE__, "Could not unload %s: %s", library.path().c_str(), library.error().c_str());
        }
    }
}

} // namespace tarnel
