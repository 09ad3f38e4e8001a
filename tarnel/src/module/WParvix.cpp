/*
 * Connects the Log interface to a ParvixChannel: the constructor gathers the channel's settings,
 * builds the channel and starts logging; the overrides then pass their calls on to it. The
 * settings come from the options, the build macros, the process's own command line and the
 * definition files, which readFileIds turns into a map of file ids. They are read once, at
 * construction.
 */
#include "WParvix.h"

#include "Enumeration.h"
#include "OptionSet.h"
#include "OptionTypes.h"
#include "PathOption.h"
#include "SessionName.h"

#include "util/Path.h"
#include "util/Services.h"

#include <boost/regex.hpp>

#include <algorithm>

#include <fstream>
#include <iterator>

namespace tarnel {
namespace {

constexpr const char* kOwnPath = "src/util/WParvix";

// What the session record says about this program: its packed version and
// the account that built it, both given by the build (the same as the
// product's identity shows), and when it was built.
parvix::BuildInfo buildInfo() {
    parvix::BuildInfo info;
    info.version = TARNEL_VERSION_NUMBER;
    info.user = TARNEL_BUILD_USER;
    info.date = __DATE__;
    info.time = __TIME__;
    return info;
}

// The arguments the process was started with.
std::vector<std::string> processArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < all.size()) {
        // The kernel ends each argument with a NUL: "a", NUL, "b", NUL gives pieces at 0 and 2,
        // and start = 4 ends the loop. Without the min, a last piece lacking its NUL would make
        // end npos, and end + 1 would wrap to 0 and restart the scan.
        const std::size_t end = std::min(all.find('\0', start), all.size());
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

// The file ids of every definition file the set "parvix-files" lists, read
// in the set's order; a file that cannot be opened ends the scan.
std::map<std::string, int> loadFileIds() {
    std::map<std::string, int> ids;
    OptionSet& files = OptionSet::getGlobalSet().findSet("parvix-files");
    for (const auto& [name, option] : files.getOptions()) {
        const OptionType<Path>& pathOption = optionCast<Path>(*option);
        std::unique_ptr<std::istream> in = Path::openInputStream(pathOption.getValue());
        if (!in || !*in) {
            LogPrint(1, kOwnPath, static_cast<int>(parvix::OwnLine::CouldNotOpen), "Could not open %s",
                     pathOption.getValueText().c_str());
            break;
        }
        WParvix::readFileIds(*in, ids);
    }
    return ids;
}

ParvixChannel::Settings channelSettings(const Log& log, OptionSet& options) {
    ParvixChannel::Settings s;
    s.sessionName = sessionName();
    s.fileIds = loadFileIds();
    // The parts are joined without a separator, so the directory text must end in one: "/work/"
    // and "tarnel" give "/work/tarnel.log".
    s.logPath = services().shell().startDirectory().text() + s.sessionName + ".log";
    s.show = log.getShow();
    if (!s.show)
        s.autoConnect = optionCast<bool>(options.findOption("auto-connect")).getValue();
    s.build = buildInfo();
    s.arguments = processArguments();
    const bool failOnAssert = log.failOnAssert();
    // The flag is captured by value, so the handler holds no reference to the Log and keeps the
    // setting read at construction.
    s.ownFatal = [failOnAssert](const std::string& file, int line) {
        if (failOnAssert)
            services().failures().catastrophicAssertionFailure(file, line, "");
    };
    return s;
}

} // namespace

TARNEL_REGISTER_IMPLEMENTATION(WParvix);

void WParvix::readFileIds(std::istream& in, std::map<std::string, int>& ids) {
    static const boost::regex fileLine(R"re(BEGIN FILE "(\w+)", "[^"]*", "([^"]*)")re", boost::regex::perl);
    std::string line;
    while (std::getline(in, line)) {
        // regex_match must cover the whole line, so a carriage return left from a CRLF file would
        // make it fail.
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        boost::smatch match;
        if (!boost::regex_match(line, match, fileLine))
            continue;
        std::string path = match[2].str();
        for (std::size_t at = path.find("\\\\"); at != std::string::npos; at = path.find("\\\\", at + 1))
            path.replace(at, 2, "/");
        // The right side is evaluated first, so a name that throws adds no entry for its path;
        // entries from earlier lines stay.
        ids[path] = Enumeration::getValue("fileid", match[1].str());
    }
}

// channelSettings runs before channel_ is set, so it may use only what the Log base holds, nothing
// that goes through the channel.
WParvix::WParvix(OptionSet& options)
    : channel_(std::make_unique<ParvixChannel>(channelSettings(*this, options))) {
    startLogging();
}

WParvix::~WParvix() {
    // Logging stops before the channel goes, since the overrides use channel_ without a null
    // check.
    stopLogging();
    channel_.reset();
}

void WParvix::connect(bool on) {
    channel_->connect(on);
}

void WParvix::flush() {
    channel_->flush();
}

void WParvix::showMemory(const char* file, int line, const char*, const void* address, unsigned length) {
    channel_->showMemory(file != nullptr ? file : "", line, address, length);
}

int WParvix::getParvixLog(int a, int b, int c, int d) {
    return channel_->getParvixLog(a, b, c, d);
}

void WParvix::setEnabled(bool enabled) {
    channel_->setEnabled(enabled);
}

void WParvix::print(int level, const std::string& file, int line, const std::string& format, va_list args) {
    channel_->print(level, file, line, format, args);
}

} // namespace tarnel
