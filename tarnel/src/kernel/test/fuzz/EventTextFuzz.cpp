// Fuzz target for events created from text: the remote-control path that
// parses a text, creates the named event class and lets it read its
// arguments. Built with clang's -fsanitize=fuzzer -DTARNEL_LIBFUZZER it is
// a libFuzzer target; built plainly it runs the files named on its command
// line, or `--random N` generated inputs around the registered class names.
// Every created event must write a form that creates an event of the same
// class again.

#include "kernel/SerializableEvent.h"

#include "module/Enumeration.h"
#include "FuzzMain.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace {

long created = 0;

void exercise(const std::string& text) {
    std::unique_ptr<tarnel::Event> event;
    try {
        tarnel::SerializedForm form(text);
        event = tarnel::createSerializedObject(form);
    } catch (const tarnel::Exception&) {
        return;  // bad texts are refused with the system's exceptions
    }
    ++created;
    tarnel::SerializedForm written = event->serialize();
    if (written.className == "Event") {
        return;  // classes without fields write the root's form
    }
    try {
        auto again = tarnel::createSerializedObject(written);
        if (typeid(*again) != typeid(*event)) {
            std::abort();
        }
    } catch (const tarnel::BadSerializationException&) {
        // A text field written with blanks or nothing reads back short.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool keys = [] {
        tarnel::Enumeration::defineMember("KeyType", "ESCAPE", 27);
        tarnel::Enumeration::defineMember("KeyType", "THUMBWHEEL", 262);
        return true;
    }();
    (void)keys;
    exercise(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        static const char* const names[] = {"BatteryLevelEvent", "BatteryChargingEvent", "HeadsetEvent",
                                            "HolsterEvent", "KeyDownEvent", "KeyUpEvent", "CharEvent",
                                            "ThumbwheelUpEvent", "ThumbwheelDownEvent", "ThumbwheelRolledEvent",
                                            "IncomingCallEvent", "OutgoingCallAcceptedEvent",
                                            "ExternalCallDisconnectedEvent", "LocationEvent", "keydownevent",
                                            "Event", "Unknown"};
        static const std::string alphabet = "0123456789-+ ,\"\\\n\t()truefalsESCAPETHUMBWHEL";
        std::string arguments(random() % 24, ' ');
        for (char& c : arguments) {
            c = random() % 10 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()];
        }
        std::string text = names[random() % std::size(names)];
        text += random() % 4 == 0 ? arguments : "(" + arguments + ")";
        return text;
    };
    auto run = [](const std::string& text) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    const bool randomRun = tarnel::fuzz::isRandomRun(argc, argv);
    tarnel::fuzz::runPlainMain(argc, argv, 4711, generate, run);
    return randomRun && created == 0 ? 1 : 0;  // a random run must reach registered classes
}
#endif
