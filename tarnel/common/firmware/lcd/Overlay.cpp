// Overlays: ten small RGB565 images floating above the frame buffer, kept in
// one 2048-byte buffer compacted on every deletion, with the ordered list
// and per-row counts the colour driver reads, the composition of a screen
// row and the save-under buffers.
//
// A hide that DeleteOverlay or SetOverlayPosition requests takes the
// overlay off the list at once and carries what it needs to repaint: the
// old rectangle and a copy of the save-under pixels, kept here under a
// token that travels in word 4 of its 0x1201 message. So the caller never
// waits, compaction or the move happens at once, and the LCD thread
// repaints the old place when it serves the hide in order.
#include "LcdColour.h"

#include "LcdCommon.h"
#include "api/Exports.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace colour_lcd {

namespace {

// Hands out overlay handles and keeps the pixels, ordering and visibility behind them.
// CreateOverlay reserves a block of the buffer; showing and hiding go by message 0x1201 to
// SetOverlayStateSync, which updates shownMask, the ordered list and the row counts and then calls
// DrawOverlayOnScreen. ApplyOverlayToBuf lays the shown overlays, the icons and the hourglass over
// one row in the line buffer, and RefreshOverlayBackgrounds renews the save-under copies from the
// frame buffer. InitOverlayLists must run first: without its memory, inserting and composing do
// nothing.
const char* const kSource = "common/firmware/lcd/overlay";

// Indexed by handle. An entry means something only while its bit in allocatedMask is set; deleting
// leaves the old values behind.
OverlayRecord table[kOverlayCount]{};
std::uint16_t allocatedMask = 0;
// Always a subset of allocatedMask: showing requires an allocated handle, and DeleteOverlay
// detaches a shown overlay before it frees the handle.
std::uint16_t shownMask = 0;
// Each block is a multiple of 2 bytes long, so with an aligned start every block can be used as
// 16-bit pixels.
alignas(4) std::uint8_t overlayData[kOverlayDataSize];
// The first free byte. The blocks below it are packed without gaps, which CompactOverlayBuffer
// restores after each deletion.
std::uint8_t* overlayDataPtr = overlayData;

OverlayLists lists;

// The built-in records: the two status icons and the hourglass, with their
// fixed save-under buffers (pitch 50).
OverlayRecord statusIcons[2]{};
OverlayRecord hourglass{};
// One buffer for both icons, as both sit in the same top-right corner.
std::uint16_t iconSaveUnder[kIconAreaWidth * kIconAreaHeight];
std::uint16_t hourglassSaveUnder[kHourglassArea * kHourglassArea];

// A hide served later on the LCD thread.
struct PendingHide {
    std::uint32_t token;
    std::uint16_t handle;
    OverlayRecord record; // old rectangle, saveUnder -> pixels
    // An own copy, because the block in overlayData may be overwritten by compaction before the
    // hide is served.
    std::vector<std::uint16_t> pixels;
};
// In the order of the requests, so a search by handle finds the oldest hide first.
std::deque<PendingHide> pendingHides;
// Never 0, even after wrapping, as SetOverlayState sends 0 in the same message word when there is
// no stored hide.
std::uint32_t nextToken = 1;

bool isAllocated(std::uint16_t handle) {
    // The bound comes first, so an out-of-range handle such as kNullOverlay never reaches the
    // shift.
    return handle < kOverlayCount && (allocatedMask & (1u << handle)) != 0;
}

bool isShown(std::uint16_t handle) {
    return handle < kOverlayCount && (shownMask & (1u << handle)) != 0;
}

// The rows of a record that lie on the screen.
std::pair<int, int> screenRows(const OverlayRecord& record) {
    // Gives first row and end row, the end excluded. On a screen 240 high, y 230 with height 20
    // gives 230 to 240; a record wholly below the screen gives an empty range.
    return {std::min<int>(record.y, lists.height), std::min<int>(record.y + record.height, lists.height)};
}

void copyFrameToSaveUnder(const OverlayRecord& record) {
    const std::uint16_t* frame = frameBuffer();
    if (frame == nullptr || record.saveUnder == nullptr) {
        return;
    }
    // Negative when the record starts right of the screen; the loop condition then copies nothing.
    const int columns = std::min<int>(record.width, lists.width - record.x);
    const auto [top, bottom] = screenRows(record);
    for (int row = top; row < bottom && columns > 0; ++row) {
        // The two sides have different pitches: the save-under is as wide as the record, the frame
        // as wide as the screen.
        std::memcpy(record.saveUnder + std::size_t(row - record.y) * record.width,
                    frame + std::size_t(row) * lists.width + record.x, std::size_t(columns) * 2);
    }
}

// Insertion and removal must see the same y and height, or the counts no longer cancel out. So a
// record is taken off the list before it is moved or resized.
void countRows(const OverlayRecord& record, int delta) {
    if (lists.rowCounts == nullptr) {
        return;
    }
    const auto [top, bottom] = screenRows(record);
    for (int row = top; row < bottom; ++row) {
        lists.rowCounts[row] = static_cast<std::uint8_t>(lists.rowCounts[row] + delta);
    }
}

// Composes one record into the line buffer for screen row y over the span
// x .. x + width - 1, clipped to the screen.
void composeOverlayRow(const OverlayRecord& record, int x, int y, int width) {
    // A null image composes nothing; LcdPasteIcons uses this to hide an icon whose rectangle it
    // still needs.
    if (record.image == nullptr || y < record.y || y >= record.y + record.height) {
        return;
    }
    const int from = std::max(x, int{record.x});
    // The end is excluded. For a span from 0 of width 20 and a record at x 15, width 10, columns
    // 15 to 19 are written, from source pixels 0 to 4.
    const int to = std::min({x + width, record.x + record.width, lists.width});
    const std::uint16_t* source = record.image + std::size_t(y - record.y) * record.width;
    for (int column = from; column < to; ++column) {
        const std::uint16_t pixel = source[column - record.x];
        // A transparent pixel leaves what the line buffer already holds. The line buffer is
        // indexed by screen column, not from the start of the span.
        if (!(record.hasTransparency && pixel == record.transparentColour)) {
            lists.lineBuffer[column] = pixel;
        }
    }
}

// Takes a shown overlay off the screen's list now and queues its repaint;
// returns the token of the repaint.
std::uint32_t detachShown(std::uint16_t handle) {
    // Needs a shown overlay. The record is copied with its old rectangle, so the caller may move
    // or free it as soon as this returns.
    OverlayRecord& record = table[handle];
    PendingHide hide{nextToken++, handle, record, {}};
    if (nextToken == 0) {
        nextToken = 1;
    }
    // The whole save-under is copied now, before compaction can slide other pixels over it.
    hide.pixels.assign(record.saveUnder, record.saveUnder + std::size_t(record.width) * record.height);
    shownMask = static_cast<std::uint16_t>(shownMask & ~(1u << handle));
    // Done while the record still has its old y and height, which the row counts need.
    OvRemoveOrdered(&record);
    pendingHides.push_back(std::move(hide));
    return pendingHides.back().token;
}

} // namespace

