// Snapshot file names and pictures.
//
// A snapshot dialogue proposes a file name made of a stem and the default
// extension of its kind (".png" for the screen, ".jpg" for the whole
// device). The stem starts as the start directory joined with the session
// name. A name that an open dialogue already proposed, or that names an
// existing file, is replaced by its next numbered form: "s.png", then
// "s-01.png", ..., "s-99.png", "s-100.png" (from there the three digits
// count as stem). When a dialogue closes, its name is released and the
// name in its path field sets the stem for both kinds and the default
// extension for its own kind (an empty extension included).
//
// The name memory lives for the process and is used on the UI thread only.
#pragma once

#include <array>
#include <functional>
#include <set>
#include <string>

class wxImage;

namespace tarnel {

struct SnapshotNameParts {
    std::string stem;
    std::string number;     // "-" and two digits, or empty
    std::string extension;  // "." and three word characters, or empty
};

// Splits a name by "^(.*?)(-\d\d)?(\.\w\w\w)?$".
SnapshotNameParts splitSnapshotName(const std::string& name);

// The next numbered form of a name.
std::string nextSnapshotName(const std::string& name);

enum class SnapshotKind { Lcd = 0, Device = 1 };

class SnapshotNames {
public:
    // `initialStem` gives the first stem (start directory and session name)
    // when the first name is proposed; `exists` tells whether a file of that
    // name exists.
    SnapshotNames(std::function<std::string()> initialStem, std::function<bool(const std::string&)> exists);

    std::string propose(SnapshotKind kind);
    // The dialogue with this path field text has closed.
    void release(SnapshotKind kind, const std::string& pathText);

private:
    std::function<std::string()> initialStem_;
    std::function<bool(const std::string&)> exists_;
    std::string stem_;
    std::array<std::string, 2> extensions_ {".png", ".jpg"};
    std::set<std::string> used_;
};

// The whole factor s by which a preview of a w by h picture is reduced to at
// most half of a W by H work area: the larger of ceil(2h/H) and ceil(2w/W).
// Below 2 the picture is shown as it is.
int snapshotPreviewScale(int width, int height, int workWidth, int workHeight);

// Saves the picture in the format of the name's extension (case ignored);
// false when the extension is unknown or missing or the file cannot be
// written. The file is written beside the target and renamed over it, so a
// failed save leaves an existing file unchanged.
bool saveSnapshotImage(const wxImage& image, const std::string& name);

} // namespace tarnel
