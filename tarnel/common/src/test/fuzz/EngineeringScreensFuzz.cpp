// Fuzz target for the engineering-screen exports: each input is a run of
// calls, every call taking its export, screen id, caller word, item index,
// buffer and size from the input's next bytes. Ids are mostly the screens'
// own (1, 6, the table's tokens, misaligned and unknown values) and
// sometimes any word; buffers are a carve-out of the device arena, null, or
// addresses outside the arena. No call may crash, write past the size it
// was given, or run anything but the screens' own actions.
#include "FuzzMain.h"

#include "../EngineeringScreensTestSupport.h"

#include "common/src/EngineeringScreens.h"

#include <optional>

namespace {

using namespace tarnel;

constexpr std::size_t kBufferSize = 512;
constexpr std::size_t kGuard = 64;  // bytes after the buffer that must stay untouched

struct Fixture {
    // The log and the failures of one input: fresh for each.
    std::optional<tarnel::testing::RecordingLog> log;
    std::optional<tarnel::testing::RecordingFailureReporter> failures;
    tarnel::testing::RecordingShell shell;
    tarnel::testing::RecordingInterruptControl interrupts;
    std::optional<tarnel::testing::ScreenWorld> world;
    std::uint8_t* buffer = nullptr;
    std::uint32_t address = 0;

    Fixture() {
        freshRecords();
        Services::setShell(&shell);
        Services::setInterruptControl(&interrupts);
        world.emplace();
        platform::DeviceArena& arena = platform::DeviceArena::global();
        buffer = static_cast<std::uint8_t*>(arena.allocate(kBufferSize + kGuard));
        address = arena.toDevice(buffer);
    }

    void freshRecords() {
        log.emplace();
        failures.emplace();
        Services::setFailureReporter(&*failures);
        setLogBackend(&*log);
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// The input read as a stream of bytes and words; zeros past its end.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t word() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= std::uint32_t{byte()} << (8 * i);
        }
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

std::uint32_t screenId(Reader& in) {
    static const std::uint32_t tokens[] = {
        1, 6, 0, 2, 3, 0xFFFF,
        eng_screens::screenToken("OS Engineering Screens"), eng_screens::screenToken("Build Information"),
        eng_screens::screenToken("Device Information"), eng_screens::screenToken("os_info"),
        eng_screens::screenToken("counters_section"), eng_screens::screenToken("Tarnel Radio"),
        0x10002, 0x7FFFFFFC};
    std::uint8_t pick = in.byte();
    return pick < 200 ? tokens[pick % std::size(tokens)] : in.word();
}

// A buffer word and a size: mostly the arena buffer with a size that fits
// it, sometimes null, outside the arena, or a size of 0 or less.
std::pair<std::uint32_t, std::uint32_t> buffer(Reader& in, const Fixture& f) {
    std::uint8_t pick = in.byte();
    std::uint32_t size = in.word() % (kBufferSize + 1);
    switch (pick % 8) {
    case 0:
        return {0, size};
    case 1:
        return {0x1000, size};
    case 2:
        return {f.address, static_cast<std::uint32_t>(-static_cast<std::int32_t>(size))};
    default:
        return {f.address, size};
    }
}

void exercise(const std::uint8_t* data, std::size_t size) {
    Fixture& f = fixture();
    tarnel::testing::ScreenWorld& world = *f.world;
    f.freshRecords();
    test::CallRecorder::instance().calls.clear();
    world.buzzer.tunes.clear();
    world.radio.modes.clear();
    Reader in(data, size);
    world.info.hardwareId = in.word();
    world.info.capabilities = in.word();
    world.metrics.put(0, in.word() % 3 == 0 ? 0x20000 : 0x40005);
    world.metrics.put(124, in.byte());
    std::uint16_t bands = static_cast<std::uint16_t>(in.word());
    std::memcpy(world.metrics.record.data() + 130, &bands, 2);
    world.metrics.put(140, in.word() % 600);
    world.metrics.put(144, in.word() % 300);
    world.kernel.nativeTicks = in.word();
    world.kernel.nativeTicksPerSecond = in.byte() % 3 == 0 ? 0 : 128;
    world.radio.on = in.byte() & 1;

    std::memset(f.buffer, 0xA5, kBufferSize + kGuard);
    for (int calls = 0; calls < 32 && in.more(); ++calls) {
        std::uint8_t op = in.byte();
        std::uint32_t reference[4] = {screenId(in), in.word(), in.byte() < 200 ? in.byte() % 24u : in.word(), 0};
        auto [address, bufferSize] = buffer(in, f);
        std::uint32_t out[3] = {};
        switch (op % 7) {
        case 0: {
            std::uint32_t info[8] = {reference[0], reference[1], in.word(), 0, 0, 0, address, bufferSize};
            EScreenGetScreenInfo(in.byte() == 0 ? nullptr : info);
            break;
        }
        case 1:
            EScreenGetItemInfo(reference, in.byte() == 0 ? nullptr : out);
            break;
        case 2: {
            std::uint32_t text[2] = {address, bufferSize};
            EScreenGetItemData(in.byte() == 0 ? nullptr : reference, text);
            break;
        }
        case 3:
            EScreenGetMenuInfo(reference, out);
            break;
        case 4: {
            std::uint8_t pick = in.byte();
            std::uint32_t action[2] = {pick < 64    ? eng_screens::kHeadInSandAction
                                       : pick < 128 ? pick % 3
                                                    : in.word(),
                                       in.word()};
            EScreenDoAction(action);
            break;
        }
        case 5:
            EScreenKeyPressed(reference, in.word());
            break;
        default:
            EScreenSetActive(in.byte());
            while (world.kernel.take(world.kernel.task)) {
            }
            break;
        }
        for (std::size_t i = kBufferSize; i < kBufferSize + kGuard; ++i) {
            if (f.buffer[i] != 0xA5) {
                std::abort();  // written past the buffer
            }
        }
    }
    // The halt action's token is never drawn here, so no word may have run it.
    for (const auto& report : f.failures->reports()) {
        if (report.code == failure_code::kUserHalt) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    exercise(data, size);
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    return tarnel::fuzz::runPlainMain(
        argc, argv, 0x5C4EE7u,
        [](std::mt19937& random) {
            std::string input(random() % 400, '\0');
            for (char& c : input) {
                c = static_cast<char>(random());
            }
            return input;
        },
        [](const std::string& input) {
            exercise(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        });
}
#endif
