/*
 * Turns a line-based component list into packages in the database. Listing and loading both read
 * the text anew and split it with componentListLines; listPackages scans it flat for an identity,
 * while loadPackages hands the lines to readComponent. That method calls itself for nested
 * components, sharing one cursor and line counter, so the lines are consumed in a single forward
 * run. Errors it finds in the list are left in errorCode_, with errorLine_ or errorText_ where
 * they apply; loadPackages returns 0 regardless, so its result alone tells nothing.
 */
#include "modcatalog/Libraries/LoaderLib/ComponentListSource.h"

#include "modcatalog/Libraries/LoaderLib/PackageDB.h"
#include "modcatalog/Libraries/LoaderLib/PackageNode.h"
#include "modcatalog/Libraries/LoaderLib/TargetDevice.h"
#include "modcatalog/Libraries/LoaderLib/TextRoutines.h"

#include <map>

namespace modcatalog {

namespace {

// The device properties and patterns each file condition is checked with.
struct Condition {
    std::uint32_t flag;
    // Kept in lower case, because parseTagLine lowers the option block before the words are
    // compared; [Small] thus matches.
    const char* word;
    const char* property;
    const char* pattern;
};

constexpr Condition kConditions[] = {
    {kFileSmallScreen, "small", "model", "zephra-classic|zephra-mono"},
    {kFileLargeScreen, "large", "model", "zephra-colour|zephra-wide"},
    {kFileMobitex, "mobitex", "radio", "mobitex"},
    {kFileDataTAC, "datatac", "radio", "datatac"},
};

constexpr std::size_t kMaxLine = 511;

} // namespace

// Blank lines are kept so that counters match the line numbers of the file; a line feed at the
// very end adds no further line.
std::vector<std::string> componentListLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        std::size_t end = lf == std::string::npos ? text.size() : lf;
        // 511 characters pass and 512 stop the loop, not counting the line feed; the lines
        // gathered so far are still returned.
        if (end - pos > kMaxLine)
            break; // an overlong line ends the reading
        lines.push_back(text.substr(pos, end - pos));
        if (lf == std::string::npos)
            break;
        pos = lf + 1;
    }
    return lines;
}

// The tag comes back in lower case with its brackets, the value without leading blanks: "<Version>
// 1.2" gives "<version>" and "1.2". On false, both outputs are untouched.
bool parseTagLine(const std::string& line, std::string& tag, std::string& value, char open) {
    char close;
    if (open == '<')
        close = '>';
    else if (open == '[')
        close = ']';
    else
        return false;
    std::string text = trim(line);
    if (text.empty() || text[0] != open)
        return false;
    std::size_t k = text.find(close);
    if (k == std::string::npos || k < 2)
        return false;
    tag = text.substr(0, k);
    toLowerCase(tag);
    tag += close;
    value = trimLeft(std::string_view(text).substr(k + 1));
    return true;
}

std::optional<FileEntry> parseFileEntry(const std::string& folder, const std::string& text) {
    FileEntry entry;
    std::string name;
    if (!text.empty() && text[0] == '[') {
        std::string options;
        if (!parseTagLine(text, options, name, '['))
            return std::nullopt;
        std::string rest = options.substr(1);
        // For "[small, mobitex] a.dll" rest starts as "small, mobitex]", then becomes " mobitex]",
        // then empty, which ends the loop. A separator at the front makes the whole rest one
        // piece, so "[small,]" is refused as an unknown word.
        for (;;) {
            std::string piece;
            std::size_t cut = rest.find_first_of(",]");
            if (rest.empty())
                piece.clear();
            else if (cut == 0)
                piece = rest;
            else
                piece = rest.substr(0, cut);
            std::string word = trim(piece);
            if (word.empty())
                break;
            bool known = false;
            for (const auto& c : kConditions)
                if (word == c.word) {
                    entry.flags |= c.flag;
                    known = true;
                }
            if (!known)
                return std::nullopt;
            rest = piece.size() + 1 <= rest.size() ? rest.substr(piece.size() + 1) : std::string();
        }
    } else {
        name = text;
    }
    entry.path = folder + "\\" + name;
    std::size_t sep = name.find_last_of("/\\");
    std::string moduleName = sep == std::string::npos ? name : name.substr(sep + 1);
    std::size_t dot = moduleName.rfind('.');
    // Cuts the last extension: "ui\mail.view.dll" gives "mail.view", while a bare ".dll" stays
    // whole.
    if (dot != std::string::npos && dot != 0)
        moduleName.resize(dot);
    entry.moduleName = moduleName;
    return entry;
}

ComponentListSource::ComponentListSource(const std::string& path, std::uint32_t hardwareId) {
    if (hardwareId != 0)
        hardwareIds_.insert(hardwareId);
    splitSourcePath(path);
    errorCode_ = Status::Ok;
    open_ = true;
}

int ComponentListSource::listPackages(std::vector<PackageIdentity>& identities) {
    identities.clear();
    std::string text;
    if (!readSourceText(text))
        return sourceCode(Status::SourceUnreadable);
    Status status = Status::SourceNoId;
    std::string name, id, version;
    for (const std::string& line : componentListLines(text)) {
        if (trim(line).empty())
            continue;
        std::string tag, value;
        if (!parseTagLine(line, tag, value, '<')) {
            status = Status::SourceNotTagLine;
            break;
        }
        if (tag == "<display_name>" && name.empty())
            name = id = value;
        else if (tag == "<version>")
            version = value;
    }
    // A name found before a line without a tag still counts: the identity is returned and the
    // status becomes Ok.
    if (!id.empty()) {
        identities.push_back({id, name, version});
        status = Status::Ok;
    }
    return sourceCode(status);
}

