/*
 * Builds the HTML page of a module from its meta-object each time a link is followed, so required
 * and selected states are computed at that moment. The link handler looks the name up and calls
 * getInfoHtml, which asks the virtual getDependentsHtml for the dependents; an implementation
 * extends that answer with its interfaces and their dependents. Related modules are written as
 * links of the same scheme, so pages lead to one another.
 */
#include "ModuleInfoPage.h"

#include "ApplicationState.h"
#include "ModuleInfo.h"

#include <mutex>

namespace tarnel {

namespace {

void appendSeparated(std::string& text, const std::string& piece) {
    if (!text.empty()) {
        text += " ";
    }
    text += piece;
}

} // namespace

std::string moduleInfoLink(const std::string& name) {
    return "<a href=\"module-info:" + name + "\">" + name + "</a>";
}

void registerModuleInfoScheme() {
    static std::once_flag once;
    // The handler does its lookup when a link is opened, so the scheme can be registered before
    // the modules it will be asked for.
    std::call_once(once, [] {
        registerUrlScheme("module-info", [](const std::string& name) { return findModuleInfo(name).getInfoHtml(); });
    });
}

std::string ModuleInfo::ownDependentsHtml(bool requiredOnly) const {
    std::string text;
    for (const ModuleInfo* dependent : requiredBy_) {
        if (dependent->isRequired(true)) {
            appendSeparated(text, moduleInfoLink(dependent->getName()));
        } else if (!requiredOnly) {
            appendSeparated(text, "[" + moduleInfoLink(dependent->getName()) + "]");
        }
    }
    return text;
}

std::string ModuleInfo::getDependentsHtml(bool requiredOnly) const {
    return ownDependentsHtml(requiredOnly);
}

std::string ImplementationInfo::getDependentsHtml(bool requiredOnly) const {
    std::string text = ownDependentsHtml(requiredOnly);
    // When the module's own option or dependents already make it required, that is the full answer
    // to requiredOnly, and the interfaces are left out.
    if (requiredOnly && moduleRequired(true)) {
        return text;
    }
    for (const InterfaceInfo* interface : getInterfaces()) {
        // Suppose M requires interface I, which this class implements. With both required the
        // visible text is "I(M)"; with neither required and requiredOnly false it is "[I([M])]",
        // as each level adds its own brackets.
        std::string inner = interface->getDependentsHtml(requiredOnly);
        std::string wrapped = inner.empty() ? inner : "(" + inner + ")";
        if (interface->isRequired(true)) {
            appendSeparated(text, moduleInfoLink(interface->getName()) + wrapped);
        } else if (!requiredOnly) {
            appendSeparated(text, "[" + moduleInfoLink(interface->getName()) + wrapped + "]");
        }
    }
    return text;
}

std::string ModuleInfo::getInfoHtml() const {
    const auto* interface = dynamic_cast<const InterfaceInfo*>(this);
    const auto* implementation = dynamic_cast<const ImplementationInfo*>(this);
    std::string type = interface != nullptr ? "Interface" : implementation != nullptr ? "Implementation" : "Module";
    std::string html = "Module information for " + getName() + ":";
    html += "<table><tr><td>Type:</td><td>" + type + "</td></tr>";
    if (!getDescription().empty()) {
        html += "<tr><td>Description:</td><td>" + getDescription() + "</td></tr>";
    }
    html += std::string("<tr><td>Required:</td><td>") + (isRequired(true) ? "yes" : "no") + "</td></tr>";
    html += "<tr><td>Required by:</td><td>" + getDependentsHtml(false) + "</td></tr>";
    if (interface != nullptr) {
        html += "<tr><td>Implementations:</td><td>";
        for (const ImplementationInfo* candidate : interface->getImplementations()) {
            bool selected = candidate->isSelected();
            html += (selected ? "<b>" : "") + moduleInfoLink(candidate->getName()) + (selected ? "</b>" : "") + " ";
        }
        html += "</td></tr>";
    }
    if (implementation != nullptr) {
        html += "<tr><td>Interfaces implemented:</td><td>";
        for (const InterfaceInfo* own : implementation->getInterfaces()) {
            html += " " + moduleInfoLink(own->getName());
        }
        html += "</td></tr>";
    }
    return html + "</table>";
}

} // namespace tarnel
