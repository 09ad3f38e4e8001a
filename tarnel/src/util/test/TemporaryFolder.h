// A temporary folder for tests: a new folder made by mkdtemp under the
// system's temporary folder, named by a prefix and six random characters,
// and removed with everything in it when the object goes. Files are written
// and read by their path relative to the folder.
#pragma once

#include <filesystem>
#include <string>

namespace tarnel::testing {

// The whole content of the file at `path`; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& prefix = "tarnel-test-");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // The folder's path, ending in '/'.
    const std::string& path() const { return path_; }
    // Writes a file (folders made as needed); returns its path.
    std::string write(const std::string& relative, const std::string& content) const;
    std::string read(const std::string& relative) const;

private:
    std::string path_;
};

} // namespace tarnel::testing
