/*
 * Gives the launcher tests a temporary folder that lives as long as its object, a way to run a
 * program under an edited copy of the environment, and file readers. The test process's own
 * environment stays unchanged, so tests cannot disturb each other through it. The readers return
 * nothing for a file that cannot be opened, which lets a test poll for one.
 */
#include "LaunchTestSupport.h"

#include "platform/ChildProcess.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarnel::launchers::test {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() {
    std::string tmpl = (fs::temp_directory_path() / "tarnel-launch-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in this buffer, so tmpl is the real folder
    // afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    // Removal needs owner access to the folder; errors go to ec because a destructor must not
    // throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

int runWithEnvironment(const std::vector<std::string>& argv, const std::vector<std::string>& set,
                       const std::vector<std::string>& unset) {
    std::vector<std::string> env = platform::ChildProcess::currentEnvironment();
    auto drop = [&](const std::string& name) {
        // The comparison includes the '=', so dropping "PATH" leaves "PATH2=x" in place.
        std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
    };
    for (const std::string& name : unset)
        drop(name);
    for (const std::string& entry : set) {
        // Removing the old entry first keeps one entry per name, and the last one in `set` wins.
        drop(entry.substr(0, entry.find('=')));
        env.push_back(entry);
    }
    platform::ChildProcess::Options options;
    options.environment = env;
    return platform::ChildProcess::start(argv, options).wait();
}

std::vector<std::string> readLines(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string readFile(const std::string& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace tarnel::launchers::test
