/*
 * Turns command-line arguments into option assignments. The definitions in etc/command-line.conf
 * are read on the first lookup into a table from option name to target, so the resource root and
 * the services must be set before that. The ParsedCommandLine constructor looks each argument up
 * in this table and sorts it into a group by kind of target, and apply later writes one group to
 * the options. Configuration files are the exception: their option is set during parsing. Mistakes
 * in the user's input are gathered in a text of errors and do not stop the work.
 */
#include "CommandLine.h"

#include "ApplicationState.h"
#include "CommandLineHelp.h"
#include "OptionSet.h"
#include "OptionTypes.h"
#include "util/Path.h"
#include "util/Services.h"
#include "XmlHelpers.h"

namespace tarnel {

namespace {

const std::string kConfigFileTarget = "global::config-files::file";

CommandLineTable& table() {
    static CommandLineTable instance;
    return instance;
}

// Becomes true only after a complete build, so a build that throws is tried again at the next
// lookup.
bool& tableBuilt() {
    static bool built = false;
    return built;
}

// Sorts by the prefix of the full option name: "global::config-files::file" is a GlobalTarget, and
// a name with neither prefix belongs to a module.
CommandLineTarget kindOfTarget(const std::string& target) {
    if (target.compare(0, 8, "global::") == 0) {
        return GlobalTarget;
    }
    if (target.compare(0, 9, "profile::") == 0) {
        return ProfileTarget;
    }
    return ModuleTarget;
}

// The entry is passed by value, so the short name gets a marked copy while the one under the long
// name stays unmarked. The mark later reaches setFromUserText.
void store(CommandLineTable& into, const wxXmlNode* element, CommandLineOption entry) {
    into[xmlAttribute(element, "name")] = entry;
    if (hasXmlAttribute(element, "short-name")) {
        entry.isShortName = true;
        into[xmlAttribute(element, "short-name")] = entry;
    }
}

void buildTable() {
    NodeInfoPtr root = loadCommandLineDefinitions();
    registerUrlScheme("help", buildCommandLineHelpPage);
    CommandLineTable built;
    const std::string startFolder = services().shell().startDirectory().text();
    for (wxXmlNode* category = root->element->GetChildren(); category != nullptr; category = category->GetNext()) {
        for (wxXmlNode* element = category->GetChildren(); element != nullptr; element = element->GetNext()) {
            if (!isCommandLineOptionElement(element)) {
                continue;
            }
            CommandLineOption entry;
            if (hasXmlAttribute(element, "option")) {
                entry.target = xmlAttribute(element, "option");
                entry.kind = kindOfTarget(entry.target);
                store(built, element, entry);
                continue;
            }
            // Without an "option" attribute the first "set" child is the target; text and comment
            // nodes before it are skipped. An element with neither gets no entry, so its name is
            // reported as unknown.
            wxXmlNode* set = element->GetChildren();
            while (set != nullptr && !(isXmlElement(set) && xmlName(set) == "set")) {
                set = set->GetNext();
            }
            if (set == nullptr) {
                continue;
            }
            entry.kind = SetTarget;
            entry.setNode = std::make_shared<NodeInfo>(*root, set);
            // The set gets the start directory as its path, not that of the definitions file.
            entry.setNode->path = startFolder;
            store(built, element, entry);
        }
    }
    // The finished table is moved in as a whole, so lookups never see a half-built one.
    table() = std::move(built);
    tableBuilt() = true;
}

} // namespace

NodeInfoPtr loadCommandLineDefinitions() {
    Path path = resourceRoot() + "/etc/command-line.conf";
    auto document = std::make_shared<wxXmlDocument>();
    std::string diagnostics;
    bool parsed;
    {
        // Closed as soon as it has been read, as every configuration file.
        std::unique_ptr<std::istream> stream = Path::openInputStream(path);
        parsed = parseXmlDocument(*document, *stream, diagnostics);
    }
    if (!parsed || document->GetRoot() == nullptr ||
        xmlName(document->GetRoot()) != "command-line-option-definitions") {
        throw BadXmlDataException(path.text(), 0, path.text() + " is not a valid configuration file.");
    }
    // The document goes along with its root node, because wxWidgets nodes belong to their document
    // and are deleted with it.
    return std::make_shared<NodeInfo>(document, nullptr, path.text(), document->GetRoot(), false);
}

bool isCommandLineOptionElement(const wxXmlNode* element) {
    if (!isXmlElement(element) || xmlName(element) != "option") {
        return false;
    }
    const std::string target = xmlAttribute(element, "target");
    return target != "internal" && target != "console" && target != "debug";
}

const CommandLineTable& getCommandLineOptions() {
    if (!tableBuilt()) {
        buildTable();
    }
    return table();
}

ParsedCommandLine::ParsedCommandLine(int argc, const char* const* argv) {
    OptionSet& global = OptionSet::getGlobalSet();
    // The option has to exist before the loop below can set it, and a set that is already there is
    // kept.
    if (!global.containsSet("config-files")) {
        std::shared_ptr<Option> file(createOption("path", "file"));
        file->setFlag(Option::isTemplate);
        auto set = std::make_shared<OptionSet>("config-files");
        set->addOption(file);
        global.addSet(set);
    }
    // Starts at 0, so the caller passes the arguments without the program name; a path such as
    // "/opt/x" would be taken for an option.
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i] != nullptr ? argv[i] : "";
        if (argument.empty()) {
            continue;
        }
        if (argument.size() == 1 || (argument[0] != '/' && argument[0] != '-')) {
            errors += "Unknown option: " + argument + "\n";
            continue;
        }
        // Drops "--", "-" or "/". After that "no-sound" means sound with the value "false", and
        // "size=3" means size with the value "3".
        const std::string rest = argument.substr(argument.compare(0, 2, "--") == 0 ? 2 : 1);
        std::string name;
        std::string value;
        if (rest.compare(0, 3, "no-") == 0) {
            name = rest.substr(3);
            value = "false";
        } else if (std::size_t equals = rest.find('='); equals != std::string::npos) {
            name = rest.substr(0, equals);
            value = rest.substr(equals + 1);
        } else {
            name = rest;
            // The next argument becomes the value unless it starts like an option. A negative
            // number or an absolute path therefore needs the equals sign: "-level=-3", not "-level
            // -3". This happens before the name is looked up, so an unknown option takes its value
            // along and causes one error, not two.
            if (i + 1 < argc) {
                const std::string next = argv[i + 1] != nullptr ? argv[i + 1] : "";
                if (next.empty() || (next[0] != '-' && next[0] != '/')) {
                    value = next;
                    ++i;
                }
            }
        }
        const CommandLineTable& options = getCommandLineOptions();
        auto found = options.find(name);
        if (found == options.end()) {
            errors += "Unknown option: " + argument + "\n";
            continue;
        }
        const CommandLineOption& entry = found->second;
        if (entry.target == kConfigFileTarget) {
            getOptionByFullName(kConfigFileTarget).setFromText(value);
        } else if (entry.kind == SetTarget) {
            // The table's node is shared by all uses of the option, so each use gets a copy to
            // carry its own value.
            NodeInfo copy(*entry.setNode);
            copy.extra = value;
            setNodes.push_back(copy);
        } else {
            // Within a group the order of the command line is kept, so a later value for the same
            // option is also applied later.
            assignments[entry.kind].push_back(CommandLineAssignment{name, entry.target, value, entry.isShortName});
        }
    }
}

