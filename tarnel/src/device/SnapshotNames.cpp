/*
 * Chooses snapshot file names, computes the preview's scale and writes the picture file. Names are
 * split into stem, number and extension; propose counts the number up until the name is free, and
 * release turns a closed dialogue's name into the next starting point. Names in used_ stay taken
 * until release is called with the same text.
 */
#include "SnapshotNames.h"

#include "util/Exception.h"
#include "util/Path.h"

#include <boost/regex.hpp>

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace tarnel {

SnapshotNameParts splitSnapshotName(const std::string& name) {
    // The stem matches as little as it can, which leaves number and extension to their own groups:
    // "s-01.png" gives "s", "-01", ".png". In "s-100.png" no hyphen and two digits stand right
    // before the extension, so the stem is "s-100".
    static const boost::regex pattern(R"(^(.*?)(-\d\d)?(\.\w\w\w)?$)", boost::regex::perl);
    boost::smatch match;
    if (!boost::regex_match(name, match, pattern)) {
        return {name, "", ""};
    }
    return {match[1].str(), match[2].str(), match[3].str()};
}

std::string nextSnapshotName(const std::string& name) {
    SnapshotNameParts parts = splitSnapshotName(name);
    if (parts.number.empty()) {
        parts.number = "-01";
    } else {
        char text[16];
        // Skips the hyphen and reads in base ten, so "-08" becomes "-09" and "-99" becomes "-100".
        std::snprintf(text, sizeof text, "-%02d", std::atoi(parts.number.c_str() + 1) + 1);
        parts.number = text;
    }
    return parts.stem + parts.number + parts.extension;
}

SnapshotNames::SnapshotNames(std::function<std::string()> initialStem,
                             std::function<bool(const std::string&)> exists)
    : initialStem_(std::move(initialStem)), exists_(std::move(exists)) {}

std::string SnapshotNames::propose(SnapshotKind kind) {
    // An empty stem, as left by releasing an empty text, makes the next proposal ask for the
    // initial stem again.
    if (stem_.empty()) {
        stem_ = initialStem_();
    }
    std::string candidate = stem_ + extensions_[static_cast<std::size_t>(kind)];
    while (used_.count(candidate) != 0 || exists_(candidate)) {
        candidate = nextSnapshotName(candidate);
    }
    used_.insert(candidate);
    return candidate;
}

void SnapshotNames::release(SnapshotKind kind, const std::string& pathText) {
    used_.erase(pathText);
    // The number is dropped: after "shot-03.png" the next proposal starts at "shot.png" and counts
    // up from there.
    SnapshotNameParts parts = splitSnapshotName(pathText);
    stem_ = parts.stem;
    extensions_[static_cast<std::size_t>(kind)] = parts.extension;
}

int snapshotPreviewScale(int width, int height, int workWidth, int workHeight) {
    // Rounds up, and gives 1 for an empty work area instead of dividing by zero.
    auto ceilDiv = [](long long a, long long b) { return b <= 0 ? 1LL : (a + b - 1) / b; };
    long long byHeight = ceilDiv(2LL * height, workHeight);
    long long byWidth = ceilDiv(2LL * width, workWidth);
    return static_cast<int>(std::max(byHeight, byWidth));
}

bool saveSnapshotImage(const wxImage& image, const std::string& name) {
    static const bool handlersReady = [] {
        if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) {
            wxImage::AddHandler(new wxPNGHandler);
        }
        if (wxImage::FindHandler(wxBITMAP_TYPE_JPEG) == nullptr) {
            wxImage::AddHandler(new wxJPEGHandler);
        }
        return true;
    }();
    (void)handlersReady;
    wxString file = wxString::FromUTF8(name);
    wxString extension = file.AfterLast('.').Lower();
    // AfterLast returns the whole text when there is no full stop, so equality means that the
    // extension is missing.
    if (extension == file.Lower() || !image.IsOk()) {
        return false;
    }
    wxImageHandler* handler = wxImage::FindHandler(extension, wxBITMAP_TYPE_ANY);
    if (handler == nullptr) {
        return false;
    }
    // The caller reports a failure itself; the library's own message boxes stay away.
    wxLogNull quiet;
    // Encoded in memory first, then written beside the target and renamed
    // over it: a failed save leaves an existing file as it was.
    wxMemoryOutputStream encoded;
    if (!image.SaveFile(encoded, handler->GetType())) {
        return false;
    }
    std::string bytes(encoded.GetLength(), '\0');
    encoded.CopyTo(bytes.data(), bytes.size());
    try {
        std::istringstream content(bytes);
        Path::replaceFile(Path(name), content);
    } catch (const Exception&) {
        return false;
    }
    return true;
}

} // namespace tarnel
