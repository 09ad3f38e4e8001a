/*
 * Passes LCD sizes and changed rectangles from filter to filter, and supplies the lock that covers
 * such a pass. A size runs down the chain recursively from setSize. A rectangle falls from
 * updatePicture to updateWords to update, stopping at the first of these that a filter overrides.
 */
#include "LcdFilter.h"

#include "LcdPixels.h"

#include "kernel/ProcessorLock.h"
#include "kernel/ProcessorScope.h"

TARNEL_REGISTER_INTERFACE(tarnel::LcdFilterApi);

namespace tarnel {

LcdFilter::~LcdFilter() {
    // Runs the successor's destructor in turn, so a filter that must outlive this one has to be
    // unlinked with setNext(nullptr) first.
    delete next;
}

void LcdFilter::setSize(int w, int h) {
    if (next == nullptr) {
        // Fired before the assignments below, while the fields still hold the old size.
        LcdDisplaySizeChangedEvent(width, height, w, h).fire();
    }
    width = w;
    height = h;
    if (next != nullptr) {
        next->setSize(outputWidth(), outputHeight());
    }
}

void LcdFilter::updateWords(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                            const std::uint32_t* words, std::size_t rowLength) {
    bgr_.resize(std::size_t{w} * h * 3);
    for (std::uint16_t row = 0; row < h; ++row) {
        wordsToBgr(words + row * rowLength, w, bgr_.data() + std::size_t{row} * w * 3);
    }
    update(x, y, w, h, bgr_.data());
}

void LcdFilter::updatePicture(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                              const std::uint32_t* picture, std::size_t rowLength) {
    // With rowLength 128, x 3 and y 2 the rectangle starts at word 2 * 128 + 3 = 259.
    updateWords(x, y, w, h, picture + std::size_t{y} * rowLength + x, rowLength);
}

void LcdFilter::setNext(LcdFilter* filter) {
    next = filter;
    if (filter != nullptr) {
        filter->setSize(outputWidth(), outputHeight());
    }
}

LcdFilter& LcdFilter::successor() {
    return next != nullptr ? *next : sharedNullFilter();
}

LcdFilter& LcdFilter::last() {
    LcdFilter* filter = this;
    while (filter->next != nullptr) {
        filter = filter->next;
    }
    return *filter;
}

NullFilter& sharedNullFilter() {
    static NullFilter filter;
    return filter;
}

} // namespace tarnel

namespace tarnel {

std::recursive_mutex& lcdChainMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

std::unique_lock<std::recursive_mutex> lockLcdChain() {
    std::recursive_mutex& mutex = lcdChainMutex();
    if (currentKernelThreadGate() == nullptr) {
        return std::unique_lock(mutex);
    }
    for (;;) {
        std::unique_lock lock(mutex, std::try_to_lock);
        if (lock.owns_lock()) {
            return lock;
        }
        // Wait until the holder lets go, then let go at once and take the
        // processor back (in that order: the destructors run in reverse).
        ProcessorLock::Released released;
        // Another thread may take the mutex between this release and the next try, hence the loop.
        std::lock_guard waited(mutex);
    }
}

} // namespace tarnel
