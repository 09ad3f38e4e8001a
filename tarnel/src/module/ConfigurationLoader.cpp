#include "ConfigurationLoader.h"

#include "ApplicationState.h"
#include "CommandLine.h"
#include "ModuleInfo.h"
#include "ModuleInfoLoader.h"
#include "OptionDefinitions.h"
#include "OptionSet.h"
#include "OptionTypes.h"
#include "OptionValues.h"
#include "util/Enumeration.h"
#include "util/Path.h"
#include "util/Services.h"
#include "util/XmlHelpers.h"

#include <unistd.h>

#include <cctype>

namespace tarnel {

namespace {

const std::string kDefaultSession = "tarnel";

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

bool isValidSessionName(const std::string& name) {
    if (name.empty() || name[0] == '.') {
        return false;
    }
    for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.' && c != '_' && c != '-') {
            return false;
        }
    }
    return true;
}

void requireValidSessionName(const std::string& name) {
    if (!isValidSessionName(name)) {
        throw Exception("The session name \"" + name +
                        "\" is not valid: a session name may hold only letters, digits, '.', '_' and '-', and may "
                        "not start with '.'.");
    }
}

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

bool loadConfiguration(int argc, const char* const* argv) {
    SettingsDocumentList& documents = settingsDocuments();
    Shell& shell = services().shell();

    // 1-2: relative names on the command line resolve against the working
    // directory; the output folder starts as the start directory.
    ScopedCurrentPath workingFolder(workingDirectory());
    std::shared_ptr<Option> outputDir(createOption("path", "output-dir"));
    outputDir->setFromText(shell.startDirectory().text());
    OptionSet::getGlobalSet().addOption(outputDir);

    // 3-5: the command line, its set switches and its settings files.
    ParsedCommandLine commandLine(argc, argv);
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

    // 6: the session files will stand right behind the command line's.
    const bool hadDocuments = !documents.empty();
    auto sessionAnchor = hadDocuments ? std::prev(documents.end()) : documents.end();

    // 7-8: "tarnel-*.conf" in the user's folder and beside the archive.
    const Path userPattern = shell.userSettingsDirectory() + "/tarnel-*.conf";
    loadSearchedFiles(userPattern, documents.end());
    const Path archivePattern = resourceRoot() + "/../tarnel-*.conf";
    if (!(archivePattern == userPattern)) {
        loadSearchedFiles(archivePattern, documents.end());
    }

    // 9-12: profile options, the command line's profile values, the
    // profile pass and the profile files.
    loadProfileOptionDefinitions();
    commandLine.apply(ProfileTarget);
    for (const NodeInfoPtr& document : std::vector<NodeInfoPtr>(documents.begin(), documents.end())) {
        applyProfileSettings(*document);
    }
    loadProfiles();

    // 13: the session's own files.
    Option& session = OptionSet::getProfileSet().findOption("session-name");
    if (session.differsFrom(kDefaultSession)) {
        const std::string sessionName = session.getValueText();
        requireValidSessionName(sessionName);
        const Path sessionPattern = shell.userSettingsDirectory() + ("/" + sessionName + "-*.conf");
        auto position = hadDocuments ? std::next(sessionAnchor) : documents.begin();
        loadSearchedFiles(sessionPattern, position);
    }

    // 14-17: global options, the global pass and the command line's global
    // values.
    loadGlobalOptionDefinitions();
    getOptionByFullName("global::debug").setFromText("false");
    getOptionByFullName("global::gui").setFromText("true");
    for (auto it = documents.rbegin(); it != documents.rend(); ++it) {
        applyGlobalSettings(**it);
    }
    commandLine.apply(GlobalTarget);

    // 18-21: enumerations, module definitions, the module pass and the
    // command line's module values.
    loadEnumerations();
    loadModuleDefinitions();
    for (auto it = documents.rbegin(); it != documents.rend(); ++it) {
        applyModuleSettings(**it);
    }
    commandLine.apply(ModuleTarget);

    // 22-24.
    documents.clear();
    if (!commandLine.errors.empty()) {
        shell.showError(commandLine.errors + "Try \"tarnel /help\" for command line help.", "Command Line Error", false,
                        true);
        return false;
    }
    loadedFlag() = true;
    return true;
}

} // namespace tarnel
