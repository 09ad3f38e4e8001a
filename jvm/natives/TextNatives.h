// TextNatives: the fonts and text of Java applications. Java hands font
// files over in byte arrays (a `JavaFontSource` reads one in place and finds
// it again after the VM moved it), turns a Java font object into a font
// context of the library through a one-entry cache, measures and draws text
// through the screen's text renderer once per clip rectangle of a graphics
// object, and finds character, word and line boundaries in Java texts.
//
// Java font object, words in order: flags (bits 0-1 style, bit 2 a text
// mode other than 0: bit 3 selects 3, else bit 4 selects 2, else 1; bit 5
// adds 0x100), size, size adjustment (the size is word 1 - word 2), two
// words not read here, the family (a char array), effects, render mode, and
// the transform a, b, c, d, tx, ty in 16.16.
#pragma once

#include "jvm/core/VmStatus.h"
#include "jvm/core/VmThread.h"
#include "jvm/graphics/ReFontInstance.h"
#include "jvm/graphics/ReStream.h"
#include "jvm/graphics/ReTextDraw.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/src/break_iterator/ReBreakIterator.h"

#include <cstdint>

namespace tarnel::jvm {

class ReTextRenderer;

// The elements of a Java byte or char array, zero-extended, from `start`.
class ArrayTextReader : public CharReaderBase {
public:
    ArrayTextReader(VmThread* thread, ObjectRef array, std::uint32_t start);
};

// A font file's bytes in a Java byte array held in one block. `rebase` finds
// the array again: element `index` of the font data root's array when one is
// registered, else the array the source was made over.
class JavaFontSource final : public ReDataSource {
public:
    // What the glue hands `rebase`: the thread to read through and the root
    // array (0 without a registered root).
    struct Root {
        VmThread* thread;
        ObjectRef array;
    };

    JavaFontSource(ObjectRef array, const std::uint8_t* data, std::int32_t length, std::uint32_t index)
        : array_(array), data_(data), length_(length), index_(index) {}
    std::int32_t size() const override { return length_; }
    ReChunk getChunk(ReStatus& status, std::int32_t offset) override;
    bool query() const override { return true; }
    // 0, or 2 when the array is gone or empty (the source then reads nothing).
    ReStatus rebase(const void* root) override;
    const std::uint8_t* data() const { return data_; }

private:
    ObjectRef array_;
    const std::uint8_t* data_;
    std::int32_t length_;
    std::uint32_t index_;
};

// The break engine's text over a character reader: positions from 0 to the
// reader's length plus its position at construction.
class CharReaderText final : public ReTextReader {
public:
    explicit CharReaderText(CharReaderBase& reader)
        : reader_(reader), end_(std::int32_t(reader.length() + reader.position())) {}
    int readNext(std::uint16_t& out) override;
    std::int32_t position() override { return std::int32_t(reader_.position()); }
    int seek(std::int32_t p) override;
    std::int32_t length() override { return end_; }

private:
    CharReaderBase& reader_;
    std::int32_t end_;
};

// The following (forward) or preceding boundary of `kind` from `offset`, or
// the end marker.
std::int32_t gfxFindBreak(CharReaderBase& reader, std::int32_t offset, bool forward, int kind);

// The font context for a Java font (the one-entry cache); null without a font
// manager. Font data is re-resolved first when the VM moved objects.
ReFontContext* gfxFontContext(VmThread* thread, ObjectRef font);
// The text mode of the last font given to gfxFontContext.
std::int32_t gfxFontTextMode();
// The context for a family, style (bits 0-1) and size; null as above.
ReFontContext* gfxNameFontContext(VmThread* thread, ObjectRef family, std::int32_t style, std::int32_t size);
// Makes every installed Java font source read its array's current address.
void gfxRefreshFontData(VmThread* thread);
// The screen's text renderer, made on first use over the font manager; null
// when it cannot be made.
ReTextRenderer* gfxTextRenderer();
// The panic callback: fatal 111 "RE PANIC code; file: line" on the error screen.
int gfxPanicHandler(int code, const char* file, int line);
// Forgets every installed font file, the contexts and the root (tests, restart).
void gfxResetTextState();

// The eleven metrics values in record order.
void gfxMetricsWords(const ReFontMetrics& m, std::int32_t out[11]);

// Text options from a Java layout object (defaults without one) and the
// result copied into a Java result object.
ReTextOptions gfxTextOptions(VmThread* thread, ObjectRef layout);
VmStatus gfxStoreTextResult(VmThread* thread, ObjectRef resultObject, const ReTextResult& result);

} // namespace tarnel::jvm
