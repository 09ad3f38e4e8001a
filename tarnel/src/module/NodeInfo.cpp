#include "NodeInfo.h"

#include "util/Path.h"

#include <iterator>
#include <utility>

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/thread.h>

namespace tarnel {

NodeInfo::NodeInfo(std::shared_ptr<wxXmlDocument> document_, std::shared_ptr<std::istream> stream_,
                   std::string path_, wxXmlNode* element_, std::any extra_)
    : element(element_),
      path(std::move(path_)),
      document(std::move(document_)),
      stream(std::move(stream_)),
      extra(std::move(extra_)) {}

NodeInfo::NodeInfo(const NodeInfo& parent, wxXmlNode* element_, std::any extra_)
    : element(element_),
      path(parent.path),
      document(parent.document),
      stream(parent.stream),
      extra(extra_.has_value() ? std::move(extra_) : parent.extra) {}

std::string xmlName(const wxXmlNode* node) {
    return node->GetName().utf8_string();
}

bool isXmlElement(const wxXmlNode* node) {
    return node->GetType() == wxXML_ELEMENT_NODE;
}

bool isXmlText(const wxXmlNode* node) {
    return node->GetType() == wxXML_TEXT_NODE;
}

std::string xmlAttribute(const wxXmlNode* node, const std::string& name) {
    return node->GetAttribute(wxString::FromUTF8(name), wxString()).utf8_string();
}

bool hasXmlAttribute(const wxXmlNode* node, const std::string& name) {
    return node->HasAttribute(wxString::FromUTF8(name));
}

std::string xmlContent(const wxXmlNode* node) {
    return node->GetContent().utf8_string();
}

namespace {

// Collects the texts the XML library logs while a document is parsed.
class CollectingLog : public wxLog {
public:
    explicit CollectingLog(std::string& text) : text_(text) {}

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& message) override {
        if (!text_.empty()) {
            text_ += "\n";
        }
        text_ += message.utf8_string();
    }

private:
    std::string& text_;
};

// Redirects the library's log of the calling thread (the main thread's
// target, or the thread's own) and restores the previous target at the end.
class LogRedirection {
public:
    explicit LogRedirection(wxLog* target) : main_(wxThread::IsMain()) {
        previous_ = main_ ? wxLog::SetActiveTarget(target) : wxLog::SetThreadActiveTarget(target);
    }
    ~LogRedirection() {
        if (main_) {
            wxLog::SetActiveTarget(previous_);
        } else {
            wxLog::SetThreadActiveTarget(previous_);
        }
    }
    LogRedirection(const LogRedirection&) = delete;
    LogRedirection& operator=(const LogRedirection&) = delete;

private:
    bool main_;
    wxLog* previous_;
};

} // namespace

bool parseXmlDocument(wxXmlDocument& document, std::istream& in, std::string& diagnostics) {
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        diagnostics = "The file could not be read.";
        return false;
    }
    wxMemoryInputStream memory(bytes.data(), bytes.size());
    CollectingLog log(diagnostics);
    bool loaded;
    {
        LogRedirection redirection(&log);
        loaded = document.Load(memory, "UTF-8");
    }
    if (!loaded && diagnostics.empty()) {
        diagnostics = "XML parsing error";
    }
    return loaded;
}

ScopedCurrentPath::ScopedCurrentPath(const std::string& folder) {
    Path::pushCurrentPath(folder);
}

ScopedCurrentPath::~ScopedCurrentPath() {
    Path::popCurrentPath();
}

} // namespace tarnel
