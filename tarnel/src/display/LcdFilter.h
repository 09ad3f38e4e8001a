// The LCD filter chain: the LCD picture travels from FilteredLcd to the
// panel through a singly linked chain of LcdFilters. Each takes rectangles
// of 3-byte pixels (blue, green, red, rows packed) in its input size, may
// change them, and hands them to its successor in its output size. The
// chain runs synchronously on the caller's thread; a rectangle a filter
// passes on is valid until its successor's update returns. Rectangles may
// also travel as 32-bit words (updateWords), the form FilteredLcd keeps;
// a filter that does not take them gets them as 3-byte pixels. The head
// hands its rectangles as parts of the whole picture it keeps
// (updatePicture): a filter may then show that picture as it stands
// instead of copying the rectangle, since it changes and goes away only
// under the chain mutex and its owner says so first; by default only the
// rectangle is taken, as words.
//
// The head owns the chain (deleting a filter deletes its successor). A
// filter without successor hands its output to the shared NullFilter, which
// drops it, and announces every size it is given with
// LcdDisplaySizeChangedEvent.
//
// LcdFilterApi is the module interface of configurable filters: not
// global, one module object per option set, made on demand by
// FilteredLcd's chain builder.
#pragma once

#include "kernel/Event.h"
#include "module/Module.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tarnel {

class LcdFilter {
public:
    LcdFilter() = default;
    LcdFilter(const LcdFilter&) = delete;
    LcdFilter& operator=(const LcdFilter&) = delete;
    virtual ~LcdFilter();

    // A new input size: announced when there is no successor, then stored,
    // then passed on as the output size.
    virtual void setSize(int width, int height);
    virtual int outputWidth() { return width; }
    virtual int outputHeight() { return height; }
    // One changed rectangle in input coordinates.
    virtual void update(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                        const std::uint8_t* pixels) = 0;
    // The same rectangle as words 0x00RRGGBB in native order, rows
    // `rowLength` words apart; by default turned into 3-byte pixels for
    // update.
    virtual void updateWords(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                             const std::uint32_t* words, std::size_t rowLength);
    // The rectangle (x, y, width, height) of `picture`, a whole picture of
    // the input size, rows `rowLength` words apart, has changed. The owner
    // keeps the picture and changes it only under the chain mutex, each
    // change followed by an update of the changed rectangle, until it
    // hands another picture, the size changes or it calls keepOwnPicture.
    // By default the rectangle goes to updateWords.
    virtual void updatePicture(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                               const std::uint32_t* picture, std::size_t rowLength);
    // The picture last handed to updatePicture is about to change without
    // an update, or to go away: a filter that shows it makes its own copy.
    virtual void keepOwnPicture() {}

    // Makes `filter` the successor (null unlinks) and sizes it with this
    // filter's output size. An earlier successor is neither deleted nor
    // resized.
    void setNext(LcdFilter* filter);
    // The successor, or the shared null filter.
    LcdFilter& successor();
    // The end of the chain from this filter.
    LcdFilter& last();

    LcdFilter* next = nullptr;
    int width = 0;
    int height = 0;

private:
    // The 3-byte pixels of the last rectangle updateWords turned.
    std::vector<std::uint8_t> bgr_;
};

class NullFilter : public LcdFilter {
public:
    void update(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, const std::uint8_t*) override {}
    void updateWords(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, const std::uint32_t*,
                     std::size_t) override {}
};

// The one null filter of the program.
NullFilter& sharedNullFilter();

class LcdFilterApi : public Interface<LcdFilterApi, InterfaceInfoTemplate<LcdFilterApi, 0>>,
                     public virtual Module,
                     public LcdFilter {
public:
    explicit LcdFilterApi(OptionSet& options) : Interface(options) {}
};

// The end of a chain has a new input size.
class LcdDisplaySizeChangedEvent : public EventTemplate<LcdDisplaySizeChangedEvent, Event> {
public:
    LcdDisplaySizeChangedEvent() = default;
    LcdDisplaySizeChangedEvent(int oldWidth, int oldHeight, int newWidth, int newHeight)
        : oldWidth(oldWidth), oldHeight(oldHeight), newWidth(newWidth), newHeight(newHeight) {}

    std::int32_t oldWidth = 0;
    std::int32_t oldHeight = 0;
    std::int32_t newWidth = 0;
    std::int32_t newHeight = 0;
};

} // namespace tarnel

namespace tarnel {

// Guards the chain for a whole pass: FilteredLcd's picture, its blank
// picture and every filter's buffers and sizes, shared by the LCD thread
// (updates, display on and off), the event thread (size and zoom changes)
// and the UI thread (snapshots, painting). Nothing holding it waits for
// another thread of the program, but the UI thread holds it while the
// display reads a frame from the picture's own memory; the same thread may
// take it again (a size announcement can be delivered at once, into
// FilteredLcd).
std::recursive_mutex& lcdChainMutex();

// Takes the chain mutex on the device's side. A kernel thread that finds it
// held waits without the simulated processor, so the other kernel threads
// and the event thread run meanwhile, and takes the processor back before
// it tries again: it never waits for the processor while it holds the
// mutex. Other threads simply wait.
std::unique_lock<std::recursive_mutex> lockLcdChain();

} // namespace tarnel
