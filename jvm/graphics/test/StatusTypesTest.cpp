// The library's status and the VM's status are two vocabularies: neither
// converts to the other, nor compares with it, nor takes a bare number
// without saying so. A mix-up of the two is a compile error, checked here.
#include "ReStatus.h"

#include "jvm/core/VmStatus.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace tarnel::jvm {
namespace {

static_assert(!std::is_convertible_v<VmStatus, ReStatus>, "a VM status is no library status");
static_assert(!std::is_convertible_v<ReStatus, VmStatus>, "a library status is no VM status");
static_assert(!std::is_assignable_v<ReStatus&, VmStatus>);
static_assert(!std::is_assignable_v<VmStatus&, ReStatus>);
template <class A, class B>
concept Comparable = requires(A a, B b) { a == b; };
static_assert(!Comparable<ReStatus, VmStatus> && !Comparable<VmStatus, ReStatus>, "the two do not compare");
static_assert(Comparable<ReStatus, ReStatus> && Comparable<VmStatus, VmStatus>);
static_assert(!std::is_convertible_v<int, ReStatus>, "a bare number becomes a status only explicitly");
static_assert(!std::is_convertible_v<ReStatus, bool>, "a status is tested against a named code");

TEST(StatusTypes, LibraryCodesKeepTheirNumbers) {
    struct Row {
        ReStatus status;
        std::uint32_t code;
    };
    const Row rows[] = {{re::ok, 0}, {re::noMemory, 1}, {re::malformedUtf8, 27}, {re::badArgument, 0x52450003u},
                        {re::noPalette, 0x52450012u}};
    for (const Row& row : rows) {
        EXPECT_EQ(row.status.code(), row.code);
        EXPECT_EQ(ReStatus(row.code), row.status);
    }
    EXPECT_EQ(ReStatus(), re::ok);
    EXPECT_NE(re::noMemory, re::ok);
    EXPECT_EQ(status::kOutOfMemory, 52u) << "the VM's numbers stay plain numbers";
}

} // namespace
} // namespace tarnel::jvm
