// Helpers for the tests of the configuration readers: XML documents from
// text, and a fixture that points the data archive's root at a temporary
// folder of files and starts every test from empty root option sets.
#pragma once

#include "module/NodeInfo.h"
#include "module/OptionDefinitions.h"
#include "util/test/RecordingServices.h"
#include "util/test/TemporaryFolder.h"

#include <string>

namespace tarnel::testing {

// The root of a document parsed from `xml`, named `path` in messages.
NodeInfoPtr parseXml(const std::string& xml, const std::string& path = "/test/settings.conf",
                     ExtraNodeInfo extra = ExtraNodeInfo{});
// The same with allowDefinitions set.
NodeInfoPtr parseDefinitions(const std::string& xml, const std::string& path = "/test/definitions.conf");
// The first child element of the node named `name`.
NodeInfo childNamed(const NodeInfo& node, const std::string& name);

// Recording services, the data archive's root at "<temp>/data/", the user
// settings folder at "<temp>/home/" and the start folder at "<temp>/start/";
// the global and profile sets, savedOptions and settingsDocuments are
// emptied before and after each test.
class ConfigFixture : public RecordingServicesFixture {
protected:
    ConfigFixture();
    ~ConfigFixture() override;

    std::string dataFile(const std::string& relative, const std::string& content) const {
        return folder.write("data/" + relative, content);
    }
    // The texts of the dialogues shown so far.
    std::vector<std::string> dialogueTexts() const;

    TemporaryFolder folder{"tarnel-config-"};
};

} // namespace tarnel::testing
