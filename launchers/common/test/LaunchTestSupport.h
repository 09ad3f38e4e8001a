// Helpers of the launcher tests: a private scratch folder, running a
// launcher binary with a changed environment, and reading the probe's record.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarnel::launchers::test {

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Runs `argv` (argv[0] a path) with the current environment changed by
// `set` ("NAME=VALUE") and without the names in `unset`; its exit status.
int runWithEnvironment(const std::vector<std::string>& argv, const std::vector<std::string>& set,
                       const std::vector<std::string>& unset = {});

std::vector<std::string> readLines(const std::string& file);
std::string readFile(const std::string& file);

} // namespace tarnel::launchers::test
