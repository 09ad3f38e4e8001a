/*
 * Saves options changed during the session back into XML settings files. The work has two stages:
 * settingsFileUpdate merges the changed values into the existing document and yields the finished
 * bytes, and writeSettingsUpdate later puts those bytes in place of the file.
 * sessionSettingsUpdates decides which files the session needs, and saveSessionSettings writes
 * them one by one, reporting failures without stopping.
 */
#include "SettingsWriter.h"

#include "NodeInfo.h"
#include "Option.h"
#include "OptionDefinitions.h"
#include "OptionSet.h"
#include "SessionName.h"
#include "util/LogPrint.h"
#include "util/Services.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <wx/mstream.h>

namespace tarnel {

namespace {

const char* const kSource = "src/module/SettingsWriter";

// An option qualifies only if it holds a value, was changed after start-up and carries a save flag
// that matches a requested kind. With user and session both false nothing qualifies.
bool selected(const Option& option, bool user, bool session) {
    return option.hasFlag(Option::hasValue) && option.hasFlag(Option::changedAfterStartUp) &&
           ((user && option.hasFlag(Option::saveForUser)) || (session && option.hasFlag(Option::saveForSession)));
}

} // namespace

// No result means there is nothing to write: no option qualifies, the bytes would be the same, or
// an unreadable file could not be moved aside. If the document cannot be serialised, an update
// comes back with its failure text set.
std::optional<SettingsFileUpdate> settingsFileUpdate(const Path& path, bool user, bool session) {
    // Nothing changed: the file stays as it is (or absent).
    const auto& saved = savedOptions();
    if (std::none_of(saved.begin(), saved.end(),
                     [&](const std::shared_ptr<Option>& option) { return selected(*option, user, session); })) {
        return std::nullopt;
    }
    wxXmlDocument document;
    std::string before;
    bool existed = false;
    if (path.isFile()) {
        std::string diagnostics;
        bool readable = false;
        try {
            std::unique_ptr<std::istream> in = Path::openInputStream(path);
            std::ostringstream bytes;
            bytes << in->rdbuf();
            before = bytes.str();
            existed = true;
            std::istringstream copy(before);
            readable = parseXmlDocument(document, copy, diagnostics) && document.GetRoot() != nullptr;
        } catch (const Exception&) {
            readable = false;
        }
        if (!readable) {
            // Keep what cannot be read before it is replaced.
            const std::string backup = path.text() + ".bak";
            // If the rename fails the function gives up, since going on would replace the only
            // copy of the unreadable file.
            if (::rename(path.c_str(), backup.c_str()) != 0) {
                LogPrint(1, kSource, __LINE__, "Could not keep the unreadable settings file %s as %s: %s",
                         path.c_str(), backup.c_str(), std::strerror(errno));
                return std::nullopt;
            }
            LogPrint(1, kSource, __LINE__, "The unreadable settings file %s was kept as %s", path.c_str(),
                     backup.c_str());
            // A fresh document drops whatever a failed parse left behind. With existed false the
            // comparison at the end is skipped, because the old file has been moved away and a new
            // one must be written in any case.
            document = wxXmlDocument();
            existed = false;
        }
    }
    if (document.GetRoot() == nullptr) {
        document.SetRoot(new wxXmlNode(wxXML_ELEMENT_NODE, "tarnel-configuration"));
    }
    wxXmlNode* root = document.GetRoot();
    // Only the elements of qualifying options are replaced or appended; the rest of the document
    // is carried over, so values saved in earlier sessions survive.
    for (const std::shared_ptr<Option>& option : saved) {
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
            // RemoveChild only detaches the node, so it must be deleted here. AddChild below hands
            // the new text node to the tree.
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
    SettingsFileUpdate update{path, {}, {}};
    if (document.Save(stream)) {
        update.bytes.resize(stream.GetLength());
        stream.CopyTo(update.bytes.data(), update.bytes.size());
        if (existed && update.bytes == before) {
            return std::nullopt;
        }
    } else {
        update.failure = "the settings could not be put into words";
    }
    return update;
}

// An update that already carries a failure is never written; its reason is passed on. The failure
// pointer may be null if the caller needs only the result.
bool writeSettingsUpdate(const SettingsFileUpdate& update, std::string* failure) {
    std::string reason = update.failure;
    if (reason.empty()) {
        std::istringstream content(update.bytes);
        try {
            Path::replaceFile(update.path, content);
            return true;
        } catch (const Exception& error) {
            reason = error.getMessage();
        }
    }
    if (failure != nullptr) {
        *failure = reason;
    }
    return false;
}

void reportSettingsFailure(const SettingsFileUpdate& update, const std::string& reason) {
    // At shutdown no window is left to show this: it goes to the log and
    // to standard error.
    LogPrint(1, kSource, __LINE__, "Could not write the settings file %s", update.path.c_str());
    std::fprintf(stderr, "tarnel: error: Could not write the settings file %s (%s); the previous file is kept\n",
                 update.path.c_str(), reason.c_str());
    std::fflush(stderr);
}

// Having nothing to write counts as success.
bool writeSettingsFile(const Path& path, bool user, bool session) {
    std::optional<SettingsFileUpdate> update = settingsFileUpdate(path, user, session);
    std::string reason;
    if (update && !writeSettingsUpdate(*update, &reason)) {
        reportSettingsFailure(*update, reason);
        return false;
    }
    return true;
}

// The default session keeps both kinds of option in one file. A session "north" uses
// tarnel-saved.conf for user options and north-saved.conf for session options, and an option with
// both flags goes into both.
std::vector<SettingsFileUpdate> sessionSettingsUpdates() {
    std::vector<SettingsFileUpdate> updates;
    auto add = [&updates](const Path& path, bool user, bool session) {
        if (std::optional<SettingsFileUpdate> update = settingsFileUpdate(path, user, session)) {
            updates.push_back(std::move(*update));
        }
    };
    const Path folder = services().shell().userSettingsDirectory();
    const std::string session = sessionName();
    if (session == kDefaultSessionName) {
        add(folder + "/tarnel-saved.conf", true, true);
        return updates;
    }
    add(folder + "/tarnel-saved.conf", true, false);
    // The name is checked before it becomes part of a path. A bad name drops only the session
    // file; the user update is still returned.
    if (!isValidSessionName(session)) {
        LogPrint(1, kSource, __LINE__, "The session settings were not saved. %s",
                 invalidSessionNameMessage(session).c_str());
        return updates;
    }
    add(folder + ("/" + session + "-saved.conf"), false, true);
    return updates;
}

// All updates are prepared before the first write, and one failed file does not keep the others
// from being written.
bool saveSessionSettings() {
    bool saved = true;
    for (const SettingsFileUpdate& update : sessionSettingsUpdates()) {
        std::string reason;
        if (!writeSettingsUpdate(update, &reason)) {
            reportSettingsFailure(update, reason);
            saved = false;
        }
    }
    return saved;
}

} // namespace tarnel
