// Fuzz target for the configuration readers: the command-line parser and
// the readers of settings, definition and profile XML. Built with clang's
// -fsanitize=fuzzer -DTARNEL_LIBFUZZER it is a libFuzzer target; built
// plainly it runs the files named on its command line, or `--random N`
// generated inputs. Each input is read as program arguments (one a line)
// and as the content of a settings document and of a definitions document;
// every failure must be one of the readers' exceptions.

#include "module/ApplicationState.h"
#include "module/CommandLine.h"
#include "module/ConfigurationLoader.h"
#include "module/OptionDefinitions.h"
#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "module/OptionValues.h"
#include "util/FunctionWithResult.h"
#include "util/Services.h"
#include "module/XmlHelpers.h"
#include "FuzzMain.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <wx/init.h>

namespace {

using namespace tarnel;

// Dialogues vanish; the fuzzer must never end the process through them.
class SilentShell : public Shell {
public:
    bool isInteractive() override { return false; }
    bool isUiThread() override { return true; }
    // Both directories are built from folder at the time of the call, so folder must be set, with
    // its trailing slash, before the shell is put to use.
    Path startDirectory() override { return Path(folder + "start/"); }
    Path userSettingsDirectory() override { return Path(folder + "home/"); }
    void showError(const std::string&, const std::string&, bool, bool) override {}
    void showFatalErrorFromAnyThread(const std::string&, const std::string&, bool, bool, bool) override {}
    // An asynchronous call hands over the function object, so it is deleted here without being
    // run. The synchronous variant takes a reference, and the object stays with the caller.
    void callOnUiThreadAsync(FunctionWithResultBase* function) override { delete function; }
    void callOnUiThreadSync(FunctionWithResultBase&) override {}
    void requestShutdown(int) override {}
    std::string folder;
};

// Prepares the process on the first call and merely returns the shell afterwards. Later callers
// use it to get at the temporary folder, and the options defined here stay for the whole run.
SilentShell& setUp() {
    static SilentShell shell;
    static bool done = false;
    if (!done) {
        done = true;
        // Being static, the initializer keeps wxWidgets running after this function returns; a
        // local one would shut it down again.
        static wxInitializer initializer;
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnel-config-fuzz-XXXXXX").string();
        // mkdtemp creates the folder and writes its final name over the X characters, so it needs
        // a modifiable buffer.
        shell.folder = std::string(mkdtemp(pattern.data())) + "/";
        std::filesystem::create_directories(shell.folder + "data/etc");
        // The stream is a temporary object. It is closed at the end of the statement, so the file
        // is complete before an input is read.
        std::ofstream(shell.folder + "data/etc/command-line.conf")
            << "<command-line-option-definitions><category name=\"c\">"
               "<option name=\"x\" short-name=\"y\" option=\"global::x\"/><option name=\"n\" option=\"global::n\"/>"
               "<option name=\"p\" option=\"profile::p\"/><option name=\"c\" option=\"global::config-files::file\"/>"
               "<option name=\"s\" type=\"int\"><set><global::n><use/></global::n></set></option>"
               "</category></command-line-option-definitions>";
        // Registered after folder is filled in, because the shell derives its directories from it.
        Services::setShell(&shell);
        setResourceRoot(Path(shell.folder + "data/"));
        std::istringstream definitions("<d><option name=\"x\" type=\"string\"/><option name=\"n\" type=\"int\"/>"
                                       "<option name=\"b\" type=\"bool\"/><option name=\"m\" type=\"path\" "
                                       "multiple=\"true\"/><option-group name=\"g\"><option name=\"v\" "
                                       "type=\"float\"/></option-group></d>");
        auto document = std::make_shared<wxXmlDocument>();
        std::string diagnostics;
        parseXmlDocument(*document, definitions, diagnostics);
        // The first ExtraNodeInfo field marks the document as definitions, the same field that
        // readDocument sets from its parameter.
        NodeInfo root(document, nullptr, shell.folder + "data/etc/d.conf", document->GetRoot(),
                      ExtraNodeInfo{true, false, ""});
        DefineOptions(OptionSet::getGlobalSet(), root);
        std::shared_ptr<Option> p(createOption("string", "p"));
        OptionSet::getProfileSet().addOption(p);
    }
    return shell;
}

void readArguments(const std::string& text) {
    std::vector<std::string> arguments;
    std::istringstream lines(text);
    // Takes at most 16 lines as arguments and ignores the rest, which bounds the work for a long
    // input.
    for (std::string line; std::getline(lines, line) && arguments.size() < 16;) {
        arguments.push_back(line);
    }
    // The pointers are collected once the vector of strings is complete. Taken while it was still
    // growing, they could dangle after a reallocation.
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    try {
        ParsedCommandLine parsed(static_cast<int>(argv.size()), argv.data());
        parsed.apply(ProfileTarget);
        parsed.apply(GlobalTarget);
        // The targets are applied one after another, so an exception from an earlier one skips
        // those after it. Exceptions of other types are not caught here and end the run, which is
        // how the target reports a finding.
        parsed.apply(ModuleTarget);
    } catch (const Exception&) {
    }
}

void readDocument(const std::string& text, bool definitions) {
    auto document = std::make_shared<wxXmlDocument>();
    std::istringstream in(text);
    std::string diagnostics;
    // Most random text is not XML. It still serves to build the exception from whatever the parser
    // reported, and then the input is done.
    if (!parseXmlDocument(*document, in, diagnostics) || document->GetRoot() == nullptr) {
        BadXmlDataException error("fuzz.conf", 0, diagnostics);
        return;
    }
    // The document is quiet, so rejected values do not lead to warnings, and "r" is the text that
    // a <use/> element stands for.
    NodeInfo root(document, nullptr, setUp().folder + "home/fuzz.conf", document->GetRoot(),
                  ExtraNodeInfo{definitions, true, "r"});
    try {
        if (definitions) {
            // Random definitions go into a set made for this input and dropped with it. In the
            // global set they would pile up and make later inputs behave differently.
            auto scratch = std::make_shared<OptionSet>("scratch");
            DefineOptions(*scratch, root);
            readOptionValues(*scratch, root, false);
        } else {
            readXmlText(root, "r");
            readXmlBool(root, true);
            applyProfileSettings(root);
            applyGlobalSettings(root);
            applyModuleSettings(root);
            // Reads the same root once more as a plain container of global options, keeping the
            // values that are already set.
            readOptionValues(OptionSet::getGlobalSet(), root, true);
        }
    } catch (const Exception&) {
    }
    // Runs after success and after a caught exception alike, so saved options and queued events do
    // not carry over into the next input.
    savedOptions().clear();
    defaultEventQueue().drain();
}

void exercise(const std::string& text) {
    setUp();
    readArguments(text);
    readDocument(text, false);
    // The wrapper gives a fragment the single root that XML requires. Input such as
    // <x>1</x><n>2</n> fails when read as it stands, but inside <c> it reaches the option readers.
    readDocument("<c>" + text + "</c>", false);
    readDocument("<d>" + text + "</d>", true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The data has no terminating zero and may contain zero bytes, so the string is built from its
    // length.
    exercise(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        // Fragments of markup and names known to the readers get much further than random bytes
        // would, since some of their combinations form usable elements and arguments.
        static const std::vector<std::string> pieces{
            "<", ">", "</", "/>", "x", "n", "b", "m", "g", "v", "p", "s", "c", "global", "profile", "global::x",
            "profile::p", "global::g::v", "option", "option-group", "default", "use", "link", "include", "required",
            "selected", " name=\"", " type=\"", " multiple=\"true\"", " save=\"both\"", "\"", "int", "bool", "enum:x",
            "dir:y", "!", "true", "false", "12", "0x1F", "-", "/", "--", "no-", "=", "\n", " ", "<!-- c -->", "&amp;",
            "temp", "Log", "description", "help", "auto-require-module"};
        std::string text;
        // Between 0 and 23 parts, so the empty input occurs too. About one part in 16 is a random
        // byte, the others come from the list.
        for (int parts = static_cast<int>(random() % 24); parts > 0; --parts) {
            text += random() % 16 == 0 ? std::string(1, static_cast<char>(random() % 256))
                                       : pieces[random() % pieces.size()];
        }
        return text;
    };
    int code = tarnel::fuzz::runPlainMain(argc, argv, 4242, generate, exercise);
    std::error_code ignored;
    // The error_code keeps a failed clean-up from throwing and replacing the exit code of the run.
    std::filesystem::remove_all(setUp().folder, ignored);
    // Leaves without running static destructors, so the shell and the wxWidgets initializer made
    // in setUp are not torn down.
    std::_Exit(code);
}
#endif
