// tarnel-log-sources: writes the sources file that the session-log reader
// (parvix_decode) takes: the format logged at each line of every unit with
// a file id, one "<file id> <line> <format>" a line.
//
//   tarnel-log-sources <definitions.pvx> <output> <folder>...
//
// The file ids come from the BEGIN FILE lines of the definitions; the
// folders are searched for C and C++ sources, test folders left out. The
// output is written under a temporary name and then put in place.
#include "LogSourceScan.h"

#include "module/Enumeration.h"
#include "module/WParvix.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: " << argv[0] << " <definitions.pvx> <output> <folder>...\n";
        return 2;
    }
    try {
        std::map<std::string, int> ids;
        {
            std::ifstream enumerations(argv[1]);
            if (!enumerations) {
                std::cerr << "cannot open " << argv[1] << '\n';
                return 1;
            }
            tarnel::readEnumerationDefinitions(enumerations);
            std::ifstream files(argv[1]);
            tarnel::WParvix::readFileIds(files, ids);
        }
        std::vector<tarnel::logsources::LoggedLine> logged;
        for (int i = 3; i < argc; ++i) {
            for (const auto& entry : fs::recursive_directory_iterator(argv[i])) {
                const fs::path& file = entry.path();
                const std::string ext = file.extension().string();
                if (!entry.is_regular_file() || file.string().find("/test/") != std::string::npos ||
                    (ext != ".cpp" && ext != ".c" && ext != ".h"))
                    continue;
                std::ifstream in(file);
                const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                const auto found = tarnel::logsources::scanText(text);
                logged.insert(logged.end(), found.begin(), found.end());
            }
        }
        const std::string output = argv[2];
        const std::string temporary = output + ".new";
        {
            std::ofstream out(temporary, std::ios::trunc);
            out << "# The format logged at each line of the simulator's units: <file id> <line> <format>\n";
            for (const std::string& line : tarnel::logsources::sourceLines(logged, ids))
                out << line << '\n';
            out.flush();
            if (!out) {
                std::cerr << "cannot write " << temporary << '\n';
                return 1;
            }
        }
        fs::rename(temporary, output);
    } catch (const std::exception& e) {
        std::cerr << argv[0] << ": " << e.what() << '\n';
        return 1;
    }
    return 0;
}