const OverlayLists& overlayLists() {
    return lists;
}

bool isStatusIconRecord(const OverlayRecord* record) {
    return record == &statusIcons[0] || record == &statusIcons[1];
}

bool isHourglassRecord(const OverlayRecord* record) {
    return record == &hourglass;
}

OverlayRecord& statusIconRecord(int index) {
    // Any index other than 0 means the second icon.
    return statusIcons[index == 0 ? 0 : 1];
}

OverlayRecord& hourglassRecord() {
    return hourglass;
}

void InitOverlayLists() {
    // Releases the memory of an earlier initialisation, so this can run again without a leak; on
    // the first run it frees null pointers, which does nothing.
    FreeOverlayLists();
    // Taken once here; all clipping below uses these sizes and not the current screen functions.
    lists.width = screenWidth();
    lists.height = screenHeight();
    lists.ordered = static_cast<OverlayRecord**>(std::calloc(kOrderedSlots, sizeof(OverlayRecord*)));
    // The extra element keeps the request non-empty even for a height of 0. If the allocation
    // fails, countRows sees the null pointer and does nothing.
    lists.rowCounts = static_cast<std::uint8_t*>(std::calloc(std::size_t(lists.height) + 1, 1));
    lists.lineBuffer = static_cast<std::uint16_t*>(std::calloc(std::size_t(lists.width) + 1, sizeof(std::uint16_t)));
    statusIcons[0] = statusIcons[1] = OverlayRecord{};
    statusIcons[0].saveUnder = statusIcons[1].saveUnder = iconSaveUnder;
    // Also clears the place and size InitThemes gives this record.
    hourglass = OverlayRecord{};
    hourglass.saveUnder = hourglassSaveUnder;
    // A new session starts with no overlay: those of an earlier one point
    // into memory of that session (in-place sources, a freed frame).
    std::fill(std::begin(table), std::end(table), OverlayRecord{});
    allocatedMask = 0;
    shownMask = 0;
    overlayDataPtr = overlayData;
    pendingHides.clear();
}

