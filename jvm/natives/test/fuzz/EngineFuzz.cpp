// The script engine's fast path on arbitrary byte code over objects whose
// words and stack entries come from the input: the first bytes choose the
// locals, the private slots, the stack pointer, the stack entries and the
// globals (values and tags, some of them the engine objects), the rest is
// the code. Every run must end with a frame current and its stack pointer
// inside the stack; the sanitizer build reports any access outside an
// array or object.
#include "jvm/natives/test/EngineFixture.h"

#include "FuzzMain.h"

#include <cstdlib>

namespace {

using namespace tarnel::jvm;

struct Driver : test::EngineFixture {
    void TestBody() override {}
};

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader r{data, size};
    Driver d;
    d.SetUp();
    const std::uint32_t locals = r.byte() % 5, privates = r.byte() % 4, sp = r.byte() % 12;
    std::vector<std::uint8_t> fields(r.data + std::min(r.size, r.at), r.data + std::min(r.size, r.at + 48));
    r.at = std::min(r.size, r.at + 48);
    const test::Bytes code(r.data + r.at, r.data + r.size);
    d.start(code.empty() ? test::Bytes{0} : code, locals, privates);
    const ObjectRef pick[] = {d.receiver, d.ctx, d.frame, d.record, 0, 1};
    for (std::uint32_t i = 0; i + 2 < fields.size() && i < 48; i += 3) {
        const std::uint8_t which = fields[i], tag = fields[i + 1] % 8, value = fields[i + 2];
        const std::uint32_t v = (which & 0x80) ? pick[value % std::size(pick)] : value;
        if (which & 0x40) d.put(d.globals, which % 8, {v, tag});
        else d.put(d.stack, which % 16, {v, tag});
    }
    d.set(d.frame, 13, sp);
    const ObjectRef current = d.run();
    if (current != d.frame && current != d.get(d.ctx, 19)) std::abort();
    if (d.get(current, 13) > 64) std::abort();
    d.TearDown();
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        std::string s;
        for (int i = 0; i < 51; ++i) s.push_back(static_cast<char>(random()));
        const int n = 1 + static_cast<int>(random() % 40);
        // Mostly opcodes the fast path takes, with small operands.
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(random() % 3 ? random() % 143 : random() % 8));
        return s;
    };
    auto exercise = [](const std::string& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 1110, generate, exercise);
}
#endif
