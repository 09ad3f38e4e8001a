/*
 * Loads settings and profile documents and turns their XML elements into option values.
 * loadSettingsFile puts each root it loads into the shared settingsDocuments list and returns
 * those roots; applyProfileSettings then passes the elements that concern profile options to
 * readOptionValues or setOptionFromElement. readOptionValues walks a container, recursing into
 * child sets, and hands each single option to setOptionFromElement. loadProfiles joins the two
 * halves: the value of a profile option picks a file, which is loaded and applied before the next
 * option is looked at, so the order of the definitions matters.
 */
#include "OptionValues.h"

#include "CommandLine.h"
#include "OptionChangedEvent.h"
#include "OptionDefinitions.h"
#include "OptionSet.h"
#include "OptionTypes.h"
#include "util/LogPrint.h"
#include "util/Path.h"
#include "util/Services.h"
#include "XmlHelpers.h"

#include <algorithm>

namespace tarnel {

namespace {

const char* const kSource = "src/module/ModuleInfoLoader";

// Link handlers run in this priority group.
constexpr int kLinkPriority = 50;

// The last child element named `name`, or null.
wxXmlNode* lastChildNamed(wxXmlNode* element, const std::string& name) {
    // The scan runs to the end and overwrites its match, so of two "default" children the second
    // one counts.
    wxXmlNode* found = nullptr;
    for (wxXmlNode* child = element->GetChildren(); child != nullptr; child = child->GetNext()) {
        if (isXmlElement(child) && xmlName(child) == name) {
            found = child;
        }
    }
    return found;
}

// Copies the target's value once and then again on every change event of the target. The search
// begins at the parent of the option's own set, so an option without a set, or whose set has no
// parent, cannot be linked and the element is refused.
void followLink(Option& option, const NodeInfo& linkInfo) {
    if (!hasXmlAttribute(linkInfo.element, "name")) {
        throw BadXmlDataException(linkInfo, "<link> tag missing a name");
    }
    const std::string name = xmlAttribute(linkInfo.element, "name");
    OptionSet* set = option.getParent();
    OptionSet* parentSet = set != nullptr ? set->getParent() : nullptr;
    if (parentSet == nullptr || !parentSet->containsOption(name, false)) {
        throw BadXmlDataException(linkInfo, "Link option \"" + name + "\" is not an option in any parent set.");
    }
    Option& target = parentSet->findOption(name);
    if (target.isSet()) {
        option.assignFrom(target);
    }
    // The linked option follows its target for the rest of the session; it
    // is held weakly, so a released option is no longer set.
    std::weak_ptr<Option> weak = option.weak_from_this();
    // The weak pointer is already expired here only if no shared_ptr owns the option. Its address
    // is captured instead, and such an option must live as long as the handler stays connected.
    Option* raw = weak.expired() ? &option : nullptr;
    OptionChangedEvent::connect(
        target.getId(),
        [weak, raw](const OptionChangedEvent& event) {
            if (raw != nullptr) {
                raw->assignFrom(event.getOption());
            } else if (std::shared_ptr<Option> linked = weak.lock()) {
                linked->assignFrom(event.getOption());
            }
        },
        kLinkPriority);
}

// Recursive part of loadSettingsFile. The chain holds the paths of the documents still being read,
// from the outermost file down to this one.
std::vector<NodeInfoPtr> loadSettingsFileChecked(const std::string& pathText, bool quiet,
                                                 SettingsDocumentList::iterator position,
                                                 std::vector<std::string>& chain) {
    NodeInfoPtr root = loadXmlFile(pathText);
    if (quiet) {
        setQuiet(*root, true);
    }
    settingsDocuments().insert(position, root);
    std::vector<NodeInfoPtr> result{root};
    chain.push_back(root->path);
    for (wxXmlNode* child = root->element->GetChildren(); child != nullptr; child = child->GetNext()) {
        if (xmlName(child) != "include") {
            continue;
        }
        NodeInfo includeInfo(*root, child);
        std::string included;
        {
            // The include text is resolved while the including file's folder is the current path.
            // The scope closes before the recursive call, which sets up its own folder.
            ScopedCurrentPath folder(Path(root->path).getDirectory());
            included = Path(readXmlText(includeInfo, "")).text();
        }
        // Only files still open count as a cycle. If A includes B and C, and both include D, the
        // chain is A, C at the second D, so D is loaded twice and the result is A, B, D, C, D.
        if (std::find(chain.begin(), chain.end(), included) != chain.end()) {
            throw BadXmlDataException(includeInfo, "The settings file " + included + " includes itself.");
        }
        std::vector<NodeInfoPtr> more =
            loadSettingsFileChecked(included, quiet, settingsDocuments().end(), chain);
        result.insert(result.end(), more.begin(), more.end());
    }
    chain.pop_back();
    return result;
}

} // namespace

SettingsDocumentList& settingsDocuments() {
    static SettingsDocumentList list;
    return list;
}

// In a definition file the value comes from the last "default" child, and without one the option
// is left untouched. A link is followed outside the try block, so a bad link reaches the caller as
// an exception, while a value that cannot be read or is rejected ends as a warning at most.
void setOptionFromElement(Option& option, const NodeInfo& node) {
    wxXmlNode* valueElement = node.element;
    if (allowsDefinitions(node)) {
        valueElement = lastChildNamed(node.element, "default");
        if (valueElement == nullptr) {
            return;
        }
    }
    NodeInfo valueInfo(node, valueElement);
    wxXmlNode* first = valueElement->GetChildren();
    if (first != nullptr && isXmlElement(first) && xmlName(first) == "link") {
        followLink(option, NodeInfo(node, first));
        return;
    }
    try {
        ScopedCurrentPath folder(Path(node.path).getDirectory());
        const std::string type = xmlAttribute(valueElement, "type");
        const std::string text = readXmlText(valueInfo, replacementText(node));
        if (type.empty()) {
            option.setFromText(text);
        } else {
            // The text is parsed by the rules of the named type first, and the option then takes
            // its value from that temporary option.
            std::unique_ptr<Option> temporary(createOption(type, "temp"));
            temporary->setFromText(text);
            option.assignFrom(*temporary);
        }
    } catch (const Exception& error) {
        if (!isQuiet(node)) {
            services().shell().showFatalErrorFromAnyThread(BadXmlDataException(node, error.getMessage()).getMessage(),
                                                           "Warning", false, true, false);
        }
    }
}

// Works in two modes. With definitions allowed, children must be "option", "option-group" or
// "default", and the first two need a name. Otherwise each child names its target by its "name"
// attribute or by its element name. An unknown target throws in both modes.
void readOptionValues(OptionSet& set, const NodeInfo& container, bool keepExisting) {
    const bool definitions = allowsDefinitions(container);
    const std::string containerName = xmlName(container.element);
    for (wxXmlNode* child = container.element->GetChildren(); child != nullptr; child = child->GetNext()) {
        const std::string childName = xmlName(child);
        if (childName == "comment" || childName == "required" || childName == "selected") {
            continue;
        }
        std::string target;
        bool isGroup = false;
        if (definitions) {
            if (childName == "option-group" || childName == "option") {
                target = xmlAttribute(child, "name");
                if (target.empty()) {
                    throw BadXmlDataException(container, "<" + childName + "> tag missing a name");
                }
                isGroup = childName == "option-group";
            } else if (childName == "default") {
                ExtraNodeInfo values = std::any_cast<ExtraNodeInfo>(container.extra);
                // Clearing the flag in a copy makes the recursive call read the section's children
                // as plain values. The return below ends this container, so children after the
                // first "default" are not visited.
                values.allowDefinitions = false;
                readOptionValues(set, NodeInfo(container, child, values), keepExisting);
                return;
            } else {
                throw BadXmlDataException(container,
                                          "Illegal <" + childName + "> tag within <" + containerName + "> tag");
            }
        } else {
            const std::string attribute = xmlAttribute(child, "name");
            if (hasXmlAttribute(child, "name") && set.containsOption(attribute, false)) {
                target = attribute;
            } else if (hasXmlAttribute(child, "name") && set.containsSet(attribute)) {
                target = attribute;
                isGroup = true;
            } else {
                // Reached when the "name" attribute is absent or matches nothing. With a template
                // group "panel" and no "left" known yet, an element panel named "left" has the
                // target "panel", and "left" becomes the name of the new instance below.
                target = childName;
                isGroup = set.containsSet(childName);
            }
        }
        NodeInfo childInfo(container, child);
        if (isGroup) {
            if (!set.containsSet(target)) {
                throw BadXmlDataException(container,
                                          "Option group \"" + target + "\" does not match any existing option groups");
            }
            OptionSet* group = &set.findSet(target);
            // A template group is not filled itself in value mode. An existing set with the
            // instance name is reused, so repeated elements add to it; without a name, or if the
            // lookup yields the template itself, a new instance is created.
            if (group->isTemplate() && !definitions) {
                const std::string instanceName = xmlAttribute(child, "name");
                OptionSet* existing = instanceName.empty() ? nullptr : set.lookupSet(instanceName);
                if (existing != nullptr && existing != group) {
                    group = existing;
                } else {
                    std::shared_ptr<OptionSet> instance(group->create(xmlAttribute(child, "type")));
                    if (!instanceName.empty()) {
                        instance->setName(instanceName);
                    }
                    set.addSet(instance);
                    group = instance.get();
                }
            }
            readOptionValues(*group, childInfo, keepExisting);
            continue;
        }
        if (!set.containsOption(target, true)) {
            throw BadXmlDataException(container, "Option \"" + target + "\" does not match any existing options");
        }
        Option* option = &set.findOption(target);
        if (option->hasFlag(Option::isTemplate) && !definitions) {
            std::shared_ptr<Option> instance(option->createInstance());
            const std::string instanceName = xmlAttribute(child, "name");
            if (!instanceName.empty()) {
                instance->setName(instanceName);
            }
            // The instance joins the set that holds the template, which need not be the set being
            // read; that set is used only if the template has no parent.
            OptionSet* holder = option->getParent() != nullptr ? option->getParent() : &set;
            holder->addOption(instance);
            option = instance.get();
        }
        if (keepExisting && option->isSet()) {
            continue;
        }
        setOptionFromElement(*option, childInfo);
    }
}

std::vector<NodeInfoPtr> loadSettingsFile(const std::string& pathText, bool quiet,
                                          SettingsDocumentList::iterator position) {
    std::vector<std::string> chain;
    return loadSettingsFileChecked(pathText, quiet, position, chain);
}

// Handles three spellings: a "profile" group, a full name starting with the nine characters
// "profile::", and a command line name for the profile target. Other elements are ignored. Only
// the group keeps values already given; the other two set the option even if it holds one.
void applyProfileSettings(const NodeInfo& root) {
    for (wxXmlNode* child = root.element->GetChildren(); child != nullptr; child = child->GetNext()) {
        const std::string name = xmlName(child);
        NodeInfo childInfo(root, child);
        if (name == "profile") {
            readOptionValues(OptionSet::getProfileSet(), childInfo, true);
        } else if (name.compare(0, 9, "profile::") == 0) {
            setOptionFromElement(getOptionByFullName(name), childInfo);
        } else if (isCommandLineName(name, ProfileTarget)) {
            setOptionFromElement(getCommandLineTarget(name), childInfo);
        }
    }
}

// Goes through the profile options in definition order. A file loaded for an earlier option may
// set a later one, whose default is then not read and whose file follows the new value.
void loadProfiles() {
    NodeInfoPtr root = profileOptionDefinitions();
    if (!root) {
        return;
    }
    OptionSet& profile = OptionSet::getProfileSet();
    for (wxXmlNode* child = root->element->GetChildren(); child != nullptr; child = child->GetNext()) {
        if (xmlName(child) != "option") {
            continue;
        }
        const std::string name = xmlAttribute(child, "name");
        Option& option = profile.findOption(name);
        if (!option.isSet()) {
            setOptionFromElement(option, NodeInfo(*root, child));
            // Without a default the option stays unset and selects no file.
            if (!option.isSet()) {
                continue;
            }
        }
        if (name == "session-name") {
            continue;
        }
        std::string file;
        if (option.valueType() == typeid(bool)) {
            option.requireSet();
            if (!optionCast<bool>(option).getValue()) {
                continue;
            }
            // A true bool option "night" loads etc/profile/night.conf, and false loads nothing. An
            // enumeration "view" with the value "wide" loads etc/profile/view/wide.conf.
            file = "etc/profile/" + name + ".conf";
        } else if (option.valueType() == typeid(Enumeration)) {
            file = "etc/profile/" + name + "/" + option.getValueText() + ".conf";
        } else {
            const char* text = "Don't know what to do with the given option type.";
            LogPrint(2, kSource, __LINE__, "%s", text);
            services().failures().catastrophicAssertionFailure(kSource, __LINE__, text);
            continue;
        }
        for (const NodeInfoPtr& document : loadSettingsFile(file, false, settingsDocuments().end())) {
            applyProfileSettings(*document);
        }
    }
    releaseProfileOptionDefinitions();
}

} // namespace tarnel
