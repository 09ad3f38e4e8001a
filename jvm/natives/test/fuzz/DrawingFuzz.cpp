// Fuzz target of the path and pixel-array rows on every screen depth: the
// first byte picks the depth and the row, the second the path's flags and
// stroke width, the rest points, types, offsets, colours and the pixel
// array's offset, scan length and rectangle. Every outcome is a drawing or
// an exception; the caller's arrays are never changed.
#include "jvm/natives/test/ScreenModule.h"

#include "FuzzMain.h"

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

using namespace tarnel::jvm;
using namespace tarnel::jvm::test;

namespace {

class Module : public GraphicsDrawingTest {
public:
    void TestBody() override {}
    ~Module() override { TearDown(); }
    void open() { SetUp(); }
    using GraphicsDrawingTest::bytes;
    using GraphicsDrawingTest::intContents;
    using GraphicsDrawingTest::ints;
    using GraphicsDrawingTest::run;
    using GraphicsDrawingTest::setWord;
    // A fresh owned, enabled screen of depth `which` with a graphics object.
    ObjectRef screen(std::size_t which) {
        gfxDisplay().reset();
        start(kScreens[which % 3]);
        run(0, "owner", {u(kOwnerId)});
        run(0, "enable", {});
        const ObjectRef g = screenGraphics();
        setWord(g, 2, 1);
        run(0, "createScreen", {g});
        return g;
    }
};

// A fresh VM for every input: the arrays an input makes are held only here,
// so a collection in a long run would take them.
std::unique_ptr<Module> freshModule() {
    auto made = std::make_unique<Module>();
    made->open();
    return made;
}

// Input bytes, then zeros.
struct Reader {
    const std::uint8_t* data;
    std::size_t size, at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::int32_t coordinate() { return static_cast<std::int8_t>(byte()); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::unique_ptr<Module> vm = freshModule();
    Module& m = *vm;
    Reader in{data, size};
    const std::uint8_t choice = in.byte(), flags = in.byte();
    const ObjectRef g = m.screen(choice);
    m.setWord(g, 25, 1u + (flags >> 5));
    if (choice & 0x80) {
        const std::size_t length = in.byte() % 64;
        std::vector<std::int32_t> pixels(length);
        for (std::int32_t& p : pixels) p = static_cast<std::int32_t>(in.byte() * 0x01010101u);
        const ObjectRef rgb = m.ints(pixels);
        std::vector<std::uint32_t> args = {g, rgb};
        for (int i = 0; i < 6; ++i) args.push_back(u(in.coordinate()));
        m.run(0, "drawRgb", args);
        if (m.intContents(rgb) != pixels) std::abort();
        return 0;
    }
    const std::size_t points = in.byte() % 24;
    std::vector<std::int32_t> xs(points), ys(points), colours(points), offsets(in.byte() % 5);
    Bytes types(points);
    for (std::size_t i = 0; i < points; ++i) {
        xs[i] = in.coordinate();
        ys[i] = in.coordinate();
        types[i] = in.byte() % 4;
        colours[i] = static_cast<std::int32_t>(in.byte() * 0x010101u);
    }
    for (std::int32_t& o : offsets) o = in.coordinate() % 26;
    // Now and then one array for both coordinates, or ys a point short.
    if (flags & 8) ys = xs;
    if ((flags & 16) && !ys.empty()) ys.pop_back();
    const ObjectRef x = m.ints(xs), y = (flags & 8) ? x : m.ints(ys);
    const ObjectRef t = (flags & 4) ? m.bytes(types) : 0, c = (choice & 0x40) ? m.ints(colours) : 0;
    const ObjectRef o = (choice & 0x20) ? m.ints(offsets) : 0;
    m.run(0, "drawPath", {g, x, y, t, c, o, u(flags & 1), u((flags >> 1) & 1)});
    if (m.intContents(x) != xs || ((flags & 8) == 0 && m.intContents(y) != ys)) std::abort();
    return 0;
}

#ifndef TARNEL_LIBFUZZER
// Mostly well-formed paths: a few points near the screen, types that make
// curves, offsets that split them.
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        std::string input;
        input += static_cast<char>(random());
        input += static_cast<char>(random());
        const std::size_t n = 3 + random() % 60;
        for (std::size_t i = 0; i < n; ++i) input += static_cast<char>(random() % 3 == 0 ? random() % 3 : random() % 40);
        return input;
    };
    auto exercise = [](const std::string& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 7070, generate, exercise);
}
#endif
