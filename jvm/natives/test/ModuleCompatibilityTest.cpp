/*
 * Checks when a stored module may be replaced by another: two module data records are built from
 * short class descriptions, handed to the comparison, and both its answer and its printed message
 * are compared with a table. The fixture writes the records through the host, so the comparison
 * works on handles as it would in the VM. A second, smaller table calls the field type comparison
 * directly on encoded type lists.
 */
#include "jvm/natives/ModuleCompatibility.h"

#include "jvm/core/test/VmTestSupport.h"
#include "tools/modfile/UnlinkedModuleWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using tools::ByteList;
using tools::encodeTypeList;

const ByteList kInt = encodeTypeList({{5}});
const ByteList kLong = encodeTypeList({{6}});
const ByteList kShape = encodeTypeList({{7, 0, 0, 1}});
const ByteList kText = encodeTypeList({{7, 0, 1, 4}});
// kGrid and kCube differ in one byte, the 2 or 3 that ends the first entry, so a mismatch between
// them can come from nothing else.
const ByteList kGrid = encodeTypeList({{8, 0, 0, 0, 2}, {5}});
const ByteList kCube = encodeTypeList({{8, 0, 0, 0, 3}, {5}});
// The same single entry as kInt, but written in the other length form. The "another length form"
// case relies on this to show that two encodings of one type count as a change.
const ByteList kIntHeader = encodeTypeList({{5}}, tools::TypeListForm::kHeader);

struct Field {
    std::string name;
    ByteList type;
};

struct Class {
    std::string name;
    bool kept;  // class flag bit 7
    std::vector<Field> fields;
};

class ModuleCompatibility : public test::VmTest {
protected:
    // Turns the class list into a module data record and returns its handle. Name, version and
    // package are fixed, so two records differ just by what the caller puts into the classes.
    std::uint32_t dataRecord(const std::vector<Class>& classes) {
        tools::UnlinkedModuleSpec s;
        s.name = "store";
        s.version = "1";
        for (const Class& c : classes) {
            tools::ClassSpec cls;
            cls.package = "keep";
            cls.name = c.name;
            cls.flags = c.kept ? 1u << 7 : 0;
            for (const Field& f : c.fields) cls.fields.push_back({f.name, f.type});
            s.classes.push_back(cls);
        }
        const tools::UnlinkedModule m = tools::writeUnlinkedModule(s);
        // The module data starts at offset 8 of the record: the marker word fills bytes 0 to 3 and
        // bytes 4 to 7 stay zero.
        std::vector<std::uint8_t> record(8, 0);
        wrU32(&record[0], 0xFFFFDA7A);
        record.insert(record.end(), m.data.begin(), m.data.end());
        return host().addRecord(record.data(), static_cast<std::uint32_t>(record.size()));
    }
};

TEST_F(ModuleCompatibility, KeptClassesKeepTheirFields) {
    // Several replacements leave Loose out altogether, and the expected messages still speak of
    // Note alone: a class without bit 7 may vanish.
    const std::vector<Class> stored = {{"Loose", false, {{"a", kInt}}},
                                       {"Note", true, {{"id", kInt}, {"owner", kShape}, {"grid", kGrid}}}};
    struct Case {
        const char* what;
        std::vector<Class> replacement;
        bool compatible;
        std::string output;
    } cases[] = {
        {"the same layout", stored, true, ""},
        {"a class without bit 7 changes freely",
         {{"Loose", false, {{"b", kLong}}}, stored[1]}, true, ""},
        {"another class type is accepted",
         {stored[0], {"Note", true, {{"id", kInt}, {"owner", kText}, {"grid", kGrid}}}}, true, ""},
        {"a missing class", {stored[0]}, false, "VMModulesCompatible:  Class 'keep.Note' is missing\n"},
        {"a field more", {{"Note", true, {{"id", kInt}, {"owner", kShape}, {"grid", kGrid}, {"x", kInt}}}}, false,
         "VMModulesCompatible:  Class 'keep.Note': Number of fields changed\n"},
        {"a renamed field", {{"Note", true, {{"key", kInt}, {"owner", kShape}, {"grid", kGrid}}}}, false,
         "VMModulesCompatible:  Class 'keep.Note': field 'id' found instead of 'key'\n"},
        {"int to long", {{"Note", true, {{"id", kLong}, {"owner", kShape}, {"grid", kGrid}}}}, false,
         "VMModulesCompatible:  Class 'keep.Note': field 'id' changed type\n"},
        {"array dimensions", {{"Note", true, {{"id", kInt}, {"owner", kShape}, {"grid", kCube}}}}, false,
         "VMModulesCompatible:  Class 'keep.Note': field 'grid' changed type\n"},
        {"another length form", {{"Note", true, {{"id", kIntHeader}, {"owner", kShape}, {"grid", kGrid}}}}, false,
         "VMModulesCompatible:  Class 'keep.Note': field 'id' changed type\n"},
    };
    for (const Case& c : cases) {
        const std::uint32_t first = dataRecord(stored), second = dataRecord(c.replacement);
        // Building the records may print as well, so the output is emptied right before the call
        // whose message is compared.
        host().output.clear();
        EXPECT_EQ(vmModulesCompatible(vm, first, second), c.compatible) << c.what;
        EXPECT_EQ(host().output, c.output) << c.what;
    }
}

// A missing VM or an unknown handle answers false and does not fail, while a record is compatible
// with itself even when its kept class has no fields.
TEST_F(ModuleCompatibility, NoVmOrNoRecord) {
    const std::uint32_t record = dataRecord({{"Note", true, {}}});
    EXPECT_FALSE(vmModulesCompatible(nullptr, record, record));
    EXPECT_FALSE(vmModulesCompatible(vm, record, 4000));
    EXPECT_TRUE(vmModulesCompatible(vm, record, record));
}

TEST(FieldTypes, Compatibility) {
    struct Case {
        ByteList a, b;
        bool compatible;
    } cases[] = {
        {kInt, kInt, true},     {kInt, kLong, false},  {kShape, kText, true},
        {kGrid, kGrid, true},   {kGrid, kCube, false}, {{0x38, 2}, {0x38, 2}, false},  // element cut off
    };
    // The last row compares two identical lists and still expects false: a list whose element is
    // cut off is rejected, so equal bytes alone do not suffice.
    for (const Case& c : cases)
        EXPECT_EQ(vmFieldTypesCompatible({c.a.data(), c.a.size()}, {c.b.data(), c.b.size()}, 0), c.compatible);
}

} // namespace
} // namespace tarnel::jvm