void FreeOverlayLists() {
    std::free(lists.ordered);
    std::free(lists.rowCounts);
    std::free(lists.lineBuffer);
    // Back to the empty state, so the freed memory cannot be reached through the old pointers.
    lists = OverlayLists{};
}

std::uint32_t CreateOverlay(std::uint16_t* handleOut, const OverlayParams* params, std::uint32_t copyData) {
    if (handleOut == nullptr || params == nullptr) {
        return 0;
    }
    std::uint16_t handle = kNullOverlay;
    // Takes the lowest free handle, so a deleted handle is soon used again.
    for (std::uint16_t h = 0; h < kOverlayCount; ++h) {
        if (!isAllocated(h)) {
            handle = h;
            break;
        }
    }
    if (handle == kNullOverlay) {
        return 0;
    }
    const LcdBitmap* source = params->source;
    // In 64 bits, since the largest 16-bit width and height times 4 would overflow 32.
    const std::uint64_t pixels = std::uint64_t{params->width} * params->height;
    // 2 bytes a pixel for the save-under and 2 more for a copied image. A copied 16 x 16 overlay
    // takes 1024 bytes, so two of them fill the buffer.
    const std::uint64_t needed = pixels * (copyData ? 4 : 2);
    // An image used in place is stepped through by the overlay's own width, so it must start at
    // the source's corner and be just as wide.
    if (!copyData && (source == nullptr || params->left != 0 || params->top != 0 ||
                      source->width != params->width)) {
        return 0;
    }
    const std::uint64_t freeBytes = kOverlayDataSize - std::uint64_t(overlayDataPtr - overlayData);
    // Refused rather than cut short; a block that fills the buffer exactly is accepted.
    if (needed > freeBytes) {
        return 0;
    }
    if (copyData && (source == nullptr || source->data == nullptr)) {
        return 0;
    }
    // The first change of state: each refusal above leaves the table and buffer as they were.
    allocatedMask = static_cast<std::uint16_t>(allocatedMask | (1u << handle));
    *handleOut = handle;
    OverlayRecord& record = table[handle];
    record.width = params->width;
    record.height = params->height;
    // The save-under opens the block and a copied image follows it. CompactOverlayBuffer relies on
    // this, taking saveUnder as the start of the block.
    record.saveUnder = reinterpret_cast<std::uint16_t*>(overlayDataPtr);
    // Without a copy the record points into the caller's bitmap, which must outlive the overlay.
    record.image = copyData ? reinterpret_cast<std::uint16_t*>(overlayDataPtr + pixels * 2)
                            : static_cast<std::uint16_t*>(source->data);
    record.x = params->x;
    record.y = params->y;
    record.size = static_cast<std::uint16_t>(needed);
    record.hasTransparency = params->transparentColour <= 0xFFFF ? 1 : 0;
    record.transparentColour = record.hasTransparency ? static_cast<std::uint16_t>(params->transparentColour) : 0;
    record.copied = copyData ? 1 : 0;
    if (copyData) {
        // Source rows are the source width rounded up to even apart.
        const std::size_t pitch = (std::size_t{source->width} + 1) & ~std::size_t{1};
        const auto* from = static_cast<const std::uint16_t*>(source->data);
        for (std::uint16_t row = 0; row < record.height; ++row) {
            std::memcpy(record.image + std::size_t(row) * record.width,
                        from + (std::size_t(params->top) + row) * pitch + params->left, std::size_t(record.width) * 2);
        }
    }
    overlayDataPtr += needed;
    ::LogPrint(0, kSource, 388, "Ran CreateOverlay successfully - created handle %d, copyData = %d", handle,
               static_cast<int>(copyData));
    ::LogPrint(0, kSource, 389, "width = %d, height = %d", record.width, record.height);
    ::LogPrint(0, kSource, 391, "OverlayData = 0x%" PRIxPTR ", OverlayDataPtr = 0x%" PRIxPTR,
               reinterpret_cast<std::uintptr_t>(overlayData), reinterpret_cast<std::uintptr_t>(overlayDataPtr));
    // The overlay exists but is not yet shown; SetOverlayState does that.
    return 1;
}