int ComponentListSource::loadPackages(PackageDB& db, int mode) {
    // Bit 4 asks for loading: mode 6 goes on, mode 3 returns without reading the text.
    if (!(mode & 4))
        return 0;
    std::string text;
    if (!readSourceText(text))
        return 0;
    std::vector<std::string> lines = componentListLines(text);
    std::size_t next = 0;
    int lineCounter = 0;
    // Stands in when the outermost component lists no file; nested components get no default.
    std::string defaultFile = baseName_ + ".DLL";
    readComponent(db, nullptr, lines, next, lineCounter, defaultFile.c_str());
    return 0;
}

// A component's own tags must precede its first <component>, because reading them stops there. The
// files are resolved next, then the nested components, and the package joins its parent last, so
// an error return leaves it out of the tree.
bool ComponentListSource::readComponent(PackageDB& db, Package* parent, const std::vector<std::string>& lines,
                                        std::size_t& next, int& lineCounter, const char* defaultFile) {
    std::string name, version, description;
    std::uint32_t screen = 0;
    std::map<std::string, FileEntry> entries;
    bool nestedFollows = false;
    const std::string& folder = folder_;

    while (next < lines.size()) {
        const std::string& line = lines[next++];
        ++lineCounter;
        if (trim(line).empty())
            continue;
        std::string tag, value;
        if (!parseTagLine(line, tag, value, '<')) {
            errorCode_ = Status::SourceNotTagLine;
            errorLine_ = lineCounter;
            return false;
        }
        if (tag == "<description>") {
            description = value;
        } else if (tag == "<display_name>") {
            name = value;
        } else if (tag == "<version>") {
            version = value;
        } else if (tag == "<screen_size>") {
            if (compareNoCase(value, "large") == 0)
                screen = kFileLargeScreen;
            else if (compareNoCase(value, "small") == 0)
                screen = kFileSmallScreen;
            else if (compareNoCase(value, "any") == 0)
                screen = 0;
        } else if (tag == "<file>") {
            auto entry = parseFileEntry(folder, value);
            if (!entry) {
                errorCode_ = Status::SourceBadOptions;
                errorLine_ = lineCounter;
                return false;
            }
            std::string key = entry->moduleName;
            // Equal module names get a number: a second and third "mail" become "mail1" and
            // "mail2". The map then hands the files over in key order, not file order.
            for (int n = 1; entries.count(key); ++n)
                key = entry->moduleName + std::to_string(n);
            entry->moduleName = key;
            entries[key] = *entry;
        } else if (tag == "<component>") {
            nestedFollows = true;
            break;
        } else if (tag == "</component>") {
            break;
        } else {
            errorCode_ = Status::SourceUnknownTag;
            errorLine_ = lineCounter;
            return false;
        }
    }
    if (entries.empty() && defaultFile) {
        if (auto entry = parseFileEntry(folder, defaultFile))
            entries[entry->moduleName] = *entry;
    }
    if (!parent) {
        // Asked for the outermost component alone; a refusal returns false with no error code set
        // here.
        if (!db.isChosenSource(name, fullPath_))
            return false;
        parent = &db.rootPackage();
    }
    auto package = std::make_unique<Package>(&db, this);
    package->setText(kTextName, name);
    package->setText(kTextId, name);
    package->setText(kTextDescription, description);
    package->setText(kTextVersion, version);

    const TargetDevice* target = db.getTargetDevice();
    int added = 0;
    for (auto& [key, entry] : entries) {
        entry.flags |= screen;
        // Conditions add up: "[small,mobitex]" needs both the model and the radio to match.
        // Without a target device every file applies.
        bool applies = true;
        if (target)
            for (const auto& c : kConditions)
                if ((entry.flags & c.flag) && !target->matchAttributeFor(c.property, c.pattern))
                    applies = false;
        if (!applies)
            continue;
        LoaderModule* module = db.getModule(entry.path, 0);
        if (module) {
            package->addModuleEntry(db.addModuleEntry(std::make_unique<ModuleEntry>(&db, module, nullptr)), false);
            ++added;
            continue;
        }
        // An absent module is tolerated when its file carries a condition, the screen size
        // included, and other files are listed; otherwise the component fails.
        if (entry.flags == 0 || entries.size() == 1) {
            errorCode_ = Status::SourceMissingModule;
            errorText_ = entry.path;
            return false;
        }
    }
    // A component with no files at all gets past this, so a nested one can serve just to group
    // others.
    if (!entries.empty() && added == 0) {
        errorCode_ = Status::SourceNoModules;
        return false;
    }
    if (nestedFollows) {
        for (;;) {
            readComponent(db, package.get(), lines, next, lineCounter, nullptr);
            if (next >= lines.size())
                break;
            const std::string& line = lines[next++];
            ++lineCounter;
            std::string tag, value;
            // After a child the list must end or open a sibling; other lines, blank ones included,
            // give SourceBadNesting.
            if (!parseTagLine(line, tag, value, '<') || tag != "<component>") {
                errorCode_ = Status::SourceBadNesting;
                errorLine_ = lineCounter;
                return false;
            }
        }
    }
    // The pointer is noted before the move, which leaves package null.
    packages_.push_back(package.get());
    parent->addSubPackage(std::move(package), nullptr);
    return true;
}

} // namespace modcatalog
