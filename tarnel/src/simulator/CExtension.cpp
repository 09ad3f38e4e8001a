#include "CExtension.h"

#include "KernelLink.h"

#include "kernel/ProcessorScope.h"
#include "module/Option.h"
#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "util/Enumeration.h"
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
        auto loaded = std::make_shared<wxDynamicLibrary>();
        if (!loaded->Load(wxString::FromUTF8(name), wxDL_NOW | wxDL_GLOBAL)) {
            throw Exception(name + " could not be loaded.");
        }
        OptionSet& threads = library->findSet("threads");
        for (const auto& [threadName, thread] : threads.getSets()) {
            Option& entryOption = thread->findOption("entry");
            entryOption.requireSet();
            std::string entry = optionCast<std::string>(entryOption).getValue();
            void* symbol = loaded->GetSymbol(wxString::FromUTF8(entry));
            if (symbol == nullptr) {
                throw Exception("Entry point " + entry + " could not be found in " + name + ".");
            }
            Option& id = thread->findOption("id");
            id.requireSet();
            Option& stack = thread->findOption("stack-size");
            stack.requireSet();
            planned.push_back(PlannedThread{optionCast<Enumeration>(id).getValue().getValue(),
                                            reinterpret_cast<void (*)()>(symbol), threadName,
                                            optionCast<int>(stack).getValue()});
        }
        libraries_.push_back(std::move(loaded));
    }
    for (const PlannedThread& thread : planned) {
        void (*entry)() = thread.entry;
        kernel_link::createThread(thread.id, [entry] {
            // The library's own code runs without the simulated processor.
            ForeignCallScope foreign;
            entry();
        }, thread.name, thread.stackSize);
        threads_.push_back(thread.id);
    }
}

CExtension::~CExtension() {
    // Threads first: none may run code of a library once it is unloaded.
    bool stopped = true;
    for (int id : threads_) {
        try {
            stopped = kernel_link::stopThread(id) && stopped;
        } catch (const std::exception& error) {
            LogPrint(1, kSource, __LINE__, "Could not stop extension thread %d: %s", id, error.what());
            stopped = false;
        }
    }
    if (!stopped) {
        // A thread may still run library code: the libraries stay loaded.
        for (auto& library : libraries_) {
            (void)library->Detach();
        }
    }
    libraries_.clear();
}

} // namespace tarnel
