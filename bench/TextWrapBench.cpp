// Characters wrapped per second through the wrapping row, on an assembled
// module with a strike face of blocks. The reference in the same run is
// measuring the same text whole through the measuring row (one layout of the
// characters, no breaking); the printed ratio is wrapping over measuring.
#include "jvm/graphics/test/TinyFaces.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/TextNatives.h"
#include "jvm/natives/test/CryptoModule.h"
#include "SecondsOf.h"

#include <cstdio>
#include <string>

using namespace tarnel::jvm;
using namespace tarnel::jvm::test;

namespace {

// Builds the source of a class with n int fields, w0 upwards, for the module that main loads. Main
// never uses these names: it fills the objects by byte offset, so the field count only has to give
// enough room. The wrapping and measuring calls then run on the same character array, through the
// same loaded module.
std::string fields(const std::string& name, int n) {
    std::string text = "class " + name + "\n";
    for (int i = 0; i < n; ++i) text += "  field w" + std::to_string(i) + " int\n";
    return text + "end\n";
}

// The empty test body makes the fixture a concrete class, so main can create it as a plain object
// without a test runner.
class Module : public CryptoModuleTest {
public:
    void TestBody() override {}
};

} // namespace

int main() {
    Module m;
    // The last number of each entry matches the count of arguments passed in the calls below: 4, 6
    // and 4.
    m.load({{"install", 775, 4}, {"wrapChars", 930, 6}, {"measure", 764, 4}},
           fields("Font", 14) + fields("LineTable", 6));
    std::vector<Block> blocks;
    // The last value cycles through 4 to 7, for example 5 for 'a' and 4 for 'd', so the letters
    // are not all alike.
    for (std::uint32_t c = 'a'; c <= 'z'; ++c) blocks.push_back({c, 4, 5, int(4 + c % 4)});
    const auto face = tarnel::tools::writeStrikeFace(blockFace(u"Wrap", blocks, 3, 1, 1)).bytes;
    // A result of 0 means that the face was not installed.
    if (m.call("install", {m.bytes(face), 0, 1, 0}).result == 0) {
        std::fprintf(stderr, "cannot install the face\n");
        return 1;
    }
    const ObjectRef font = vmNewInstance(m.thread, m.cls("Font"));
    std::uint8_t* w = vmRefToAddress(m.p.vm, font);
    wrU32(w + 4, 16);
    wrU32(w + 20, m.chars(u"Wrap"));
    wrU32(w + 28, 1);
    wrU32(w + 32, 0x10000);
    wrU32(w + 44, 0x10000);
    std::u16string text;
    const std::u16string words[] = {u"the ", u"quick ", u"brown ", u"fox ", u"jumps ", u"over ", u"a ", u"lazy ",
                                    u"dog "};
    // Whole words are added until 2000 is reached: 47 rounds of 42 characters make 1974, and five
    // more words end at exactly 2000.
    for (int i = 0; text.size() < 2000; ++i) text += words[i % 9];
    const ObjectRef chars = m.chars(text);
    const ObjectRef starts = m.array(jtype::kInt, 1);
    const ObjectRef fonts = m.array(jtype::kObject, 1);
    wrU32(vmArrayWritableElement(m.p.vm, fonts, 0), font);
    const ObjectRef table = vmNewInstance(m.thread, m.cls("LineTable"));
    // From here `w` addresses the table and no longer the font.
    w = vmRefToAddress(m.p.vm, table);
    wrU32(w + 12, m.array(jtype::kByte, 512));
    wrU32(w + 16, m.array(jtype::kShort, 512));
    wrU32(w + 20, m.array(jtype::kShort, 512));
    const int rounds = 20;
    std::uint32_t lines = 0, width = 0;
    const double wrapSeconds = tarnel::bench::secondsOf([&] {
        for (int i = 0; i < rounds; ++i) {
            m.call("wrapChars", {table, 120, chars, starts, 0, fonts});
            // Read after every call and summed, so the printed count covers all 20 rounds.
            lines += rdU32(vmRefToAddress(m.p.vm, table) + 4);
        }
    });
    const double measureSeconds = tarnel::bench::secondsOf([&] {
        for (int i = 0; i < rounds; ++i)
            width += m.call("measure", {font, chars, 0, std::uint32_t(text.size())}).result;
    });
    // Both loops handle 40000 characters, so the ratio of their times is also the ratio per
    // character.
    const double n = double(rounds) * double(text.size());
    std::printf("text wrapping: %.0f characters wrapped/s, %.0f measured/s, wrapping over measuring %.2f "
                "(lines %u, width %u)\n",
                n / wrapSeconds, n / measureSeconds, wrapSeconds / measureSeconds, lines, width);
    gfxResetTextState();
    return 0;
}
