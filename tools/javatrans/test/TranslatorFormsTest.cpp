// The translator's code for javac's where the instruction set has a shorter
// form than the one-to-one mapping, read back from the translated modules of
// Java programs that the oracle tests also run on the VM and on the JDK, so
// that the forms are checked there for what they compute.
#include "tools/javatrans/Translator.h"

#include "jvm/core/Opcodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tarnel::tools::javatrans;
namespace jvm = tarnel::jvm;

namespace {

std::vector<ClassFile> classesIn(const std::vector<fs::path>& folders) {
    std::vector<ClassFile> out;
    for (const fs::path& folder : folders) {
        std::vector<fs::path> files;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.path().extension() == ".class") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            std::ifstream in(f, std::ios::binary);
            out.push_back(parseClassFile({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}, f.string()));
        }
    }
    return out;
}

// The module of one program of tests/fixtures/javaprograms with the library.
const tarnel::tools::UnlinkedModule& moduleOf(const std::string& program) {
    static std::map<std::string, Translation> done;
    auto it = done.find(program);
    if (it == done.end()) {
        const fs::path classes = fs::path(TARNEL_JAVA_PROGRAM_CLASSES) / program;
        it = done.emplace(program, translateClasses(classesIn({classes, TARNEL_JAVA_LIBRARY_CLASSES}), program, program)).first;
    }
    return it->second.module;
}

// The mnemonics of one method's instructions ("Class.method"), from its
// first byte to the next method's, operands left out.
std::vector<std::string> mnemonics(const std::string& method) {
    const tarnel::tools::UnlinkedModule& m = moduleOf(method.substr(0, method.find('.')));
    const std::uint32_t first = m.methods.at(method);
    std::uint32_t end = static_cast<std::uint32_t>(m.code.size());
    for (const auto& [name, at] : m.methods)
        if (at > first) end = std::min<std::uint32_t>(end, at);
    std::vector<std::string> out;
    for (std::uint32_t pc = first; pc < end && out.size() < 4096;) {
        unsigned opcode = m.code[pc++];
        if (opcode == jvm::op::escape) opcode = jvm::kEscapeBase + m.code[pc++];
        out.emplace_back(jvm::kOpcodes[opcode].mnemonic);
        const auto u16 = [&](std::uint32_t at) { return static_cast<std::uint32_t>(m.code[at] | (m.code[at + 1] << 8)); };
        if (opcode == jvm::op::table_switch) pc += 2 + 4 + 2 * u16(pc);
        else if (opcode == jvm::op::lookup_switch) pc += 2 + 6 * u16(pc) + 2;
        else pc += jvm::kOperandLengths[opcode];
        if (opcode == jvm::op::return_void || opcode == jvm::op::return_long) break;  // the handler table may follow
    }
    return out;
}

std::size_t count(const std::vector<std::string>& code, const std::vector<std::string>& run) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + run.size() <= code.size(); ++i)
        n += std::equal(run.begin(), run.end(), code.begin() + static_cast<std::ptrdiff_t>(i));
    return n;
}

// How often a run of mnemonics occurs in a method's code.
struct Runs {
    const char* method;
    const char* what;
    std::vector<std::string> run;
    std::size_t expected;
};
void expectRuns(const std::vector<Runs>& cases) {
    for (const Runs& c : cases) EXPECT_EQ(count(mnemonics(c.method), c.run), c.expected) << c.method << ": " << c.what;
}

// An array store keeps the low 8 or 16 bits: a narrowing to no fewer bits
// just before it leaves; one that changes the stored bits stays.
TEST(TranslatorForms, NarrowingJustBeforeAnArrayStoreOfNoMoreBitsLeaves) {
    const char* m = "StoredForms.narrowings";
    expectRuns({
        // c[i] = (char) v and the conditional joining at (char): gone.
        {m, "(char) before a char store", {"int_to_char", "store_half_elem"}, 0},
        // s[i] = (short) (char) v: (short) leaves, (char) stays before the store.
        {m, "(short) before a short store", {"int_to_short"}, 0},
        {m, "(char) before (short)", {"int_to_char", "store_half_elem2"}, 1},
        // twice[i] = (byte) (char) v: (byte) leaves; b[i] = (byte) v likewise.
        {m, "(char) before (byte)", {"int_to_char", "store_byte_elem"}, 1},
        // widened[i] = (byte) v into a short array: the sign of the byte matters.
        {m, "(byte) before a short store", {"int_to_byte", "store_half_elem2"}, 1},
        {m, "(byte) anywhere", {"int_to_byte"}, 1},
    });
}

