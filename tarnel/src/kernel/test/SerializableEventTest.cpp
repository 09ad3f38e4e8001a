/*
 * Checks how events are made from text and written back. A text such as "SampleReadingEvent(3)"
 * becomes a SerializedForm, its class is looked up by name, and the new event takes its arguments
 * from the form in order. Two sample classes, one with fields and one without, are registered by
 * static objects before the tests run. A table then runs the argument readers for five field types
 * over the same texts.
 */
#include "EventTextCases.h"
#include "KernelTestSupport.h"

#include "kernel/SerializableEvent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tarnel {

// Registered classes need a name of their own (not an anonymous namespace).
class SampleReadingEvent : public EventTemplate<SampleReadingEvent, Event> {
public:
    // Arguments carry no names, so the fields must be written in the order in which deserialize
    // reads them.
    SerializedForm serialize() const override { return writeEventForm(*this, count, flag); }
    void deserialize(SerializedForm& form) override {
        // No default is given here, so a form without a first argument is refused.
        readArgument(form, count);
        // The default is the opposite of the field's initial false, so a test can tell a default
        // that was taken from a field that was left alone.
        readArgument(form, flag, true);
    }
    std::int32_t count = 5;
    bool flag = false;
};

class PlainSampleEvent : public EventTemplate<PlainSampleEvent, Event> {};

namespace {

// Nothing else here names these two objects. The tests depend on them all the same, because the
// classes can be found by name only while they are registered.
Serializable<Event>::Allocator<SampleReadingEvent> sampleAllocator;
Serializable<Event>::Allocator<PlainSampleEvent> plainAllocator;

std::unique_ptr<Event> create(const std::string& text) {
    SerializedForm form(text);
    return createSerializedObject(form);
}

TEST(SerializableEventTest, ClassesAreFoundByNameInAnyLetterCase) {
    // The third text also puts blanks around the name, the parentheses and the argument, none of
    // which may matter.
    for (const char* text : {"SampleReadingEvent(3)", "samplereadingevent(3)", "  SAMPLEREADINGEVENT ( 3 ) "}) {
        auto event = create(text);
        auto* sample = dynamic_cast<SampleReadingEvent*>(event.get());
        ASSERT_NE(sample, nullptr) << text;
        EXPECT_EQ(sample->count, 3);
        EXPECT_TRUE(sample->flag);  // the default of a missing argument
    }
}

TEST(SerializableEventTest, UnknownNamesAndMissingArgumentsAreRefused) {
    // A name has to match as a whole, so the class names without their "Event" ending are unknown,
    // and so is the root class itself.
    for (const char* name : {"SampleReading", "Event", "PlainSample"}) {
        EXPECT_EQ(test::describeCreation(name),
                  std::string("error: Allocator had no class named ") + name + " registered");
    }
    // In the last text the first argument is empty. That counts as missing even though a second
    // one follows.
    for (const char* text : {"SampleReadingEvent", "SampleReadingEvent()", "SampleReadingEvent( , true)"}) {
        EXPECT_EQ(test::describeCreation(text), "error: Bad serialization (Insufficient arguments)") << text;
    }
}

TEST(SerializableEventTest, FormsWithoutFieldsReadNothingAndWriteEvent) {
    auto event = create("PlainSampleEvent(7, 8)");  // extra arguments are ignored
    ASSERT_NE(dynamic_cast<PlainSampleEvent*>(event.get()), nullptr);
    SerializedForm form = event->serialize();
    EXPECT_EQ(form.className, "Event");
    EXPECT_EQ(form.arguments, "");
}

TEST(SerializableEventTest, WrittenFormReadsBack) {
    SampleReadingEvent original;
    original.count = -12;
    original.flag = true;
    SerializedForm form = original.serialize();
    EXPECT_EQ(form.className, "SampleReadingEvent");
    EXPECT_EQ(form.arguments, "-12, true");
    auto copy = createSerializedObject(form);
    auto* sample = dynamic_cast<SampleReadingEvent*>(copy.get());
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->count, -12);
    EXPECT_TRUE(sample->flag);
}