std::uint32_t DeleteOverlay(std::uint16_t handle) {
    if (handle == kNullOverlay) {
        ::LogPrint(1, kSource, 416, "Invalid use of NULL overlay handle");
        return 0;
    }
    if (!isAllocated(handle)) {
        return 0;
    }
    if (isShown(handle)) {
        // The argument is evaluated first, so the stored hide is in the queue before the message
        // that asks for it is posted. It must also precede the compaction, which overwrites the
        // save-under.
        postDisplayMessage(0x1201, handle, 0, detachShown(handle), 0, 0);
    }
    // Cleared before compacting, so that the loop there does not adjust the deleted record.
    allocatedMask = static_cast<std::uint16_t>(allocatedMask & ~(1u << handle));
    CompactOverlayBuffer(handle);
    ::LogPrint(0, kSource, 433, "Ran DeleteOverlay successfully - deleted handle %d", handle);
    return 1;
}

void CompactOverlayBuffer(std::uint16_t handle) {
    if (handle == kNullOverlay || handle >= kOverlayCount) {
        ::LogPrint(1, kSource, 154, "Invalid use of NULL overlay handle");
        return;
    }
    // The deleted record must still hold its block's address and size.
    OverlayRecord& record = table[handle];
    auto* start = reinterpret_cast<std::uint8_t*>(record.saveUnder);
    std::uint8_t* end = start + record.size;
    // The bytes of the blocks behind the freed one. Negative if the record lies past the used
    // part, in which case nothing is moved.
    const std::ptrdiff_t tail = overlayDataPtr - end;
    if (tail < 0) {
        ::LogPrint(2, kSource, 165, "CompactOverlayBuffer: numBytesToCopy are less than zero");
        return;
    }
    overlayDataPtr -= record.size;
    if (tail > 0) {
        // memmove, as source and target overlap whenever the tail is longer than the gap.
        std::memmove(start, end, std::size_t(tail));
        for (std::uint16_t h = 0; h < kOverlayCount; ++h) {
            OverlayRecord& other = table[h];
            // With block A of 1024 bytes at 0 and B of 512 behind it, deleting A moves B from 1024
            // to 0 and the free position from 1536 to 512. Blocks in front of the gap keep their
            // addresses.
            if (isAllocated(h) && reinterpret_cast<std::uint8_t*>(other.saveUnder) >= end) {
                other.saveUnder = reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(other.saveUnder) -
                                                                   record.size);
                // An image used in place lies in the caller's memory and did not move.
                if (other.copied) {
                    other.image = reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(other.image) -
                                                                   record.size);
                }
            }
        }
    }
    // Compacting the same handle again then releases no bytes.
    record.size = 0;
}

std::uint32_t SetOverlayState(std::uint16_t handle, std::uint32_t on) {
    if (handle == kNullOverlay) {
        ::LogPrint(1, kSource, 458, "Invalid use of NULL overlay handle");
        return 0;
    }
    if (!isAllocated(handle)) {
        return 0;
    }
    // Only posts: 1 means the request is queued, and the overlay may still be deleted before it is
    // served.
    postDisplayMessage(0x1201, handle, on, 0, 0, 0);
    return 1;
}

