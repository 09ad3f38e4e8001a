/*
 * Checks an arena that reserves address space below 2 GiB, commits part of it as memory is carved
 * out, and converts between pointers and 32-bit device addresses. A device address is the
 * pointer's own numeric value, with 0 standing for null. Conversion therefore comes down to a
 * check that the address lies in the committed part, and refusals arrive as PlatformError.
 */
#include "platform/DeviceArena.h"
#include "platform/PlatformError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

using tarnel::platform::DeviceArena;
using tarnel::platform::PlatformError;

namespace {

TEST(DeviceArena, ReservesBelowTwoGiB) {
    DeviceArena arena(4u << 20);
    EXPECT_NE(arena.base(), 0u);
    // Widened to 64 bits so that the sum cannot wrap. The end may equal 2 GiB, since it is the
    // first address after the arena.
    EXPECT_LE(std::uint64_t{arena.base()} + arena.reserved(), std::uint64_t{1} << 31);
}

TEST(DeviceArena, CarveOutsAreZeroedAlignedWritableAndConvertBothWays) {
    DeviceArena arena(4u << 20);
    auto* p = static_cast<std::uint8_t*>(arena.allocate(100000, 64));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
    for (int i = 0; i < 100000; ++i) ASSERT_EQ(p[i], 0);
    std::memset(p, 0xA5, 100000);
    // An address in the middle of a carve-out converts too, not just its start.
    const std::uint32_t dev = arena.toDevice(p + 10);
    EXPECT_EQ(std::uintptr_t{dev}, reinterpret_cast<std::uintptr_t>(p + 10));
    EXPECT_EQ(arena.toPointer(dev), p + 10);
    EXPECT_EQ(arena.toDevice(nullptr), 0u);
    EXPECT_EQ(arena.toPointer(0), nullptr);
}

TEST(DeviceArena, PointerOutsideIsRefusedNotTruncated) {
    DeviceArena arena(1u << 20);
    int onStack = 0;
    auto heap = std::make_unique<int>(0);
    // Cutting a 64-bit pointer to 32 bits would give a number that looks like a device address, so
    // the arena must throw instead.
    EXPECT_THROW(arena.toDevice(&onStack), PlatformError);
    EXPECT_THROW(arena.toDevice(heap.get()), PlatformError);
    EXPECT_THROW(arena.toPointer(arena.base() + static_cast<std::uint32_t>(arena.reserved())), PlatformError);
    EXPECT_THROW(arena.toPointer(arena.base() - 1), PlatformError);
}

// Reserved address space without committed pages behind it: converting such
// an address used to succeed, and reading through the pointer faulted.
TEST(DeviceArena, ReservedButUncommittedAddressIsRefused) {
    DeviceArena arena(4u << 20);
    EXPECT_THROW(arena.toPointer(arena.base()), PlatformError);  // nothing committed yet
    auto* first = static_cast<std::uint8_t*>(arena.allocate(100));
    ASSERT_GT(arena.committed(), 0u);
    ASSERT_LT(arena.committed(), arena.reserved());
    // The first address after the committed part: end - 1 must convert, end must not. The sum with
    // first works because the first carve-out begins at the arena's base.
    const auto end = static_cast<std::uint32_t>(arena.base() + arena.committed());
    EXPECT_EQ(arena.toPointer(end - 1), first + (arena.committed() - 1));
    EXPECT_THROW(arena.toPointer(end), PlatformError);
    EXPECT_THROW(arena.toDevice(reinterpret_cast<const void*>(std::uintptr_t{end})), PlatformError);
    // The whole range counts, not just its start: one byte more than is committed makes the answer
    // false.
    EXPECT_FALSE(arena.contains(first, arena.committed() + 1));
    EXPECT_TRUE(arena.contains(first, arena.committed()));
}

TEST(DeviceArena, ExhaustionIsAnErrorAndLeavesEarlierCarveOutsIntact) {
    DeviceArena arena(1u << 20);
    auto* first = static_cast<int*>(arena.allocate(1000));
    *first = 7;
    // 2 MiB cannot fit into a 1 MiB arena. The refused request must use up nothing, so the small
    // one after it still succeeds.
    EXPECT_THROW(arena.allocate(2u << 20), PlatformError);
    EXPECT_EQ(*first, 7);
    EXPECT_NO_THROW(arena.allocate(1000));
}

TEST(DeviceArena, BadAlignmentIsRefused) {
    DeviceArena arena(1u << 20);
    EXPECT_THROW(arena.allocate(16, 3), PlatformError);
    // 2 is a power of two and is still refused, so an alignment must also reach a minimum.
    EXPECT_THROW(arena.allocate(16, 2), PlatformError);
}

TEST(DeviceArena, GlobalArenaIsOneInstance) {
    // This first use creates the process-wide arena, which the later calls find already reserved.
    EXPECT_EQ(&DeviceArena::global(), &DeviceArena::global());
    EXPECT_TRUE(DeviceArena::global().contains(DeviceArena::global().allocate(8)));
    // Reserving it again with its own size finds the same arena; another
    // size cannot be had any more.
    EXPECT_EQ(&DeviceArena::reserveGlobal(DeviceArena::kDefaultReserve), &DeviceArena::global());
    EXPECT_THROW(DeviceArena::reserveGlobal(1u << 20), PlatformError);
}

TEST(DeviceArena, SizesThatCannotBeReservedAreRefused) {
    EXPECT_THROW(DeviceArena(0), PlatformError);
    // A full 2 GiB that ends by the 2 GiB limit would have to begin at address 0, which stands for
    // null.
    EXPECT_THROW(DeviceArena(std::size_t{2} << 30), PlatformError);
    // More than the low address space can hold next to the program.
    EXPECT_THROW(DeviceArena((std::size_t{2} << 30) - 4096), PlatformError);
}

} // namespace
