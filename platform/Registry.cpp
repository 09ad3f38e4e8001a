/*
 * Turns lookups and changes of named values into work on the lines of a text file. A read loads
 * the lines, lets find() locate the value and takes the text after '=', which readText() or
 * readNumber() accepts only with its own type prefix. A change goes through writeRaw(), which
 * loads the lines, alters the list and has writeAtomically() replace the whole file. An object
 * holds no contents between calls, just the path.
 */
#include "platform/Registry.h"

#include "platform/PlatformError.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace tarnel::platform {
namespace {

constexpr std::string_view kText = "sz:";
constexpr std::string_view kNumber = "dword:";

// Brings both spellings of a key to one form, so "Software\Logger\" and "Software/Logger" reach
// the same section. Letter case stays, as equalsNoCase() ignores it later.
std::string normaliseKey(std::string_view key) {
    std::string out(key);
    std::replace(out.begin(), out.end(), '\\', '/');
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string escapeText(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        // The backslash itself is doubled, or a literal backslash followed by 'n' would come back
        // from unescapeText() as a line break.
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::string unescapeText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash takes the next character with it: 'n' and 'r' become line breaks, others
        // stand for themselves. A lone backslash at the very end is kept.
        if (text[i] == '\\' && i + 1 < text.size()) {
            char next = text[++i];
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

// An absent file gives an empty list, so queries find nothing and the first write starts a new
// file.
std::vector<std::string> readLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Section header "[key]" gives the key, anything else nullopt.
std::optional<std::string_view> sectionOf(std::string_view line) {
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
        return line.substr(1, line.size() - 2);
    return std::nullopt;
}

// Line index of `name` inside the section of `key`, and the index where a
// new value of that section would go (end of the section), or npos for both
// when the section is absent.
struct Place {
    std::size_t section = std::string::npos;
    std::size_t value = std::string::npos;
    std::size_t end = std::string::npos;
};

// Expects `key` already normalised; only headers from the file are normalised here. The first
// section that matches is searched, and a later one with the same key is not reached.
Place find(const std::vector<std::string>& lines, std::string_view key, std::string_view name) {
    Place place;
    bool inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (auto section = sectionOf(lines[i])) {
            if (inside)
                return place;
            inside = equalsNoCase(normaliseKey(*section), key);
            if (inside) {
                place.section = i;
                place.end = i + 1;
            }
            continue;
        }
        if (!inside)
            continue;
        // Blank lines do not move the end, so a new value joins the section's last line. With the
        // header at 0, a value at 1, a blank at 2 and another header at 3, `end` is 2 and the
        // insertion lands before the blank.
        if (!lines[i].empty())
            place.end = i + 1;
        auto eq = lines[i].find('=');
        // No early exit here: when a name occurs twice in the section, the later line wins.
        if (eq != std::string::npos && equalsNoCase(std::string_view(lines[i]).substr(0, eq), name))
            place.value = i;
    }
    return place;
}

void writeAtomically(const std::filesystem::path& file, const std::vector<std::string>& lines) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
        throw PlatformError("create folder " + file.parent_path().string(), ec.value());

    // The temporary file shares the target's folder because rename() cannot move a file across
    // file systems.
    std::string temp = file.string() + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throwLastError("create temporary file for " + file.string());
    std::string text;
    for (const auto& line : lines)
        text += line + '\n';
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            throw PlatformError("write " + temp, err);
        }
        p += n;
        left -= std::size_t(n);
    }
    // The contents are flushed before the rename, so that after a crash the final name does not
    // stand for data that never reached the disk.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throw PlatformError("flush " + temp, err);
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throw PlatformError("rename " + temp, err);
    }
}

} // namespace

std::filesystem::path Registry::defaultFile() {
    const char* home = std::getenv("HOME");
    std::string base;
    // An empty HOME counts as unset; used as it is, it would give a path relative to the working
    // directory.
    if (home && *home) {
        base = home;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        base = pw->pw_dir;
    } else {
        base = "/tmp";
    }
    return std::filesystem::path(base) / "net" / "kov" / "tarnel" / "registry.conf";
}

Registry::Registry(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<std::string> Registry::readRaw(std::string_view key, std::string_view name) const {
    auto lines = readLines(file_);
    Place place = find(lines, normaliseKey(key), name);
    if (place.value == std::string::npos)
        return std::nullopt;
    const std::string& line = lines[place.value];
    // find() matches only lines with '=', and the first one splits the line, so the value may
    // contain further ones.
    return line.substr(line.find('=') + 1);
}

std::optional<std::string> Registry::readText(std::string_view key, std::string_view name) const {
    auto raw = readRaw(key, name);
    if (!raw || !raw->starts_with(kText))
        return std::nullopt;
    return unescapeText(std::string_view(*raw).substr(kText.size()));
}

std::optional<std::uint32_t> Registry::readNumber(std::string_view key, std::string_view name) const {
    auto raw = readRaw(key, name);
    if (!raw || !raw->starts_with(kNumber))
        return std::nullopt;
    std::string_view digits = std::string_view(*raw).substr(kNumber.size());
    int base = 10;
    // from_chars() does not accept a "0x" prefix itself, so it is removed and selects base 16:
    // "dword:0x14" and "dword:20" both read as 20.
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // The whole rest must be digits that fit 32 bits: "20x", a bare "0x" and 4294967296 give
    // nullopt.
    if (err != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return std::nullopt;
    return value;
}

// `raw` is the value with its type prefix, or nullopt to delete the line. The whole file is
// rewritten even for one changed line.
void Registry::writeRaw(std::string_view key, std::string_view name, const std::optional<std::string>& raw) {
    std::string k = normaliseKey(key);
    // A name or key that would change the file's structure is refused.
    if (k.empty() || k.find_first_of("[]\r\n") != std::string::npos || name.empty() ||
        name.find_first_of("=[\r\n") != std::string_view::npos)
        throw PlatformError("registry name \"" + k + "/" + std::string(name) + "\"", EINVAL);
    auto lines = readLines(file_);
    Place place = find(lines, k, name);
    if (!raw) {
        if (place.value == std::string::npos)
            return;
        lines.erase(lines.begin() + std::ptrdiff_t(place.value));
    } else {
        std::string line = std::string(name) + "=" + *raw;
        if (place.value != std::string::npos) {
            lines[place.value] = line;
        } else if (place.section != std::string::npos) {
            lines.insert(lines.begin() + std::ptrdiff_t(place.end), line);
        } else {
            if (!lines.empty() && !lines.back().empty())
                lines.emplace_back();
            lines.push_back("[" + k + "]");
            lines.push_back(line);
        }
    }
    writeAtomically(file_, lines);
}

void Registry::writeText(std::string_view key, std::string_view name, std::string_view value) {
    writeRaw(key, name, std::string(kText) + escapeText(value));
}

void Registry::writeNumber(std::string_view key, std::string_view name, std::uint32_t value) {
    writeRaw(key, name, std::string(kNumber) + std::to_string(value));
}

void Registry::remove(std::string_view key, std::string_view name) {
    writeRaw(key, name, std::nullopt);
}

} // namespace tarnel::platform