void SetOverlayStateSync(std::uint16_t handle, std::uint32_t on) {
    if (handle >= kOverlayCount) {
        return;
    }
    if (!on) {
        // A hide carried with its own pixels, served in order.
        auto pending = std::find_if(pendingHides.begin(), pendingHides.end(),
                                    [handle](const PendingHide& hide) { return hide.handle == handle; });
        if (pending != pendingHides.end()) {
            // Taken out of the queue before drawing, so each stored hide is served once.
            PendingHide hide = std::move(*pending);
            pendingHides.erase(pending);
            // The record copy still points to its old place in overlayData; it is turned to the
            // carried pixels before drawing.
            hide.record.saveUnder = hide.pixels.data();
            DrawOverlayOnScreen(&hide.record);
            return;
        }
    }
    // Reached with a free handle when the overlay was deleted after the message was posted.
    if (!isAllocated(handle)) {
        return;
    }
    OverlayRecord& record = table[handle];
    if (on) {
        // A second show changes nothing; the save-under and the row counts are set up once for
        // each showing.
        if (isShown(handle)) {
            return;
        }
        shownMask = static_cast<std::uint16_t>(shownMask | (1u << handle));
        // The save-under must hold the pixels beneath before the overlay is listed and drawn.
        copyFrameToSaveUnder(record);
        OvInsertOrdered(&record);
        DrawOverlayOnScreen(&record);
    } else {
        if (!isShown(handle)) {
            return;
        }
        // The bit is cleared before the redraw, so ApplyOverlayToBuf leaves the overlay out and
        // its place shows what lies beneath.
        shownMask = static_cast<std::uint16_t>(shownMask & ~(1u << handle));
        OvRemoveOrdered(&record);
        DrawOverlayOnScreen(&record);
    }
}

std::uint32_t GetOverlayPosition(std::uint16_t handle, std::uint16_t* x, std::uint16_t* y) {
    if (handle == kNullOverlay) {
        ::LogPrint(1, kSource, 492, "Invalid use of NULL overlay handle");
        return 0;
    }
    // The answer is the position last set, even if the LCD thread has not drawn it there yet.
    if (!isAllocated(handle) || x == nullptr || y == nullptr) {
        return 0;
    }
    *x = table[handle].x;
    *y = table[handle].y;
    return 1;
}

std::uint32_t SetOverlayPosition(std::uint16_t handle, std::uint16_t x, std::uint16_t y) {
    if (handle == kNullOverlay) {
        ::LogPrint(1, kSource, 528, "Invalid use of NULL overlay handle");
        return 0;
    }
    if (!isAllocated(handle)) {
        return 0;
    }
    OverlayRecord& record = table[handle];
    // Saves a needless hide and show.
    if (record.x == x && record.y == y) {
        return 1;
    }
    if (isShown(handle)) {
        // The stored hide keeps the old rectangle, so the record can take its new place at once.
        // The show is posted after it, so the old place is repainted first and the new save-under
        // is taken then.
        postDisplayMessage(0x1201, handle, 0, detachShown(handle), 0, 0);
        record.x = x;
        record.y = y;
        SetOverlayState(handle, 1);
    } else {
        record.x = x;
        record.y = y;
    }
    ::LogPrint(0, kSource, 553, "Setting position of overlay %d to x = %d, y = %d", handle, x, y);
    return 1;
}

// Keeps the list sorted by ascending y. The record is carried along; at the first entry with a
// greater y the two are swapped and the displaced entry is carried on. Inserting y 20 into 10, 30
// gives 10, 20, 30; among equal y the newcomer goes last.
void OvInsertOrdered(OverlayRecord* record) {
    if (record == nullptr || lists.ordered == nullptr) {
        return;
    }
    OverlayRecord* carried = record;
    for (int slot = 0; slot < kOrderedSlots; ++slot) {
        OverlayRecord*& entry = lists.ordered[slot];
        // Already listed: leaving here keeps its rows from being counted twice. It works because a
        // listed record's y stays unchanged, so no swap comes before its slot.
        if (entry == record) {
            return;
        }
        if (entry == nullptr) {
            entry = carried;
            // Counts the new record's rows, not those of the carried entry, which was counted when
            // it was inserted.
            countRows(*record, +1);
            return;
        }
        if (entry->y > carried->y) {
            std::swap(entry, carried);
        }
    }
}

