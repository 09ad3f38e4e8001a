#include "ConfigurationLoader.h"

#include "ApplicationState.h"
#include "CommandLine.h"
#include "ModuleInfo.h"
#include "ModuleInfoLoader.h"
#include "OptionDefinitions.h"
#include "OptionSet.h"
#include "OptionTypes.h"
#include "OptionValues.h"
#include "SessionName.h"
#include "Enumeration.h"
#include "util/Path.h"
#include "util/Services.h"
#include "XmlHelpers.h"

#include <unistd.h>


namespace tarnel {

namespace {

bool& loadedFlag() {
    static bool loaded = false;
    return loaded;
}

void showWarning(const std::string& text) {
    services().shell().showFatalErrorFromAnyThread(text, "Warning", false, true, false);
}

std::string workingDirectory() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string("/");
}

// Loads every file the pattern finds, quietly, before `position`, and
// drops files that are not XML without a message. A file refused for its
// nesting is reported: it may well be meant as settings.
void loadSearchedFiles(const Path& pattern, SettingsDocumentList::iterator position) {
    for (PathIterator it = pattern.glob(); it != PathIterator(); ++it) {
        try {
            loadSettingsFile(it->text(), true, position);
        } catch (const XmlNestingException& error) {
            showWarning(error.getMessage());
        } catch (const BadXmlDataException&) {
        }
    }
}

} // namespace

bool isConfigurationLoaded() {
    return loadedFlag();
}

void applyGlobalSettings(const NodeInfo& root) {
    for (wxXmlNode* child = root.element->GetChildren(); child != nullptr; child = child->GetNext()) {
        const std::string name = xmlName(child);
        NodeInfo childInfo(root, child);
        try {
            if (name == "global") {
                readOptionValues(OptionSet::getGlobalSet(), childInfo, false);
            } else if (name.compare(0, 8, "global::") == 0) {
                setOptionFromElement(getOptionByFullName(name), childInfo);
            } else if (isCommandLineName(name, GlobalTarget)) {
                setOptionFromElement(getCommandLineTarget(name), childInfo);
            }
        } catch (const Exception& error) {
            if (!isQuiet(root)) {
                showWarning(BadXmlDataException(root, error.getMessage()).getMessage());
            }
        }
    }
}

void applyModuleSettings(const NodeInfo& root) {
    for (wxXmlNode* child = root.element->GetChildren(); child != nullptr; child = child->GetNext()) {
        const std::string name = xmlName(child);
        if (name == "include" || name == "comment" || name == "global" || name == "profile") {
            continue;
        }
        NodeInfo childInfo(root, child);
        if (Option* option = lookupOptionByFullName(name)) {
            setOptionFromElement(*option, childInfo);
        } else if (hasModuleInfo(name)) {
            readModuleSettings(findModuleInfo(name), childInfo);
        } else if (isCommandLineName(name, ModuleTarget)) {
            setOptionFromElement(getCommandLineTarget(name), childInfo);
        }
    }
}

namespace {

// The session name the command line gives, else the default one; empty
// when the command line only asks for information (help, the version, the
// handhelds), after which no simulator runs.
std::string commandLineSession(const ParsedCommandLine& commandLine) {
    std::string name = kDefaultSessionName;
    for (const auto& [group, assignments] : commandLine.assignments) {
        for (const CommandLineAssignment& assignment : assignments) {
            if (assignment.target == "profile::session-name") {
                name = assignment.value;
            }
            if (assignment.target == "global::show-help" || assignment.target == "global::show-version" ||
                assignment.target == "global::get-handhelds") {
                return {};
            }
        }
    }
    return name;
}

} // namespace

