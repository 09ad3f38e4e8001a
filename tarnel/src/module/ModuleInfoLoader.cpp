/*
 * Fills registered meta-objects from parsed XML. loadModuleDefinitionFile checks the root, then
 * hands each known element to DefineModule, which sets up options and dependencies, and to
 * readModuleSettings, which reads the values; that order matters because the second step works on
 * the options the first one defined. The module registry is the shared state: elements are matched
 * to it by name and do not create entries. Bad data throws, which ends the load and leaves the
 * modules handled so far changed.
 */
#include "ModuleInfoLoader.h"

#include "ModuleInfo.h"
#include "OptionDefinitions.h"
#include "OptionValues.h"
#include "util/LogPrint.h"
#include "XmlHelpers.h"

namespace tarnel {

namespace {

const char* const kSource = "src/module/ModuleInfoLoader";

// The cast fails for an interface and equally for a module that is neither kind, since the
// "selected" option belongs to ImplementationInfo. Both DefineModule and readModuleSettings go
// through here before they touch that option.
ImplementationInfo& requireImplementation(ModuleInfo& module, const NodeInfo& element) {
    auto* implementation = dynamic_cast<ImplementationInfo*>(&module);
    if (implementation == nullptr) {
        throw BadXmlDataException(element, "<selected> tag specified for an Interface.");
    }
    return *implementation;
}

void applyStartOrder(ModuleInfo& module, const NodeInfo& element, wxXmlNode* requirements) {
    for (wxXmlNode* child = requirements->GetChildren(); child != nullptr; child = child->GetNext()) {
        const std::string name = xmlName(child);
        if (name == "comment" || name == "required-module") {
            continue;
        }
        if (name != "start-after" && name != "start-before") {
            throw BadXmlDataException(element, "Illegal <" + name + "> tag within <requirements> tag.");
        }
        const std::string text = readXmlText(NodeInfo(element, child), "");
        // "all" stands for no single module but moves this one to the last phase (2) or the first
        // (0). It is tested before the registry lookup, which would take it for a module name.
        if (text == "all") {
            module.setPhase(name == "start-after" ? 2 : 0);
            continue;
        }
        if (!hasModuleInfo(text)) {
            throw BadXmlDataException(element, "<" + name + "> Module does not exist.");
        }
        ModuleInfo& other = findModuleInfo(text);
        if (name == "start-after") {
            module.addStartAfter(other);
        } else {
            // Start-before is stored as the mirror image: if A says it starts before B, A goes
            // into B's start-after set, so the loader builds A, when it is required, on its way to
            // B.
            other.addStartAfter(module);
        }
    }
}

void applyRequiredModules(ModuleInfo& module, const NodeInfo& element, wxXmlNode* requirements) {
    for (wxXmlNode* child = requirements->GetChildren(); child != nullptr; child = child->GetNext()) {
        if (xmlName(child) != "required-module") {
            continue;
        }
        const std::string name = readXmlText(NodeInfo(element, child), "");
        // The lookup throws for an unknown name, so hasModuleInfo is asked first. A null pointer
        // then falls through both tests, since dynamic_cast of null gives null, and ends at the
        // "Unknown interface" error.
        ModuleInfo* registered = hasModuleInfo(name) ? &findModuleInfo(name) : nullptr;
        if (registered != nullptr && isInterfaceInfo(*registered)) {
            module.addRequiredModule(*registered);
        } else if (dynamic_cast<ImplementationInfo*>(registered) != nullptr) {
            throw Exception("An implementation, " + name +
                            ", was specified in a <required-module> tag. Only interfaces can be specified.");
        } else {
            throw Exception("Unknown interface " + name + " specified in a <required-module> tag.");
        }
    }
}

} // namespace

void loadModuleDefinitions() {
    loadModuleDefinitionFile("etc/interface.conf");
    loadModuleDefinitionFile("etc/implementation.conf");
}

void loadModuleDefinitionFile(const std::string& pathText) {
    NodeInfoPtr root = loadXmlFile(pathText);
    if (xmlName(root->element) != "tarnel-module-definitions") {
        throw BadXmlDataException(root->path, 0, root->path + " is not a valid definitions file.");
    }
    // Done before the children are visited, because DefineModule and readModuleSettings ask
    // allowsDefinitions about elements made from this root.
    setAllowDefinitions(*root, true);
    for (wxXmlNode* child = root->element->GetChildren(); child != nullptr; child = child->GetNext()) {
        const std::string name = xmlName(child);
        // Comment nodes built by parseXmlDocument bear the name "comment", so a check on names is
        // enough to pass over them.
        if (name == "comment") {
            continue;
        }
        if (name != "module-definition") {
            throw BadXmlDataException(*root, "Unknown tag <" + name + ">");
        }
        if (!hasXmlAttribute(child, "name")) {
            throw BadXmlDataException(*root, "<module-definition> tag missing a name");
        }
        const std::string moduleName = xmlAttribute(child, "name");
        if (!hasModuleInfo(moduleName)) {
            continue;
        }
        ModuleInfo& module = findModuleInfo(moduleName);
        NodeInfo element(*root, child);
        DefineModule(module, element);
        readModuleSettings(module, element);
    }
}

void DefineModule(ModuleInfo& module, const NodeInfo& element) {
    if (!allowsDefinitions(element)) {
        LogPrint(2, kSource, __LINE__, "DefineModule called on non-definitions node.");
    }
    const std::string elementName = xmlName(element.element);
    const std::string type = xmlAttribute(element.element, "type");
    if (type.empty()) {
        throw BadXmlDataException(element, "<" + elementName + "> tag has a missing type");
    }
    if (type != "interface" && type != "implementation") {
        throw BadXmlDataException(element, "<" + elementName + "> tag has invalid type \"" + type + "\"");
    }
    // Whatever is not an interface must be declared as "implementation"; there is no third type.
    const bool isInterface = isInterfaceInfo(module);
    if (isInterface && type != "interface") {
        throw BadXmlDataException(element, module.getName() +
                                               " is an interface, but it's type tag is set to \"implementation\".");
    }
    if (!isInterface && type != "implementation") {
        throw BadXmlDataException(element, module.getName() +
                                               " is an implementation, but it's type tag is set to \"interface\".");
    }
    for (wxXmlNode* child = element.element->GetChildren(); child != nullptr; child = child->GetNext()) {
        const std::string name = xmlName(child);
        NodeInfo childInfo(element, child);
        if (name == "implements" || name == "comment") {
            continue;
        }
        if (name == "description") {
            // An element without content keeps the description set before.
            if (child->GetChildren() != nullptr) {
                module.setDescription(readXmlText(childInfo, ""));
            }
        } else if (name == "requirements") {
            applyStartOrder(module, element, child);
        } else if (name == "options") {
            DefineOptions(module.getOptionSet(), childInfo);
        } else if (name == "required") {
            DefineOptionDetails(module.getRequiredOption(), childInfo);
        } else if (name == "selected") {
            DefineOptionDetails(requireImplementation(module, element).getSelectedOption(), childInfo);
        } else {
            throw BadXmlDataException(element, "Unknown tag <" + name + ">");
        }
    }
    // Required modules wait for a second pass, so an unknown tag or start-order name elsewhere in
    // the element is reported before addRequiredModule records a dependency.
    for (wxXmlNode* child = element.element->GetChildren(); child != nullptr; child = child->GetNext()) {
        if (xmlName(child) == "requirements") {
            applyRequiredModules(module, element, child);
        }
    }
}

void readModuleSettings(ModuleInfo& module, const NodeInfo& element) {
    const bool definitions = allowsDefinitions(element);
    for (wxXmlNode* child = element.element->GetChildren(); child != nullptr; child = child->GetNext()) {
        const std::string name = xmlName(child);
        NodeInfo childInfo(element, child);
        if (name == "required") {
            setOptionFromElement(module.getRequiredOption(), childInfo);
        } else if (name == "selected") {
            setOptionFromElement(requireImplementation(module, element).getSelectedOption(), childInfo);
        } else if (name == "options" && definitions) {
            readOptionValues(module.getOptionSet(), childInfo, false);
        }
    }
    // A definition keeps its option values inside an "options" child, while a settings element has
    // them as direct children. Hence the child is read above when definitions are allowed, and the
    // element itself here when they are not.
    if (!definitions) {
        readOptionValues(module.getOptionSet(), element, false);
    }
}

} // namespace tarnel
