/*
 * Turns XML definition files into options and option groups. loadXmlFile parses a document and
 * gives its root a marker with clear flags; the two load functions then allow definitions on that
 * marker and pass the root to DefineOptions. DefineOptions walks the elements, calls itself for
 * groups and hands option elements to DefineOptionDetails for their texts and hooks. Default
 * sections are passed over in this walk: the global ones are read in a second pass, while the
 * profile document is held in a static until it is released.
 */
#include "OptionDefinitions.h"

#include "Allocator.h"
#include "ApplicationState.h"
#include "ModuleInfo.h"
#include "OptionChangedEvent.h"
#include "OptionSet.h"
#include "OptionTypes.h"
#include "OptionValues.h"
#include "util/LogPrint.h"
#include "util/Path.h"
#include "XmlHelpers.h"

namespace tarnel {

namespace {

const char* const kSource = "src/module/ModuleInfoLoader";

// Hooks of option details run in this priority group.
constexpr int kHookPriority = 50;

// The reference form of any_cast throws when the node carries something else. replacementText uses
// the pointer form instead, because it must also accept nodes that carry a plain string.
ExtraNodeInfo& marker(NodeInfo& info) {
    return std::any_cast<ExtraNodeInfo&>(info.extra);
}

const ExtraNodeInfo& marker(const NodeInfo& info) {
    return std::any_cast<const ExtraNodeInfo&>(info.extra);
}

// Null until loadProfileOptionDefinitions fills it, and null again after the release.
NodeInfoPtr& profileHolder() {
    static NodeInfoPtr holder;
    return holder;
}

} // namespace

bool allowsDefinitions(const NodeInfo& info) {
    return marker(info).allowDefinitions;
}

void setAllowDefinitions(NodeInfo& info, bool allow) {
    marker(info).allowDefinitions = allow;
}

bool isQuiet(const NodeInfo& info) {
    return marker(info).quiet;
}

void setQuiet(NodeInfo& info, bool quiet) {
    marker(info).quiet = quiet;
}

// Tries the marker first, then a bare string; a node that carries neither gives the empty text
// instead of throwing.
std::string replacementText(const NodeInfo& info) {
    if (const auto* extra = std::any_cast<ExtraNodeInfo>(&info.extra)) {
        return extra->replacement;
    }
    if (const auto* text = std::any_cast<std::string>(&info.extra)) {
        return *text;
    }
    return std::string();
}

NodeInfoPtr loadXmlFile(const std::string& pathText) {
    Path path;
    {
        // The current path is switched only while the Path is built, so a relative name resolves
        // against the resource root and the caller's own current path is back before the file is
        // opened.
        ScopedCurrentPath root(resourceRoot().text());
        path = Path(pathText);
    }
    path.requireFile();
    auto document = std::make_shared<wxXmlDocument>();
    std::string diagnostics;
    bool parsed;
    bool tooDeep = false;
    {
        // The file is closed as soon as it has been read.
        std::unique_ptr<std::istream> stream = Path::openInputStream(path);
        parsed = parseXmlDocument(*document, *stream, diagnostics, &tooDeep);
    }
    // Tested before the general failure so that excessive nesting is reported with its own
    // exception type.
    if (tooDeep) {
        throw XmlNestingException(path.text(), 0, diagnostics);
    }
    if (!parsed) {
        throw BadXmlDataException(path.text(), 0, diagnostics);
    }
    if (document->GetRoot() == nullptr) {
        throw BadXmlDataException(path.text(), 0, path.text() + " is not a valid configuration file.");
    }
    return std::make_shared<NodeInfo>(document, nullptr, path.text(), document->GetRoot(), ExtraNodeInfo{});
}

// Works through the container's children in document order. A missing definitions flag is only
// logged and the walk goes on, but a nameless or unknown element throws, leaving the members
// defined up to that point in the set.
void DefineOptions(OptionSet& set, const NodeInfo& container) {
    if (!allowsDefinitions(container)) {
        LogPrint(2, kSource, __LINE__, "DefineOptions called on node without allowDefinitions");
    }
    const std::string containerName = xmlName(container.element);
    for (wxXmlNode* child = container.element->GetChildren(); child != nullptr; child = child->GetNext()) {
        const std::string childName = xmlName(child);
        // Default sections hold values, which readOptionValues handles once the options they name
        // exist.
        if (childName == "comment" || childName == "default") {
            continue;
        }
        const std::string name = xmlAttribute(child, "name");
        if (name.empty()) {
            throw BadXmlDataException(container, "<" + childName + "> tag missing a name");
        }
        NodeInfo childInfo(container, child);
        if (childName == "option-group") {
            // A group that is already there is reused as it stands, so the multiple and type
            // attributes are read only when it is first created.
            OptionSet* group = set.lookupSet(name);
            if (group == nullptr) {
                auto created = std::make_shared<OptionSet>(name);
                if (xmlAttribute(child, "multiple") == "true") {
                    created->setTemplate(true);
                }
                // Either attribute makes the group a template: a type replaces the plain
                // "template" text that setTemplate stored.
                std::string type = xmlAttribute(child, "type");
                if (!type.empty()) {
                    created->setType(type);
                }
                // Must come after the template state is set, because addSet picks the slot by it,
                // and before the recursion, because addSet passes on the owner that
                // auto-require-module needs in nested options.
                set.addSet(created);
                group = created.get();
            }
            DefineOptions(*group, childInfo);
            continue;
        }
        if (childName != "option") {
            throw BadXmlDataException(container,
                                      "Illegal <" + childName + "> tag within <" + containerName + "> tag");
        }
        Option* option = nullptr;
        // Looks at this set alone. An option of the same name in an ancestor does not count, so a
        // module can define its own option that hides the outer one.
        if (set.containsOption(name, false)) {
            option = &set.findOption(name);
        } else {
            const std::string type = xmlAttribute(child, "type");
            if (type.empty()) {
                throw BadXmlDataException(container, "<option> element missing a type");
            }
            std::shared_ptr<Option> created;
            try {
                created.reset(createOption(type, name));
            } catch (const ClassNotFoundException&) {
                throw BadXmlDataException(container, "Unknown option type \"" + type + "\"");
            }
            // Set before addOption, which uses this flag to choose between the template slot and
            // the ordinary table.
            if (xmlAttribute(child, "multiple") == "true") {
                created->setFlag(Option::isTemplate);
            }
            set.addOption(created);
            const std::string save = xmlAttribute(child, "save");
            if (!save.empty()) {
                // The text "both" passes this test and the next one, so it sets the two flags.
                if (save == "user" || save == "both") {
                    created->setFlag(Option::saveForUser);
                }
                if (save == "session" || save == "both") {
                    created->setFlag(Option::saveForSession);
                }
                // The list shares ownership, so a saved option stays alive even if its set lets go
                // of it.
                savedOptions().push_back(created);
            }
            option = created.get();
        }
        // Reached for new and existing options alike, which is how a second definition adds texts
        // and hooks.
        DefineOptionDetails(*option, childInfo);
    }
}

// Applies each child element to the option at once, in document order, so the later of two
// descriptions wins. A tag that is not handled here throws.
void DefineOptionDetails(Option& option, const NodeInfo& details) {
    for (wxXmlNode* child = details.element->GetChildren(); child != nullptr; child = child->GetNext()) {
        NodeInfo childInfo(details, child);
        checkXmlTextOnly(childInfo);
        const std::string name = xmlName(child);
        if (name == "comment" || name == "default") {
            continue;
        }
        if (name == "description" || name == "help") {
            // An element without content, or one marked case="false", leaves the text set earlier
            // untouched.
            if (xmlAttribute(child, "case") != "false" && child->GetChildren() != nullptr) {
                std::string text = readXmlText(childInfo, "");
                if (name == "description") {
                    option.setDescriptionText(text);
                } else {
                    option.setHelpText(text);
                }
            }
            continue;
        }
        if (name == "auto-require-module" || name == "auto-select-module") {
            // The owner comes from the set that holds the option. The global and profile sets are
            // built without an owner, so these two tags are rejected for options placed directly
            // in them.
            OptionSet* parent = option.getParent();
            ModuleInfo* owner = parent != nullptr ? parent->getOwner() : nullptr;
            if (owner == nullptr) {
                throw BadXmlDataException(details, name + " not valid for option " + option.getName());
            }
            if (name == "auto-require-module") {
                if (readXmlBool(childInfo, true)) {
                    // The hook is bound to the option's id and not to this Option object. It
                    // captures the owner as a plain pointer, so the module has to outlive the
                    // hook.
                    OptionChangedEvent::connect(
                        option.getId(), [owner](const OptionChangedEvent&) { owner->setRequired(true); },
                        kHookPriority);
                } else {
                    LogPrint(2, kSource, __LINE__, "No support for unsetting auto-require-module yet.");
                }
                continue;
            }
            // Selection exists only for implementations, so the owner is narrowed first; any other
            // kind of module throws.
            auto* implementation = dynamic_cast<ImplementationInfo*>(owner);
            if (implementation == nullptr) {
                throw BadXmlDataException(details, "auto-select-module not valid for options in non-Implementations");
            }
            if (readXmlBool(childInfo, true)) {
                OptionChangedEvent::connect(
                    option.getId(), [implementation](const OptionChangedEvent&) { implementation->setSelected(true); },
                    kHookPriority);
            } else {
                LogPrint(2, kSource, __LINE__, "No support for unsetting auto-select-module yet.");
            }
            continue;
        }
        throw BadXmlDataException(details, "Illegal <" + name + "> tag within <options> tag");
    }
}

void loadGlobalOptionDefinitions() {
    NodeInfoPtr root = loadXmlFile("etc/global-options.conf");
    if (xmlName(root->element) != "global-option-definitions") {
        throw BadXmlDataException(root->path, 0, root->path + " is not a valid global option definitions file.");
    }
    // The flag has to be set before both passes, and DefineOptions has to run first, so that the
    // values read afterwards find their options.
    setAllowDefinitions(*root, true);
    DefineOptions(OptionSet::getGlobalSet(), *root);
    readOptionValues(OptionSet::getGlobalSet(), *root, false);
}

void loadProfileOptionDefinitions() {
    NodeInfoPtr root = loadXmlFile("etc/profile-options.conf");
    // The holder and root share one NodeInfo, so the flag set below is also seen by whoever
    // fetches the kept document later.
    profileHolder() = root;
    if (xmlName(root->element) != "profile-option-definitions") {
        throw BadXmlDataException(root->path, 0, "The file is not a valid profile definitions file.");
    }
    setAllowDefinitions(*root, true);
    DefineOptions(OptionSet::getProfileSet(), *root);
}

NodeInfoPtr profileOptionDefinitions() {
    return profileHolder();
}

// Drops only the holder's reference; a caller that still has the pointer keeps the document alive.
void releaseProfileOptionDefinitions() {
    profileHolder().reset();
}

std::vector<std::shared_ptr<Option>>& savedOptions() {
    static std::vector<std::shared_ptr<Option>> list;
    return list;
}

} // namespace tarnel
