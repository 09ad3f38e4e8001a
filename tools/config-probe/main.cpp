// tarnel-config: see ConfigProbe.h.
#include "ConfigProbe.h"

#include <wx/init.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
    wxInitializer wx;
    if (!wx.IsOk()) {
        std::cerr << "tarnel-config: could not initialise wxWidgets" << std::endl;
        return 3;
    }
    std::string archive;
    if (const char* named = std::getenv("TARNEL_DATA_ARCHIVE"); named != nullptr && *named != '\0') {
        archive = std::filesystem::absolute(named).lexically_normal().string();
    } else {
        std::error_code error;
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) {
            std::cerr << "tarnel-config: cannot find the program's folder" << std::endl;
            return 3;
        }
        archive = (self.parent_path() / "tarnel.dat").string();
    }
    std::vector<std::string> arguments(argv + 1, argv + argc);
    int code = tarnel::runConfigProbe(argv[0], archive, tarnel::splitProbeArguments(arguments), std::cout,
                                      std::cerr);
    std::cout.flush();
    std::cerr.flush();
    // The option sets and module meta-objects are process-wide statics that
    // the change handlers reach; end without running their destructors, as
    // the simulator does.
    std::_Exit(code);
}
