// The screens configured from the data archive, for the tests that run a
// screen in one process: the named modules are defined as the archive's
// definition files define them, and the profile's settings of those
// modules (and of no other, which may be linked without their definitions)
// are applied.
#pragma once

#include "TarnelExports.h"
#include "display/FilteredLcd.h"
#include "kernel/test/SchedulerFixture.h"
#include "module/ApplicationState.h"
#include "module/ConfigurationLoader.h"
#include "module/ModuleInfoLoader.h"
#include "module/NodeInfo.h"
#include "module/OptionDefinitions.h"
#include "util/Path.h"

#include <wx/filesys.h>
#include <wx/fs_zip.h>
#include <wx/image.h>
#include <wx/xml/xml.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnel::test {

inline void configureFromArchive(const std::set<std::string>& modules, const std::string& profilePath) {
    wxFileSystem::AddHandler(new wxZipFSHandler);
    setResourceRoot(Path(TARNEL_DATA_ARCHIVE "#"));
    for (const char* file : {"etc/interface.conf", "etc/implementation.conf"}) {
        NodeInfoPtr root = loadXmlFile(file);
        setAllowDefinitions(*root, true);
        for (wxXmlNode* child = root->element->GetChildren(); child != nullptr; child = child->GetNext()) {
            const std::string name = child->GetAttribute("name").utf8_string();
            if (child->GetName() == "module-definition" && modules.count(name) != 0) {
                NodeInfo element(*root, child);
                DefineModule(findModuleInfo(name), element);
                readModuleSettings(findModuleInfo(name), element);
            }
        }
    }
    NodeInfoPtr profile = loadXmlFile(profilePath);
    for (wxXmlNode* child = profile->element->GetChildren(); child != nullptr;) {
        wxXmlNode* next = child->GetNext();
        if (child->GetType() == wxXML_ELEMENT_NODE && modules.count(child->GetName().utf8_string()) == 0) {
            profile->element->RemoveChild(child);
            delete child;
        }
        child = next;
    }
    applyModuleSettings(*profile);
}

// The picture the surface shows, red, green, blue.
inline std::vector<std::uint8_t> shownPicture(FilteredLcd& lcd) {
    wxImage image;
    lcd.snapshot(image);
    return std::vector<std::uint8_t>(image.GetData(), image.GetData() + image.GetWidth() * image.GetHeight() * 3);
}

// A screen of the archive's modules on a running simulated kernel: the
// surface, the driver and the LCD adapter, built in that order from their
// module option sets after the profile's settings are applied.
template <class Driver, class Adapter>
class ArchiveScreen : public SchedulerFixture {
protected:
    ArchiveScreen(const std::set<std::string>& modules, const std::string& profilePath, const std::string& driverName,
                  const std::string& adapterName) {
        configureFromArchive(modules, profilePath);
        build();
        lcd.emplace(findModuleInfo("FilteredLcd").getOptionSet());
        driver.emplace(findModuleInfo(driverName).getOptionSet());
        adapter.emplace(findModuleInfo(adapterName).getOptionSet());
    }
    ~ArchiveScreen() override {
        shutDown();
        adapter.reset();
        driver.reset();
        lcd.reset();
    }

    std::vector<std::uint8_t> shown() { return shownPicture(*lcd); }

    // Starts the kernel with `draw` on the VM's thread 19, which then waits
    // for messages; gives what it answered (-1 when it never finished).
    int drawOnThreadNineteen(int (*draw)()) {
        auto drawn = std::make_shared<std::atomic<int>>(-1);
        scheduler().createThread(
            19,
            [drawn, draw] {
                *drawn = draw();
                std::uint32_t message[7];
                for (;;) {
                    KovGetMessage(message);
                }
            },
            "app", 0);
        start();
        eventually([&] { return drawn->load() >= 0; });
        return drawn->load();
    }
    // Waits for the surface to show `picture`; on failure names the first
    // pixel that differs.
    void expectShown(const std::vector<std::uint8_t>& picture) {
        EXPECT_TRUE(eventually([&] { return shown() == picture; }));
        const std::vector<std::uint8_t> last = shown();
        for (std::size_t i = 0; i < picture.size() && i < last.size(); i += 3) {
            if (last[i] != picture[i] || last[i + 1] != picture[i + 1] || last[i + 2] != picture[i + 2]) {
                ADD_FAILURE() << "first difference at (" << (i / 3) % lcd->width << "," << (i / 3) / lcd->width << ")";
                break;
            }
        }
    }

    std::optional<FilteredLcd> lcd;
    std::optional<Driver> driver;
    std::optional<Adapter> adapter;
};

} // namespace tarnel::test
