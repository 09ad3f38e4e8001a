/*
 * Checks how call events are made from text, handed to listeners and written back as text. The
 * table feeds describeCreation(), which yields either the class name with the event written out
 * again or an error, so one string comparison covers parsing, defaults and refusals. The other two
 * tests build events directly and let listeners at several levels of the class hierarchy add to
 * one list, whose order shows the path of a dispatch.
 */
#include "network/VoiceEvent.h"

#include "kernel/test/EventTextCases.h"
#include "kernel/test/KernelTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel {
namespace {

using test::EventTextCase;
using test::EventTextTest;

// A cause left out is written back as 0, while one that is not a number is an error. Base classes
// such as VoiceEvent cannot be created by name.
const EventTextCase kCases[] = {
    {"IncomingCallEvent(5551234)", "IncomingCallEvent: IncomingCallEvent(5551234)"},
    // A text argument is the whole argument, blanks inside included.
    {"IncomingCallEvent(a b)", "IncomingCallEvent: IncomingCallEvent(a b)"},
    {"IncomingCallEvent()", "error: Bad serialization (Insufficient arguments)"},
    {"OutgoingCallAcceptedEvent(\"555 1234\")", "OutgoingCallAcceptedEvent: OutgoingCallAcceptedEvent(555 1234)"},
    {"OutgoingCallAcceptedEvent", "error: Bad serialization (Insufficient arguments)"},
    {"ExternalCallDisconnectedEvent(5551234)",
     "ExternalCallDisconnectedEvent: ExternalCallDisconnectedEvent(5551234, 0)"},
    {"ExternalCallDisconnectedEvent(5551234, 17)",
     "ExternalCallDisconnectedEvent: ExternalCallDisconnectedEvent(5551234, 17)"},
    {"ExternalCallDisconnectedEvent(5551234, busy)", "error: Bad serialization: Bad argument (busy)"},
    {"ExternalCallDisconnectedEvent(, 17)", "error: Bad serialization (Insufficient arguments)"},
    {"VoiceEvent", "error: Allocator had no class named VoiceEvent registered"},
    {"ExternalCallEvent", "error: Allocator had no class named ExternalCallEvent registered"},
    {"SupplementaryServiceProvisioningEvent(33, true)",
     "error: Allocator had no class named SupplementaryServiceProvisioningEvent registered"},
};

TEST_P(EventTextTest, CallEventsFromText) {
    EXPECT_EQ(test::describeCreation(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Voice, EventTextTest, ::testing::ValuesIn(kCases));

TEST(VoiceEventTest, CallEventsReachTheirBaseClassesAndKeepBlanksWhenWritten) {
    test::KernelServices kernel;
    std::vector<std::string> heard;
    // Declared after heard, so the connections are cut before the list that the listeners write to
    // is destroyed.
    std::vector<boost::signals2::scoped_connection> connections;
    connections.emplace_back(Event::connect([&](const Event&) { heard.push_back("Event"); }, 50));
    connections.emplace_back(VoiceEvent::connect([&](const VoiceEvent&) { heard.push_back("Voice"); }, 50));
    connections.emplace_back(
        ExternalCallEvent::connect([&](const ExternalCallEvent&) { heard.push_back("External"); }, 50));
    connections.emplace_back(IncomingCallEvent::connect(
        [&](const IncomingCallEvent& e) { heard.push_back("Incoming " + e.number); }, 50));
    // The listeners were connected base class first and with equal numbers, yet are heard in
    // reverse: the dispatch goes from the event's own class up to Event.
    IncomingCallEvent("555 1234", 1).dispatch();
    EXPECT_EQ(heard, (std::vector<std::string>{"Incoming 555 1234", "External", "Voice", "Event"}));
    SerializedForm form = IncomingCallEvent("555 1234", 1).serialize();
    // Neither quotes nor the presentation 1 are written, only the number with its blank.
    EXPECT_EQ(form.arguments, "555 1234");
}

TEST(VoiceEventTest, ProvisioningSkipsTheCallFamilyAndIsWrittenWithItsCodeAndFlag) {
    test::KernelServices kernel;
    std::vector<std::string> heard;
    std::vector<boost::signals2::scoped_connection> connections;
    connections.emplace_back(Event::connect([&](const Event&) { heard.push_back("Event"); }, 50));
    connections.emplace_back(VoiceEvent::connect([&](const VoiceEvent&) { heard.push_back("Voice"); }, 50));
    connections.emplace_back(SupplementaryServiceProvisioningEvent::connect(
        [&](const SupplementaryServiceProvisioningEvent& e) { heard.push_back(std::to_string(e.option)); }, 50));
    SupplementaryServiceProvisioningEvent(33, true).dispatch();
    // The VoiceEvent listener is connected but must stay silent, as this event is not part of that
    // family.
    EXPECT_EQ(heard, (std::vector<std::string>{"33", "Event"}));
    EXPECT_EQ(SupplementaryServiceProvisioningEvent(155, false).serialize().arguments, "155, false");
}

} // namespace
} // namespace tarnel