void OvRemoveOrdered(OverlayRecord* record) {
    if (record == nullptr || lists.ordered == nullptr) {
        return;
    }
    int found = -1;
    int used = 0;
    // The list ends at the first null, so the entries must stay without gaps.
    while (used < kOrderedSlots && lists.ordered[used] != nullptr) {
        if (lists.ordered[used] == record && found < 0) {
            found = used;
        }
        ++used;
    }
    // Removing an unlisted record changes neither list nor counts, so callers need not check
    // first.
    if (found < 0) {
        return;
    }
    for (int slot = found; slot + 1 < used; ++slot) {
        lists.ordered[slot] = lists.ordered[slot + 1];
    }
    lists.ordered[used - 1] = nullptr;
    countRows(*record, -1);
}

void ApplyOverlayToBuf(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t /*height*/) {
    if (lists.lineBuffer == nullptr || x >= std::uint32_t(lists.width) || y >= std::uint32_t(lists.height)) {
        return;
    }
    // Clamped while unsigned, so a huge width cannot overflow x + width later.
    const int span = static_cast<int>(std::min<std::uint32_t>(width, std::uint32_t(lists.width) - x));
    // Later calls paint over earlier ones: higher handles cover lower ones, then come the second
    // icon, the first icon and, on top, the hourglass. The ordered list plays no part here.
    for (std::uint16_t h = 0; h < kOverlayCount; ++h) {
        if (isShown(h)) {
            composeOverlayRow(table[h], int(x), int(y), span);
        }
    }
    composeOverlayRow(statusIcons[1], int(x), int(y), span);
    composeOverlayRow(statusIcons[0], int(x), int(y), span);
    if (hourglassVisible()) {
        composeOverlayRow(hourglass, int(x), int(y), span);
    }
}

void RefreshOverlayBackgrounds(int x1, int y1, int x2, int y2) {
    const std::uint16_t* frame = frameBuffer();
    if (frame == nullptr) {
        return;
    }
    const int w = lists.width;
    const int h = lists.height;
    // x2 and y2 are excluded ends, so the screen's width and height are valid values.
    x2 = std::min(x2, w);
    y2 = std::min(y2, h);
    // Copies the intersection of the update rectangle and an area at
    // (left, top) of the given size into a buffer of that pitch.
    auto copyArea = [&](std::uint16_t* buffer, int left, int top, int areaWidth, int areaHeight, int pitch) {
        const int fromX = std::max(x1, left);
        const int toX = std::min({x2, left + areaWidth, w});
        const int fromY = std::max(y1, top);
        const int toY = std::min({y2, top + areaHeight, h});
        // The column test matters when the areas do not meet: toX - fromX would be negative and
        // turn into a huge size for memcpy.
        for (int row = fromY; row < toY && fromX < toX; ++row) {
            std::memcpy(buffer + std::size_t(row - top) * pitch + (fromX - left),
                        frame + std::size_t(row) * w + fromX, std::size_t(toX - fromX) * 2);
        }
    };
    for (std::uint16_t handle = 0; handle < kOverlayCount; ++handle) {
        if (isShown(handle)) {
            const OverlayRecord& record = table[handle];
            copyArea(record.saveUnder, record.x, record.y, record.width, record.height, record.width);
        }
    }
    // On a narrower screen the area's left edge would be negative. Both built-in areas are
    // refreshed whether or not anything is shown there, since showing an icon or the hourglass
    // does not fill its save-under.
    if (w >= kIconAreaWidth) {
        copyArea(iconSaveUnder, w - kIconAreaWidth, 0, kIconAreaWidth, kIconAreaHeight, kIconAreaWidth);
    }
    if (w >= kHourglassArea && h >= kHourglassArea) {
        copyArea(hourglassSaveUnder, (w - kHourglassArea) / 2, (h - kHourglassArea) / 2, kHourglassArea,
                 kHourglassArea, kHourglassArea);
    }
}

} // namespace colour_lcd
