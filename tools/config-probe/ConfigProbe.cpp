#include "ConfigProbe.h"

#include "module/ApplicationState.h"
#include "module/CommandLineHelp.h"
#include "module/ConfigurationLoader.h"
#include "module/ModuleInfo.h"
#include "module/OptionSet.h"
#include "module/SettingsWriter.h"
#include "util/FunctionWithResult.h"
#include "util/Services.h"

#include <unistd.h>

#include <cstdlib>
#include <ostream>

namespace tarnel {

namespace {

const std::string kShutdownMarker = "@shutdown";

// The shell's services for a run without a window: dialogues are written
// to the error stream, warnings are continued, work for the UI thread runs
// at once.
class ProbeShell : public Shell {
public:
    explicit ProbeShell(std::ostream& err) : err_(err) {}

    bool isInteractive() override { return false; }
    bool isUiThread() override { return true; }
    Path startDirectory() override {
        char buffer[4096];
        return Path(std::string(getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/") + "/");
    }
    // An unset or empty HOME falls back to /tmp. The folder is created on each call, before its
    // path is handed out: HOME=/home/a gives /home/a/net/kov/tarnel/.
    Path userSettingsDirectory() override {
        const char* home = std::getenv("HOME");
        Path folder(std::string(home != nullptr && *home != '\0' ? home : "/tmp") + "/net/kov/tarnel/");
        Path::makeDirectories(folder);
        return folder;
    }
    void showError(const std::string& text, const std::string& caption, bool, bool) override {
        err_ << caption << ":\n" << text << std::endl;
    }
    void showFatalErrorFromAnyThread(const std::string& text, const std::string& caption, bool, bool,
                                     bool) override {
        err_ << caption << ":\n" << text << std::endl;
    }
    // Takes ownership of `function`: it has run and been deleted by the time this returns, and it
    // is deleted even if run() throws. The synchronous variant below leaves ownership with its
    // caller.
    void callOnUiThreadAsync(FunctionWithResultBase* function) override {
        std::unique_ptr<FunctionWithResultBase> owned(function);
        owned->run();
    }
    void callOnUiThreadSync(FunctionWithResultBase& function) override { function.run(); }
    void requestShutdown(int exitCode) override { endProcess(exitCode); }

private:
    std::ostream& err_;
};

// Runs the queued option change events, as the event thread would.
void deliverEvents() {
    defaultEventQueue().drain();
}

} // namespace

// The first marker is dropped and splits the list: {"a", "@shutdown", "b::c=1"} gives arguments
// {"a"} and assignments {"b::c=1"}. A second marker counts as an assignment, which runConfigProbe
// then rejects because it has no '='.
ProbeRequest splitProbeArguments(const std::vector<std::string>& arguments) {
    ProbeRequest request;
    bool afterMarker = false;
    for (const std::string& argument : arguments) {
        if (!afterMarker && argument == kShutdownMarker) {
            afterMarker = true;
        } else if (afterMarker) {
            request.shutdownAssignments.push_back(argument);
        } else {
            request.arguments.push_back(argument);
        }
    }
    return request;
}

// Prints the set's own options before descending into its child sets, so a parent's lines precede
// those of its children.
void printOptionSet(std::ostream& out, OptionSet& set) {
    for (const auto& [name, option] : set.getOptions()) {
        if (option->isSet()) {
            out << option->getFullName() << "=" << option->getValueText() << "\n";
        } else {
            out << option->getFullName() << " (unset)\n";
        }
    }
    for (const auto& [name, child] : set.getSets()) {
        printOptionSet(out, *child);
    }
}

int runConfigProbe(const std::string& program, const std::string& archive, const ProbeRequest& request,
                   std::ostream& out, std::ostream& err) {
    ProbeShell shell(err);
    Services::setShell(&shell);
    // Declared after `shell`, so it is destroyed first: the global pointer is cleared on each
    // return path while the shell still exists.
    struct RestoreShell {
        ~RestoreShell() { Services::setShell(nullptr); }
    } restore;

    setResourceRoot(Path(archive + "#"));
    std::vector<std::string> full{program};
    full.insert(full.end(), request.arguments.begin(), request.arguments.end());
    setProgramArguments(full);
    // Holds pointers into the strings of `request`, which must stay unchanged while they are in
    // use. The program's name is left out here, unlike in `full`.
    std::vector<const char*> argv;
    for (const std::string& argument : request.arguments) {
        argv.push_back(argument.c_str());
    }

    try {
        if (!loadConfiguration(static_cast<int>(argv.size()), argv.data())) {
            return 2;
        }
        // Inside the try block, so an Exception thrown by a change handler also counts as a
        // configuration error and ends with code 1.
        deliverEvents();
    } catch (const Exception& error) {
        err << "Startup Error:\nError loading configuration:\n" << error.getMessage() << std::endl;
        return 1;
    }

    // As the simulator's start-up does, a help request shows the help page
    // of its topic and ends the run.
    if (Option* help = OptionSet::getGlobalSet().lookupOption("show-help"); help != nullptr && help->isSet()) {
        try {
            out << buildCommandLineHelpPage(help->getValueText()) << std::endl;
        } catch (const Exception& error) {
            err << "Startup Error:\n" << error.getMessage() << std::endl;
            return 1;
        }
        // Returns before the shutdown assignments are looked at, so with a help request they are
        // neither applied nor saved.
        return 0;
    }

    printOptionSet(out, OptionSet::getGlobalSet());
    printOptionSet(out, OptionSet::getProfileSet());
    for (const auto& [name, module] : moduleRegistry()) {
        printOptionSet(out, module->getOptionSet());
    }
    out.flush();

    // A marker with nothing after it behaves like no marker: nothing is saved.
    if (request.shutdownAssignments.empty()) {
        return 0;
    }
    setApplicationStarted(true);
    for (const std::string& assignment : request.shutdownAssignments) {
        // Splits at the first '=', so "a::b=c=d" sets a::b to "c=d", and "a::b=" passes an empty
        // text.
        std::size_t equals = assignment.find('=');
        if (equals == std::string::npos) {
            err << "tarnel-config: expected full::name=value after " << kShutdownMarker << ", got \"" << assignment
                << "\"" << std::endl;
            // Assignments before the bad one have already been set, but the return skips the save
            // below.
            return 3;
        }
        try {
            getOptionByFullName(assignment.substr(0, equals)).setFromText(assignment.substr(equals + 1));
        } catch (const Exception& error) {
            err << "tarnel-config: " << error.getMessage() << std::endl;
            return 3;
        }
    }
    // Handlers run before the save, so what they change in the options is in place when the
    // settings are written.
    deliverEvents();
    saveSessionSettings();
    return 0;
}

} // namespace tarnel
