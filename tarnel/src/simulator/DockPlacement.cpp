/*
 * Chooses where a tool dialogue sits beside the main window and remembers the stretch it takes.
 * dock() tries the sides in turn, asks findPosition() for an offset among the entries recorded
 * there and stores the result under the dialogue's key until remove() drops it.
 * toolDialogueDocks() hands out one shared set of lists.
 */
#include "DockPlacement.h"

#include <algorithm>

namespace tarnel {

std::optional<int> DockLists::findPosition(DockSide side, int available, int length) const {
    const std::vector<DockedEntry>& docked = list(side);
    if (docked.empty())
        return 0;
    if (side == DockSide::Bottom || side == DockSide::Top)
        return std::nullopt;
    int candidate = 0;
    // With entries at 0-100 and 250-350, a length of 120 stops at 100, as the gap is 150; a length
    // of 200 goes on to 350.
    for (const DockedEntry& entry : docked) {
        if (entry.offset - candidate >= length)
            break;
        candidate = entry.offset + entry.length;
    }
    if (available - candidate >= length / 2)
        return candidate;
    // The result may be negative: a first entry at 100 and a length of 200 give -100, half above
    // the main window's top.
    if (docked.front().offset >= length / 2)
        return docked.front().offset - length;
    return std::nullopt;
}

DockLists::Placement DockLists::dock(const void* key, DockRect main, DockRect dialogue, DockRect display) {
    Placement placement;
    int offset = 0;
    auto tryOn = [&](DockSide side, int available, int length) {
        std::optional<int> found = findPosition(side, available, length);
        if (!found)
            return false;
        placement.side = side;
        offset = *found;
        return true;
    };
    int displayRight = display.x + display.width - 1;
    int displayBottom = display.y + display.height - 1;
    int length = 0;
    // The room test comes first, since a successful tryOn already sets the side and offset.
    if (main.x + main.width + dialogue.width - 1 < displayRight && tryOn(DockSide::Right, main.height, dialogue.height)) {
        placement.offsetX = main.width;
        placement.offsetY = offset;
        length = dialogue.height;
    } else if (dialogue.width < main.x && tryOn(DockSide::Left, main.height, dialogue.height)) {
        placement.offsetX = -dialogue.width;
        placement.offsetY = offset;
        length = dialogue.height;
    } else if (main.y + main.height + dialogue.height - 1 < displayBottom &&
               tryOn(DockSide::Bottom, main.width, dialogue.width)) {
        placement.offsetX = offset;
        placement.offsetY = main.height;
        length = dialogue.width;
    } else if (dialogue.height < main.y && tryOn(DockSide::Top, main.width, dialogue.width)) {
        placement.offsetX = offset;
        placement.offsetY = -dialogue.height;
        length = dialogue.width;
    }
    // Dropping the old entry keeps one per key when a dialogue docks again.
    remove(key);
    lists_[static_cast<std::size_t>(placement.side)].push_back(DockedEntry {key, offset, length});
    return placement;
}

void DockLists::remove(const void* key) {
    for (std::vector<DockedEntry>& docked : lists_) {
        docked.erase(std::remove_if(docked.begin(), docked.end(),
                                    [key](const DockedEntry& entry) { return entry.key == key; }),
                     docked.end());
    }
}

DockLists& toolDialogueDocks() {
    static DockLists lists;
    return lists;
}

} // namespace tarnel
