// The core, string, fixed-point, text-encoding, thread, process, reflection,
// memory, event-log and debug-file natives called through methods that
// modules declare by the native table's names and the linker binds. This program also builds the tables of cases of those natives'
// own tests: every fixture's rows are declared in written modules after its
// SetUp, each must bind to its own row, and every call of the tables goes
// through the bound methods.
#include "jvm/natives/test/BoundNativesModule.h"

#include <memory>
#include <set>

namespace tarnel::jvm {
namespace {

using test::BoundNatives;
using test::NativeRowSpec;
using test::NativeRowTest;
using test::TableRowName;

// A raise through a constructor found by name with a String parameter
// resolves that String from the calling module, and a written module has a
// java.lang.String of its own: such calls stay with the loaded module's
// wrappers.
const std::set<std::string> kRaisesThroughNamedConstructor = {"T.catch_findFirst"};
// Rows 62 and 228 start a thread at java.lang.Thread's virtual run, found by
// name from the calling module; a written module declares a java.lang.Thread
// of its own for row 62's stub, which has no run and is no superclass of the
// loaded module's threads. Calls of those rows stay with the loaded module.
const std::set<std::uint32_t> kRowsFindingThreadRunByName = {62, 228};

// Calls of the written wrappers, but for those `kept` with the loaded module's.
NativeRowTest::Route routeTo(std::shared_ptr<const BoundNatives> bound, const std::set<std::string>& kept = {}) {
    using Place = std::pair<std::uint32_t, std::uint32_t>;
    return [bound = std::move(bound), kept](const std::string& wrapper) -> std::optional<Place> {
        const test::BoundMethod* m = kept.contains(wrapper) ? nullptr : bound->method(wrapper);
        return m ? std::optional{std::make_pair(m->moduleIndex, m->offset)} : std::nullopt;
    };
}

// Declares the fixture's rows by their table names in modules 2 and up,
// checks that each binds to its own row, and routes the fixture's calls to
// the written wrappers.
const bool kRoutedThroughBoundMethods = [] {
    NativeRowTest::afterSetUp = [](test::VmProgram& p, const std::vector<NativeRowSpec>& rows,
                                   NativeRowTest::Route& route) {
        if (rows.empty()) return;
        auto bound = std::make_shared<BoundNatives>(p, rows, 2);
        ASSERT_EQ(bound->linkStatus(), 0u) << p.vm->textBuffer;
        for (const NativeRowSpec& r : rows) EXPECT_EQ(bound->boundRow(r.name), r.row) << r.name;
        std::set<std::string> kept = kRaisesThroughNamedConstructor;
        for (const NativeRowSpec& r : rows) {
            if (!kRowsFindingThreadRunByName.contains(r.row)) continue;
            kept.insert("T." + std::string(r.name));
            kept.insert("T.catch_" + std::string(r.name));
        }
        route = routeTo(std::move(bound), kept);
    };
    return true;
}();

// A fixture without rows of its own: each test declares the rows it needs.
class BoundNativeNames : public NativeRowTest {
protected:
    BoundNativeNames() : NativeRowTest({}) {}
    // The argument cells of a signature.
    static std::uint32_t cells(const std::string& signature) {
        std::uint32_t n = 0;
        for (std::size_t i = 0; i < signature.size(); ++i) {
            while (signature[i] == '[') ++i;
            const bool array = i > 0 && signature[i - 1] == '[';
            if (signature[i] == 'L') i = signature.find(';', i);
            n += !array && (signature[i] == 'J' || signature[i] == 'D') ? 2 : 1;
        }
        return n;
    }
};

// No two rows carry the same names: a later one could never be bound.
TEST_F(BoundNativeNames, EveryNamedRowOfTheTableBindsToItsOwnRow) {
    std::vector<std::string> names;
    std::vector<NativeRowSpec> rows;
    names.reserve(test::tableRowNames().size());
    for (const auto& [row, n] : test::tableRowNames()) {
        names.push_back("row" + std::to_string(row));
        rows.push_back({names.back().c_str(), row, cells(n.signature), "word"});
    }
    const BoundNatives bound(p, rows, 2);
    ASSERT_EQ(bound.linkStatus(), 0u) << p.vm->textBuffer;
    for (const NativeRowSpec& r : rows) EXPECT_EQ(bound.boundRow(r.name), r.row) << r.name;
}

// A method whose names or signature differ from every row in one place
// stays unbound, and calling it raises.
TEST_F(BoundNativeNames, AMisspeltNativeStaysUnboundAndRaisesWhenCalled) {
    const std::map<std::string, TableRowName> names = {
        {"method", {"java.lang", "Object", "hashcode", "Ljava.lang.Object;"}},
        {"klass", {"java.lang", "Objekt", "hashCode", "Ljava.lang.Object;"}},
        {"package", {"java.lan", "Object", "hashCode", "Ljava.lang.Object;"}},
        {"signature", {"java.lang", "Object", "hashCode", "Ljava.lang.String;"}},
    };
    std::vector<NativeRowSpec> rows = {{"spelt", 23, 1, "word"}};
    for (const auto& [name, n] : names) rows.push_back({name.c_str(), 23, 1, "word"});
    const auto bound = std::make_shared<BoundNatives>(p, rows, 2, names);
    ASSERT_EQ(bound->linkStatus(), 0u) << p.vm->textBuffer;
    route = routeTo(bound);
    EXPECT_EQ(bound->boundRow("spelt"), 23u);
    EXPECT_EQ(word("spelt", {1u << 14}), 0xDEADBEEFu);
    for (const auto& [name, n] : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(bound->boundRow(name), kUnboundNative);
        EXPECT_EQ(raised(name, {1u << 14}), "Error");  // the unbound row's status 68
    }
}

} // namespace
} // namespace tarnel::jvm
