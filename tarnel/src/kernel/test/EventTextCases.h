// A table of event texts for the tests of text-creatable events: each text
// is created by class name and described as "<class>: <its written form>",
// or as "error: <message>" when creation throws.
#pragma once

#include "kernel/SerializableEvent.h"

#include "util/TypeName.h"

#include <gtest/gtest.h>

#include <exception>
#include <ostream>
#include <string>

namespace tarnel::test {

struct EventTextCase {
    const char* text;
    const char* expected;
};

inline std::ostream& operator<<(std::ostream& out, const EventTextCase& c) {
    return out << c.text;
}

inline std::string describeCreation(const std::string& text) {
    try {
        SerializedForm form(text);
        std::unique_ptr<Event> event = createSerializedObject(form);
        SerializedForm written = event->serialize();
        return typeName(typeid(*event)) + ": " + written.className + "(" + written.arguments + ")";
    } catch (const std::exception& exception) {
        return std::string("error: ") + exception.what();
    }
}

class EventTextTest : public ::testing::TestWithParam<EventTextCase> {};

} // namespace tarnel::test
