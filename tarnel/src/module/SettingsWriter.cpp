#include "SettingsWriter.h"

#include "NodeInfo.h"
#include "Option.h"
#include "OptionDefinitions.h"
#include "OptionSet.h"
#include "SessionName.h"
#include "util/LogPrint.h"
#include "util/Services.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <wx/mstream.h>

namespace tarnel {

namespace {

const char* const kSource = "src/module/SettingsWriter";

bool selected(const Option& option, bool user, bool session) {
    return option.hasFlag(Option::hasValue) && option.hasFlag(Option::changedAfterStartUp) &&
           ((user && option.hasFlag(Option::saveForUser)) || (session && option.hasFlag(Option::saveForSession)));
}

} // namespace

void writeSettingsFile(const Path& path, bool user, bool session) {
    wxXmlDocument document;
    if (path.isFile()) {
        std::string diagnostics;
        bool readable = false;
        try {
            std::unique_ptr<std::istream> in = Path::openInputStream(path);
            readable = parseXmlDocument(document, *in, diagnostics) && document.GetRoot() != nullptr;
        } catch (const Exception&) {
            readable = false;
        }
        if (!readable) {
            // Keep what cannot be read before it is replaced.
            const std::string backup = path.text() + ".bak";
            if (::rename(path.c_str(), backup.c_str()) != 0) {
                LogPrint(1, kSource, __LINE__, "Could not keep the unreadable settings file %s as %s: %s",
                         path.c_str(), backup.c_str(), std::strerror(errno));
                return;
            }
            LogPrint(1, kSource, __LINE__, "The unreadable settings file %s was kept as %s", path.c_str(),
                     backup.c_str());
            document = wxXmlDocument();
        }
    }
    if (document.GetRoot() == nullptr) {
        document.SetRoot(new wxXmlNode(wxXML_ELEMENT_NODE, "tarnel-configuration"));
    }
    wxXmlNode* root = document.GetRoot();
    for (const std::shared_ptr<Option>& option : savedOptions()) {
        if (!selected(*option, user, session)) {
            continue;
        }
        const wxString fullName = wxString::FromUTF8(option->getFullName());
        auto* text = new wxXmlNode(wxXML_TEXT_NODE, "", wxString::FromUTF8(option->getValueText()));
        wxXmlNode* element = root->GetChildren();
        while (element != nullptr && !(element->GetType() == wxXML_ELEMENT_NODE && element->GetName() == fullName)) {
            element = element->GetNext();
        }
        if (element != nullptr) {
            while (wxXmlNode* old = element->GetChildren()) {
                element->RemoveChild(old);
                delete old;
            }
            element->AddChild(text);
        } else {
            element = new wxXmlNode(wxXML_ELEMENT_NODE, fullName);
            element->AddChild(text);
            root->AddChild(element);
        }
    }
    wxMemoryOutputStream stream;
    bool saved = document.Save(stream);
    std::string bytes(stream.GetLength(), '\0');
    stream.CopyTo(bytes.data(), bytes.size());
    if (saved) {
        std::istringstream content(bytes);
        try {
            Path::replaceFile(path, content);
        } catch (const Exception&) {
            saved = false;
        }
    }
    if (!saved) {
        // At shutdown no window is left to show this: it goes to the log and
        // to standard error.
        LogPrint(1, kSource, __LINE__, "Could not write the settings file %s", path.c_str());
        std::fprintf(stderr, "tarnel: warning: Could not write the settings file %s\n", path.c_str());
        std::fflush(stderr);
    }
}

void saveSessionSettings() {
    const Path folder = services().shell().userSettingsDirectory();
    const std::string session = sessionName();
    if (session == kDefaultSessionName) {
        writeSettingsFile(folder + "/tarnel-saved.conf", true, true);
        return;
    }
    writeSettingsFile(folder + "/tarnel-saved.conf", true, false);
    if (!isValidSessionName(session)) {
        LogPrint(1, kSource, __LINE__, "The session settings were not saved. %s",
                 invalidSessionNameMessage(session).c_str());
        return;
    }
    writeSettingsFile(folder + ("/" + session + "-saved.conf"), false, true);
}

} // namespace tarnel
