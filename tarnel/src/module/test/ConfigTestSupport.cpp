/*
 * Gives the configuration tests XML trees built from text and a clean option state. The option
 * sets and settings documents are process-wide, so ConfigFixture clears them in its constructor
 * and again in its destructor. The parsing helpers return values, where googletest's fatal
 * assertions cannot be used, so they throw runtime_error instead.
 */
#include "ConfigTestSupport.h"

#include "module/ApplicationState.h"
#include "module/OptionSet.h"
#include "module/OptionValues.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <wx/init.h>

namespace tarnel::testing {

namespace {

// wxWidgets is initialised once for the whole test program.
class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override { initializer_ = std::make_unique<wxInitializer>(); }
    // Released here, wxWidgets shuts down before the program's static objects are destroyed.
    void TearDown() override { initializer_.reset(); }

private:
    std::unique_ptr<wxInitializer> initializer_;
};

// The initialiser runs before main, in time for googletest to see the environment, which it then
// owns and deletes.
const bool wxRegistered = [] {
    ::testing::AddGlobalTestEnvironment(new WxEnvironment);
    return true;
}();

void resetOptions() {
    OptionSet::getGlobalSet().clear();
    OptionSet::getProfileSet().clear();
    savedOptions().clear();
    settingsDocuments().clear();
    releaseProfileOptionDefinitions();
}

} // namespace

NodeInfoPtr parseXml(const std::string& xml, const std::string& path, ExtraNodeInfo extra) {
    auto document = std::make_shared<wxXmlDocument>();
    auto stream = std::make_shared<std::istringstream>(xml);
    std::string diagnostics;
    if (!parseXmlDocument(*document, *stream, diagnostics)) {
        throw std::runtime_error("test XML does not parse: " + diagnostics);
    }
    // The element is a raw pointer into the document, so the document is handed over together with
    // it.
    return std::make_shared<NodeInfo>(document, stream, path, document->GetRoot(), extra);
}

NodeInfoPtr parseDefinitions(const std::string& xml, const std::string& path) {
    return parseXml(xml, path, ExtraNodeInfo{true, false, ""});
}

NodeInfo childNamed(const NodeInfo& node, const std::string& name) {
    for (wxXmlNode* child = node.element->GetChildren(); child != nullptr; child = child->GetNext()) {
        // The element check comes first, so a text or comment node is never matched by its name.
        if (isXmlElement(child) && xmlName(child) == name) {
            return NodeInfo(node, child);
        }
    }
    throw std::runtime_error("no child " + name);
}

ConfigFixture::ConfigFixture() {
    // This must come before a derived fixture defines its options, or it would wipe them.
    resetOptions();
    for (const char* sub : {"data", "home", "start"}) {
        std::filesystem::create_directories(folder.path() + sub);
    }
    setResourceRoot(Path(folder.path() + "data/"));
    // The settings readers ask the command-line table about element names.
    folder.write("data/etc/command-line.conf", "<command-line-option-definitions/>");
    shell.settingsFolder = folder.path() + "home/";
    shell.startFolder = folder.path() + "start/";
    setApplicationStarted(false);
}

ConfigFixture::~ConfigFixture() {
    // Pending events are handled first, while the options they may use still exist.
    events.drain();
    resetOptions();
    // A test may have marked the application as started; the next one must not inherit that.
    setApplicationStarted(false);
}

std::vector<std::string> ConfigFixture::dialogueTexts() const {
    std::vector<std::string> texts;
    for (const auto& dialogue : shell.dialogues()) {
        texts.push_back(dialogue.text);
    }
    return texts;
}

} // namespace tarnel::testing
