#include "EventTextCases.h"
#include "KernelTestSupport.h"

#include "kernel/SerializableEvent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tarnel {

// Registered classes need a name of their own (not an anonymous namespace).
class SampleReadingEvent : public EventTemplate<SampleReadingEvent, Event> {
public:
    SerializedForm serialize() const override { return writeEventForm(*this, count, flag); }
    void deserialize(SerializedForm& form) override {
        readArgument(form, count);
        readArgument(form, flag, true);
    }
    std::int32_t count = 5;
    bool flag = false;
};

class PlainSampleEvent : public EventTemplate<PlainSampleEvent, Event> {};

namespace {

Serializable<Event>::Allocator<SampleReadingEvent> sampleAllocator;
Serializable<Event>::Allocator<PlainSampleEvent> plainAllocator;

std::unique_ptr<Event> create(const std::string& text) {
    SerializedForm form(text);
    return createSerializedObject(form);
}

TEST(SerializableEventTest, ClassesAreFoundByNameInAnyLetterCase) {
    for (const char* text : {"SampleReadingEvent(3)", "samplereadingevent(3)", "  SAMPLEREADINGEVENT ( 3 ) "}) {
        auto event = create(text);
        auto* sample = dynamic_cast<SampleReadingEvent*>(event.get());
        ASSERT_NE(sample, nullptr) << text;
        EXPECT_EQ(sample->count, 3);
        EXPECT_TRUE(sample->flag);  // the default of a missing argument
    }
}

TEST(SerializableEventTest, UnknownNamesAndMissingArgumentsAreRefused) {
    for (const char* name : {"SampleReading", "Event", "PlainSample"}) {
        EXPECT_EQ(test::describeCreation(name),
                  std::string("error: Allocator had no class named ") + name + " registered");
    }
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

// The argument readers on a table: what each text gives for each type.
struct ReadCase {
    const char* argument;
    std::int32_t integer;   // starting at 5
    bool boolean;           // starting at false
    char character;         // starting at '?'
    std::string text;       // starting at "old"
    std::uint32_t unsignedValue;  // starting at 9
};

const ReadCase kReadCases[] = {
    {"12", 12, false, '1', "12", 12},
    {"-3", -3, false, '-', "-3", 4294967293u},
    {"true", 5, true, 't', "true", 9},
    {"false", 5, false, 'f', "false", 9},
    {"1", 1, false, '1', "1", 1},
    {"a b", 5, false, 'a', "a", 9},
    {"\"  b\"", 5, false, 'b', "b", 9},
    {"7x", 7, false, '7', "7x", 7},
    {"99999999999", 5, false, '9', "99999999999", 9},
};

class ReadArgumentTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadArgumentTest, ReadsAsAStreamAndKeepsTheFieldOnBadText) {
    const ReadCase& c = GetParam();
    std::string text = std::string("X(") + c.argument + ")";
    std::int32_t integer = 5;
    bool boolean = false;
    char character = '?';
    std::string word = "old";
    std::uint32_t unsignedValue = 9;
    SerializedForm a(text), b(text), d(text), e(text), f(text);
    readArgument(a, integer);
    readArgument(b, boolean);
    readArgument(d, character);
    readArgument(e, word);
    readArgument(f, unsignedValue);
    EXPECT_EQ(integer, c.integer);
    EXPECT_EQ(boolean, c.boolean);
    EXPECT_EQ(character, c.character);
    EXPECT_EQ(word, c.text);
    EXPECT_EQ(unsignedValue, c.unsignedValue);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadArgumentTest, ::testing::ValuesIn(kReadCases));

TEST(SerializableEventTest, ReaderWithDefaultTakesItOnlyForAMissingArgument) {
    SerializedForm form("X(4, , x)");
    std::int32_t value = 1;
    readArgument(form, value, 0);
    EXPECT_EQ(value, 4);
    readArgument(form, value, 0);
    EXPECT_EQ(value, 0);
    readArgument(form, value, 0);  // not a number: unchanged
    EXPECT_EQ(value, 0);
    value = 3;
    readArgument(form, value, 8);  // none left
    EXPECT_EQ(value, 8);
}

} // namespace
} // namespace tarnel
