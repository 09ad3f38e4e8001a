// Fuzz target of the module assembler's text parser. Built with
// -fsanitize=fuzzer (clang) it is a libFuzzer target; built plainly it is a
// driver that runs the files named on its command line, or `--random N`
// mutated seed programs.
#include "tools/modfile/ModuleAssembler.h"

#include "FuzzMain.h"

#include <cstdint>
#include <iterator>
#include <random>
#include <string>

using tarnel::jvm::test::AssemblerError;
using tarnel::jvm::test::AssemblerOptions;
using tarnel::jvm::test::assembleModule;

// Feeds arbitrary bytes to the assembler as program text and treats AssemblerError as the normal
// answer to bad input, so another exception escapes and ends the run. The plain build adds a main
// that hands two callbacks to the shared driver: one copies a seed program and mutates it, the
// other passes the text to this same entry point. Both builds therefore exercise one path, and no
// state is kept between inputs here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    AssemblerOptions options;
    // The second seed calls `!print_int`, which this entry names; the fourth seed's `!x` is not in
    // the list.
    options.natives = {{"print_int", 0}};
    try {
        // The explicit size keeps zero bytes inside the text, and input need not be terminated.
        assembleModule(std::string(reinterpret_cast<const char*>(data), size), options);
    } catch (const AssemblerError&) {
        // Bad input is reported with its line; anything else is a finding.
    }
    return 0;
}

#ifndef TARNEL_LIBFUZZER
namespace {

// Adjacent literals join into one program, so only the commas separate the four seeds.
const char* kSeeds[] = {
    "module m\nclass A\n field x int\n static s long\n method f static sig int locals 2 stack 3\n top:\n load_word_0\n"
    " if_zero done\n int_inc 0 -1\n goto top\n done:\n push_byte 1\n return_word\n end\n end\n",
    "module n\nclass B\n method v virtual stack 3\n push_one\n return_word\n end\nend\nclass C extends B implements I\n"
    " method v virtual stack 3\n push_byte 2\n return_word\n end\nend\nclass I interface\n method v virtual\n end\nend\n"
    "class M\n method m static locals 1 stack 4\n new_object %C\n store_ref_0\n load_ref_0\n invoke_virtual #B.v 1\n"
    " load_ref_0\n invoke_interface ^I.v 1 ?\n int_add\n return_word\n end\n method p static sig int native\n"
    " native_void 1 !print_int\n end\nend\n",
    "module s\nclass S\n method t static sig int stack 3\n load_word_0\n table_switch 3 a b c\n a:\n push_zero\n return_word\n"
    " b:\n push_one\n return_word\n c:\n load_word_0\n lookup_switch a 5 b -9 c\n end\nend\n",
    "module u\nunlinked 74\nimport base\nentry 0 U.run\nclass T\n field n int\n method v virtual returns int\n push_byte 7\n"
    " return_word\n end\nend\nclass U package p.q extends T\n field k ref:T\n method run static sig ref:U returns int stack 3\n"
    " from:\n load_ref_0\n get_field &U.n\n load_ref_0\n invoke_virtual #U.v 1\n int_add\n push_string \"hi\"\n pop\n"
    " to:\n return_word\n catch from to to U\n end\n method nat static sig int native\n native_word 1 !x\n end\nend\n",
};

void mutate(std::string& s, std::mt19937& rng) {
    const char alphabet[] = " \n:;,.%#@$&!^?-0123456789abcdefghijklmnopqrstuvwxyz_";
    std::uniform_int_distribution<int> kind(0, 3);
    // One to four edits; the emptiness test also guards the modulo below, since an erase can
    // remove the whole text.
    for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0 && !s.empty(); --edits) {
        const std::size_t at = rng() % s.size();
        switch (kind(rng)) {
        // An erase reaching past the end stops there.
        case 0: s.erase(at, 1 + rng() % 8); break;
        // The minus one leaves out the literal's terminating zero.
        case 1: s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
        case 2: s[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
        default: {
            const std::size_t from = rng() % s.size();
            // substr returns a copy, so inserting into the same string is well defined.
            s.insert(at, s.substr(from, 1 + rng() % 16));
            break;
        }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    auto generate = [round = 0](std::mt19937& random) mutable {
        // The counter persists across calls, so seeds rotate: calls 0 to 3 take each once, call 4
        // takes the first again.
        std::string s = kSeeds[round++ % std::size(kSeeds)];
        mutate(s, random);
        return s;
    };
    auto exercise = [](const std::string& s) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 20261217, generate, exercise);
}
#endif