// The argument readers on a table: what each text gives for each type;
// nullopt where the text is no such value (a bad argument, the field kept).
struct ReadCase {
    // The text placed between the parentheses of "X(...)".
    const char* argument;
    std::optional<std::int32_t> integer;
    std::optional<bool> boolean;
    std::optional<char> character;
    std::string text;  // a text takes the whole argument
    std::optional<std::uint32_t> unsignedValue;
};

// The edge rows: "1" is a number and a character but no boolean; 4294967295 is the largest 32-bit
// unsigned value and too big for the signed type; 99999999999 is too big for both. The quoted row
// keeps its two leading blanks as a text, yet still reads as the character b.
const ReadCase kReadCases[] = {
    {"12", 12, {}, {}, "12", 12u},
    {"-3", -3, {}, {}, "-3", {}},
    {"true", {}, true, {}, "true", {}},
    {"false", {}, false, {}, "false", {}},
    {"1", 1, {}, '1', "1", 1u},
    {"x", {}, {}, 'x', "x", {}},
    {"a b", {}, {}, {}, "a b", {}},
    {"\"  b\"", {}, {}, 'b', "  b", {}},
    {"7x", {}, {}, {}, "7x", {}},
    {"abc", {}, {}, {}, "abc", {}},
    {"1.5", {}, {}, {}, "1.5", {}},
    {"99999999999", {}, {}, {}, "99999999999", {}},
    {"4294967295", {}, {}, {}, "4294967295", 4294967295u},
};

// Reads the argument of `text` into a field that starts at `start`: the
// value read, or nullopt when the reader refused the argument (and the
// field kept its value).
template <typename T>
std::optional<T> readField(const std::string& text, T start) {
    // Each call parses the text anew, because reading uses up the argument.
    SerializedForm form(text);
    T field = start;
    try {
        readArgument(form, field);
    } catch (const BadSerializationException& error) {
        EXPECT_EQ(error.reason, "Bad argument") << text;
        EXPECT_EQ(field, start) << text;
        return std::nullopt;
    }
    return field;
}

class ReadArgumentTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadArgumentTest, ReadsTheWholeArgumentOrRefusesIt) {
    const ReadCase& c = GetParam();
    std::string text = std::string("X(") + c.argument + ")";
    EXPECT_EQ(readField<std::int32_t>(text, 5), c.integer);
    EXPECT_EQ(readField<bool>(text, false), c.boolean);
    EXPECT_EQ(readField<char>(text, '?'), c.character);
    // The text column is a plain string and not an optional, since a text reader accepts each row.
    EXPECT_EQ(readField<std::string>(text, "old"), c.text);
    EXPECT_EQ(readField<std::uint32_t>(text, 9u), c.unsignedValue);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadArgumentTest, ::testing::ValuesIn(kReadCases));

TEST(SerializableEventTest, ReaderWithDefaultTakesItOnlyForAMissingArgument) {
    SerializedForm form("X(4, , x)");
    std::int32_t value = 1;
    readArgument(form, value, 0);
    EXPECT_EQ(value, 4);
    readArgument(form, value, 0);
    EXPECT_EQ(value, 0);
    // The third argument is present but wrong, so the default does not stand in for it. The
    // refused "x" is used up nevertheless: the next read finds no argument and takes its default
    // 8.
    EXPECT_THROW(readArgument(form, value, 0), BadSerializationException) << "not a number";
    EXPECT_EQ(value, 0);
    value = 3;
    readArgument(form, value, 8);  // none left
    EXPECT_EQ(value, 8);
}

TEST(SerializableEventTest, AnEventWithABadArgumentIsNotCreated) {
    // The middle text fails on its second argument: 1 is no boolean, and the default true covers
    // only a missing one.
    for (const char* text : {"SampleReadingEvent(abc)", "SampleReadingEvent(3, 1)", "SampleReadingEvent(3x)"}) {
        // rfind with position 0 compares only the start, which leaves the details after the
        // parenthesis open.
        EXPECT_EQ(test::describeCreation(text).rfind("error: Bad serialization: Bad argument (", 0), 0u) << text;
    }
}

} // namespace
} // namespace tarnel
