// Fuzz target of text wrapping through its rows, on an assembled module:
// random texts over a small alphabet (letters, spaces, separators, soft
// hyphens, marks and anything else), widths, font runs and font indexes.
// Every outcome is an exception or a line table whose lines hold at most
// 255 characters each and together the text consumed.
#include "jvm/natives/test/CryptoModule.h"
#include "jvm/graphics/test/TinyFaces.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/TextNatives.h"

#include "FuzzMain.h"

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

using namespace tarnel::jvm;
using namespace tarnel::jvm::test;

namespace {

// Class text with n int fields, w0 upwards. The stores by byte offset below count four bytes a
// field, so offset 44 in a Font is w11; a change in a field count has to keep each offset used
// inside its object.
std::string fields(const std::string& name, int n) {
    std::string text = "class " + name + "\n";
    for (int i = 0; i < n; ++i) text += "  field w" + std::to_string(i) + " int\n";
    return text + "end\n";
}

class Module : public CryptoModuleTest {
public:
    void TestBody() override {}
    ObjectRef font = 0;
    ObjectRef root = 0;
};

// A fresh module every 32 inputs: objects are kept from the collector only
// for the length of one native call, so the fonts made at the start must not
// live through a collection.
std::unique_ptr<Module> makeModule() {
    return [] {
        auto made = std::make_unique<Module>();
        made->load({{"install", 775, 4}, {"root", 774, 1}, {"wrapChars", 930, 6}, {"wrapBuffer", 931, 9}},
                   fields("Font", 14) + fields("LineTable", 6) + fields("Markup", 4) + fields("Root", 1));
        std::vector<Block> blocks;
        // The last number runs from 4 to 8, so the letters differ: 'a' is 97 and gives 6, 'b'
        // gives 7. Of the alphabet's characters only the letters have a block in this face.
        for (std::uint32_t c = 'a'; c <= 'z'; ++c) blocks.push_back({c, 4, 5, int(4 + c % 5)});
        blocks.push_back({0x2010, 3, 1, 4});
        const auto face = tarnel::tools::writeStrikeFace(blockFace(u"Wrap", blocks, 3, 1, 1)).bytes;
        // The font array is reachable through the font data root.
        auto keep = [](ObjectRef r) { return r; };
        const ObjectRef file = keep(made->bytes(face));
        const ObjectRef files = keep(made->array(jtype::kObject, 1));
        wrU32(vmArrayWritableElement(made->p.vm, files, 0), file);
        made->root = keep(vmNewInstance(made->thread, made->cls("Root")));
        wrU32(vmRefToAddress(made->p.vm, made->root), files);
        made->call("root", {made->root});
        // A result of 0 means no face was installed; stopping here keeps the inputs from running
        // without one.
        if (made->call("install", {file, 0, 1, 0}).result == 0) std::abort();
        made->font = keep(vmNewInstance(made->thread, made->cls("Font")));
        const ObjectRef family = keep(made->chars(u"Wrap"));
        // The address is taken after the family string is made, so no allocation comes between it
        // and the stores.
        std::uint8_t* w = vmRefToAddress(made->p.vm, made->font);
        wrU32(w + 4, 16);
        wrU32(w + 20, family);
        wrU32(w + 28, 1);
        wrU32(w + 32, 0x10000);
        wrU32(w + 44, 0x10000);
        return made;
    }();
}

Module& module() {
    // The first call makes the module without counting, so uses reaches 32 on the 33rd call and
    // each module serves 32 inputs. The text state lives outside the module and is reset while the
    // old one still exists; the old module goes before the next is built, so two never overlap.
    static std::unique_ptr<Module> m;
    static int uses = 0;
    if (!m || ++uses % 32 == 0) {
        if (m) gfxResetTextState();
        m.reset();
        m = makeModule();
    }
    return *m;
}

// Twelve entries share the byte values below 240, twenty values each; the space stands twice and
// is drawn twice as often.
const char16_t kAlphabet[] = {u'a', u'b', u'w', u' ', u' ', u'\n', 0x2028, 0xAD, 0x301, 0x627, 0x4E00, u'x'};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    Module& m = module();
    // Multiples of 5 give width 0, the rest 1 to 79: byte 85 gives 0, byte 81 gives 1.
    const std::int32_t width = data[0] % 5 == 0 ? 0 : data[0] % 80;
    const std::size_t runs = 1 + data[1] % 3;
    std::u16string text;
    // Bytes from 240 are doubled into one unit, 0xF5 into 0xF5F5, which never makes a surrogate.
    for (std::size_t i = 4; i < size; ++i)
        text.push_back(data[i] < 240 ? kAlphabet[data[i] % std::size(kAlphabet)] : char16_t(data[i] << 8 | data[i]));
    const std::int32_t n = std::int32_t(text.size());
    auto pin = [](ObjectRef r) { return r; };
    const ObjectRef starts = pin(m.array(jtype::kInt, runs)), indexes = pin(m.array(jtype::kInt, runs));
    for (std::size_t r = 0; r < runs; ++r) {
        // The first run starts at 0 and the others follow in steps of 0 to 6, so runs may coincide
        // or start past the text's end.
        wrU32(vmArrayWritableElement(m.p.vm, starts, 4 * std::uint32_t(r)), std::uint32_t(r * (data[2] % 7)));
        wrU32(vmArrayWritableElement(m.p.vm, indexes, 4 * std::uint32_t(r)), (data[3] >> r) & 1);
    }
    // One or two entries, all the same font. With one entry, a run index of 1 lies outside the
    // array.
    const ObjectRef fonts = pin(m.array(jtype::kObject, 1 + (data[3] >> 7)));
    for (std::uint32_t i = 0; i < vmArrayLength(m.thread, fonts); ++i)
        wrU32(vmArrayWritableElement(m.p.vm, fonts, 4 * i), m.font);
    const ObjectRef table = pin(vmNewInstance(m.thread, m.cls("LineTable")));
    // Room for two lines only, though a text may need more; the check below therefore takes the
    // lengths array from the table again.
    const ObjectRef lengths = pin(m.array(jtype::kByte, 2)), widths = pin(m.array(jtype::kShort, 2));
    const ObjectRef heights = pin(m.array(jtype::kShort, 2));
    std::uint8_t* t = vmRefToAddress(m.p.vm, table);
    wrU32(t + 12, lengths);
    wrU32(t + 16, widths);
    wrU32(t + 20, heights);
    const bool buffer = data[1] & 0x80;
    std::int32_t start = 0;
    Outcome o;
    if (buffer) {
        const ObjectRef markup = pin(vmNewInstance(m.thread, m.cls("Markup")));
        const ObjectRef units = pin(m.chars(text));
        std::uint8_t* w = vmRefToAddress(m.p.vm, markup);
        wrU32(w, units);
        wrU32(w + 12, std::uint32_t(n));
        // The start may equal n, leaving nothing to wrap: with n 10, byte 25 gives 3 and byte 10
        // gives 10.
        start = n > 0 ? data[2] % (n + 1) : 0;
        o = m.call("wrapBuffer", {table, std::uint32_t(width), std::uint32_t(start), std::uint32_t(n), markup, starts,
                                  data[3] & 0x40 ? 0 : indexes, fonts, (data[1] & 0x40) != 0});
    } else {
        o = m.call("wrapChars", {table, std::uint32_t(width), pin(m.chars(text)), starts,
                                 data[3] & 0x40 ? 0 : indexes, fonts});
    }
    if (!o.exception.empty()) return 0;
    t = vmRefToAddress(m.p.vm, table);
    const std::uint32_t lines = rdU32(t + 4), end = rdU32(t);
    // Even an empty text must give a line.
    if (lines == 0) std::abort();
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < lines; ++i) total += *vmArrayElementPtr(m.p.vm, rdU32(t + 12), i);
    // Separators and spaces at a break count too: with n 10 and start 3, lines of 4 and 3
    // characters fit, and end must be 10.
    if (end != std::uint32_t(n) || total != std::uint64_t(n - start)) std::abort();
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        std::string input;
        // At least the four control bytes; about one input in eight may be long enough to pass the
        // 255 characters a line's length byte can hold.
        const std::size_t n = 4 + random() % (random() % 8 == 0 ? 700 : 60);
        for (std::size_t i = 0; i < n; ++i) input += static_cast<char>(random());
        return input;
    };
    auto exercise = [](const std::string& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 4321, generate, exercise);
}
#endif