bool loadConfiguration(int argc, const char* const* argv,
                       const std::function<void(const std::string&)>& claimSession) {
    SettingsDocumentList& documents = settingsDocuments();
    Shell& shell = services().shell();

    // Relative names on the command line resolve against the working
    // directory; the output folder starts as the start directory.
    ScopedCurrentPath workingFolder(workingDirectory());
    std::shared_ptr<Option> outputDir(createOption("path", "output-dir"));
    outputDir->setFromText(shell.startDirectory().text());
    OptionSet::getGlobalSet().addOption(outputDir);

    // The command line: its set switches and its settings files.
    ParsedCommandLine commandLine(argc, argv);
    const std::string claimed = commandLineSession(commandLine);
    if (claimSession && !claimed.empty()) {
        claimSession(claimed);
    }
    for (const NodeInfo& setNode : commandLine.setNodes) {
        NodeInfo copy(setNode);
        copy.extra = ExtraNodeInfo{false, false, replacementText(setNode)};
        documents.push_back(std::make_shared<NodeInfo>(copy));
    }
    for (const auto& [name, file] : commandLine.getConfigFiles().getOptions()) {
        const std::string pathText = file->getValueText();
        try {
            loadSettingsFile(pathText, false, documents.end());
        } catch (const FileNotFoundException&) {
            showWarning("Could not find the specified settings file, " + pathText);
        } catch (const BadXmlDataException& error) {
            showWarning(error.getMessage());
        }
    }

    // The session's files will stand right behind the command line's.
    const bool hadDocuments = !documents.empty();
    auto sessionAnchor = hadDocuments ? std::prev(documents.end()) : documents.end();

    // The shared settings: "tarnel-*.conf" in the user's folder and beside
    // the archive.
    const Path userPattern = shell.userSettingsDirectory() + "/tarnel-*.conf";
    loadSearchedFiles(userPattern, documents.end());
    const Path archivePattern = resourceRoot() + "/../tarnel-*.conf";
    if (!(archivePattern == userPattern)) {
        loadSearchedFiles(archivePattern, documents.end());
    }

    // Profile options: their definitions, the command line's profile values,
    // the profile pass over the documents and the profile files.
    loadProfileOptionDefinitions();
    commandLine.apply(ProfileTarget);
    for (const NodeInfoPtr& document : std::vector<NodeInfoPtr>(documents.begin(), documents.end())) {
        applyProfileSettings(*document);
    }
    loadProfiles();

    // The session's own files, "<session>-*.conf" in the user's folder,
    // when the session has a name of its own.
    const std::string session = sessionName();
    if (claimSession && !claimed.empty() && session != claimed) {
        claimSession(session);
    }
    if (session != kDefaultSessionName) {
        requireValidSessionName(session);
        const Path sessionPattern = shell.userSettingsDirectory() + ("/" + session + "-*.conf");
        auto position = hadDocuments ? std::next(sessionAnchor) : documents.begin();
        loadSearchedFiles(sessionPattern, position);
    }

    // Global options: their definitions and defaults, the global pass over
    // the documents (from the last to the first) and the command line's
    // global values.
    loadGlobalOptionDefinitions();
    getOptionByFullName("global::debug").setFromText("false");
    getOptionByFullName("global::gui").setFromText("true");
    for (auto it = documents.rbegin(); it != documents.rend(); ++it) {
        applyGlobalSettings(**it);
    }
    commandLine.apply(GlobalTarget);

    // Modules: the enumerations, the module definitions, the module pass
    // over the documents (from the last to the first) and the command
    // line's module values.
    loadEnumerations();
    loadModuleDefinitions();
    for (auto it = documents.rbegin(); it != documents.rend(); ++it) {
        applyModuleSettings(**it);
    }
    commandLine.apply(ModuleTarget);

    // The documents are done with; errors on the command line are shown
    // and fail the load.
    documents.clear();
    // An unattended run shows no dialogue: the errors go to the failure
    // file and the run ends as a failure.
    if (!commandLine.errors.empty()) {
        const std::string text = commandLine.errors + "Try \"tarnel /help\" for command line help.";
        if (shell.isInteractive()) {
            shell.showError(text, "Command Line Error", false, true);
        } else {
            shell.showFatalErrorFromAnyThread(text, "Command Line Error", false, true, false);
        }
        return false;
    }
    loadedFlag() = true;
    return true;
}

} // namespace tarnel