void ParsedCommandLine::apply(CommandLineTarget group) {
    auto found = assignments.find(group);
    if (found == assignments.end()) {
        return;
    }
    for (const CommandLineAssignment& assignment : found->second) {
        if (assignment.target.empty()) {
            continue;
        }
        // The target comes from the definitions file and not from the user, so a missing one is
        // thrown to the caller and the rest of the group is not applied.
        if (!hasOptionByFullName(assignment.target)) {
            throw Exception("Unknown option " + assignment.target + " in command-line.conf");
        }
        try {
            getOptionByFullName(assignment.target).setFromUserText(assignment.value, assignment.isShortName);
        } catch (const BadOptionValueException& error) {
            // Reports the name as the user typed it, not the target, and goes on with the next
            // assignment.
            errors += "Bad value \"" + error.getValueText() + "\" for option /" + assignment.name + "\n";
        } catch (const Exception& error) {
            errors += error.getMessage() + "\n";
        }
    }
}

OptionSet& ParsedCommandLine::getConfigFiles() const {
    // The constructor has made sure that this set exists.
    return OptionSet::getGlobalSet().findSet("config-files");
}

bool hasCommandLineTarget(const std::string& name) {
    const CommandLineTable& options = getCommandLineOptions();
    auto found = options.find(name);
    // Being defined is not enough: the target option must also exist at the time of the call.
    return found != options.end() && hasOptionByFullName(found->second.target);
}

bool isCommandLineName(const std::string& name, CommandLineTarget kind) {
    const CommandLineTable& options = getCommandLineOptions();
    auto found = options.find(name);
    return found != options.end() && found->second.kind == kind && hasOptionByFullName(found->second.target);
}

Option& getCommandLineTarget(const std::string& name) {
    const CommandLineTable& options = getCommandLineOptions();
    auto found = options.find(name);
    if (found == options.end()) {
        // Only an undefined name is handled here; a target without an option is left to
        // getOptionByFullName.
        throw OptionNotFoundException(name);
    }
    return getOptionByFullName(found->second.target);
}

} // namespace tarnel
