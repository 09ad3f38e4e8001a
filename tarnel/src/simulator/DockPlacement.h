// DockPlacement: where a tool dialogue goes the first time it is shown.
//
// A dialogue docks against a free stretch of one edge of the main window,
// trying the right edge, then the left, the bottom and the top. Each side
// keeps the dialogues docked on it in the order they docked, each with its
// start (`offset`, from the main window's top edge on the right and left,
// from its left edge at the bottom and top) and its extent along the side
// (`length`). The right and left sides take dialogues one after another,
// starting in the first gap large enough (a gap left by a closed dialogue is
// reused) or after the last one, as long as at least half of the new one
// lies alongside the main window; failing that, above the first one when
// half of it fits there. The bottom and top take one dialogue each. A
// dialogue that no side takes is recorded under DockSide::None and stays
// where the window library puts it.
//
// The lists hold no windows, only keys; they are used on the UI thread only.
#pragma once

#include <array>
#include <optional>
#include <vector>

namespace tarnel {

enum class DockSide { Right = 0, Left = 1, Bottom = 2, Top = 3, None = 4 };

struct DockRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct DockedEntry {
    const void* key = nullptr;
    int offset = 0;
    int length = 0;
};

class DockLists {
public:
    struct Placement {
        DockSide side = DockSide::None;
        int offsetX = 0;  // relative to the main window's top-left corner
        int offsetY = 0;
    };

    // Docks the dialogue `key` of size `dialogue` (width, height) beside the
    // main window `main` on the display's client area `display`, records it
    // in its side's list and says where it goes.
    Placement dock(const void* key, DockRect main, DockRect dialogue, DockRect display);

    // Frees the dialogue's stretch (nothing when it is not docked).
    void remove(const void* key);

    const std::vector<DockedEntry>& list(DockSide side) const { return lists_[static_cast<std::size_t>(side)]; }

private:
    // The offset along `side` for a dialogue of extent `length`, or nullopt.
    std::optional<int> findPosition(DockSide side, int available, int length) const;

    std::array<std::vector<DockedEntry>, 5> lists_;
};

// The lists of the process's tool dialogues.
DockLists& toolDialogueDocks();

} // namespace tarnel
