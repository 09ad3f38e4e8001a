// ComponentListSource: a legacy component list (".pki").
//
// A line-oriented file of tag lines "<tag> value": "<display_name>" (the
// component's name and package id), "<version>", "<description>",
// "<screen_size>" (large, small or any), "<file>" (a module file, optionally
// preceded by options in square brackets: small, large, mobitex, datatac)
// and "<component>" / "</component>", which end the component's own lines;
// nested components may follow a "<component>" line. The file is read anew by
// each listPackages and loadPackages call; it declares one package.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modcatalog/Libraries/LoaderLib/PackageSource.h"

namespace modcatalog {

struct FileEntry {
    std::string path;
    std::string moduleName;
    std::uint32_t flags = 0;
};

enum FileEntryFlag : std::uint32_t {
    kFileSmallScreen = 8,
    kFileLargeScreen = 16,
    kFileMobitex = 32,
    kFileDataTAC = 64,
};

// "<tag>" lines (open '<') and "[options]" prefixes (open '['); false when
// the line is not of that form.
bool parseTagLine(const std::string& line, std::string& tag, std::string& value, char open);
std::optional<FileEntry> parseFileEntry(const std::string& folder, const std::string& text);

class ComponentListSource : public PackageSource {
public:
    ComponentListSource(const std::string& path, std::uint32_t hardwareId);

    int sourceKind() const override { return 1; }
    int listPackages(std::vector<PackageIdentity>& identities) override;
    int loadPackages(PackageDB& db, int mode) override;

private:
    bool readComponent(PackageDB& db, Package* parent, const std::vector<std::string>& lines, std::size_t& next,
                       int& lineCounter, const char* defaultFile);
};

// Splits a list file's text into its lines as the reader sees them (a line
// of more than 511 characters ends the text).
std::vector<std::string> componentListLines(const std::string& text);

} // namespace modcatalog