// A float or double stored and loaded again at once is duplicated before the
// store; a load that a branch reaches (the head of a do loop) stays.
TEST(TranslatorForms, FloatingStoreAndLoadAgainBecomeDuplicateAndStore) {
    const char *series = "StoredForms.series", *many = "StoredForms.manyLocals";
    expectRuns({
        {series, "sum += 1.0 / i; sum += ..., and d += 3 before the loop's test of d", {"dup2", "nop2", "store_long"}, 2},
        {series, "f *= 1.5f; f -= 0.125f", {"dup", "nop2", "store_word_3"}, 1},
        {series, "double d = 0, then the do loop's head loads d", {"nop2", "store_long", "nop2", "load_long"}, 1},
        // Locals beyond the short forms: far at 242, near at 244.
        {many, "doubles", {"dup2", "nop2", "store_long"}, 3},
        {many, "floats", {"dup", "nop2", "store_word"}, 2},
        {many, "a double loaded again", {"nop2", "store_long", "nop2", "load_long"}, 0},
        {many, "a float loaded again", {"nop2", "store_word", "nop2", "load_word"}, 0},
    });
}

// `if (c) continue;` and `if (c) break;` branch on the inverted condition
// where the goto went; a goto beyond a short branch's reach stays behind its
// skip.
TEST(TranslatorForms, BranchOverAGotoTakesTheGotosTarget) {
    struct Case {
        const char* method;
        std::size_t gotos;
    } cases[] = {{"ContinueBranches.sieve", 0}, {"ContinueBranches.labelled", 0}, {"ContinueBranches.far", 3}};
    for (const Case& c : cases) {
        const std::vector<std::string> code = mnemonics(c.method);
        EXPECT_EQ(count(code, {"goto_"}) + count(code, {"goto_wide"}), c.gotos) << c.method;
    }
}

// An instance test that branches is the keep-or-branch test: followed by a
// pop, or, where the same local is loaded and cast again, by nothing.
TEST(TranslatorForms, InstanceTestAndBranchBecomeKeepOrBranch) {
    const char* m = "InstanceTests.describe";
    expectRuns({
        {m, "Shape s = (Shape) o goes on with the kept object", {"if_not_instance", "store_ref_2"}, 1},
        // Square and Label, whose casts come later, and both tests of
        // `o instanceof Shape && o instanceof Triangle`.
        {m, "the object dropped", {"if_not_instance", "pop"}, 4},
        // The negated test and the one kept in a boolean.
        {m, "a test without a branch on 0 behind", {"instance_of"}, 2},
        {m, "an array test keeps its form", {"is_prim_array", "if_zero"}, 1},
    });
}

// A case of a loop around a switch jumps back to the head that computes
// the switch's value: it runs a copy of the head and the switch instead. A
// switch too large to copy keeps its jumps.
TEST(TranslatorForms, JumpBackToASwitchHeadBecomesACopyOfIt) {
    struct Case {
        const char* method;
        const char* what;
        std::size_t switches, gotos;
    } cases[] = {
        // Six cases end in the jump back, the default returns; the
        // conditional branch back to the head, now beyond a short branch's
        // reach, skips the far jump of its far form.
        {"SwitchLoops.machine", "a table switch on an array element", 7, 1},
        // Three cases jump back, one falls into the next, one returns.
        {"SwitchLoops.sparse", "a lookup switch", 4, 0},
        // Three cases jump back; the one with a condition branches to the head.
        {"SwitchLoops.walk", "a switch on a field of this", 4, 0},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> code = mnemonics(c.method);
        EXPECT_EQ(count(code, {"table_switch"}) + count(code, {"lookup_switch"}), c.switches) << c.method << ": " << c.what;
        EXPECT_EQ(count(code, {"goto_"}) + count(code, {"goto_wide"}), c.gotos) << c.method << ": " << c.what;
    }
    // 40 cases: 39 of them jump back.
    const std::vector<std::string> large = mnemonics("SwitchLoops.large");
    EXPECT_EQ(count(large, {"table_switch"}), 1u);
    EXPECT_GE(count(large, {"goto_"}) + count(large, {"goto_wide"}), 39u);
}

} // namespace
