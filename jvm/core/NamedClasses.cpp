/*
 * Resolves a name pair to a class through the host services, starting from the thread's module,
 * and passes the result to the ordinary type tests. Each function looks the class up anew and
 * turns a failed lookup into its own negative answer.
 */
#include "jvm/core/NamedClasses.h"

#include "jvm/core/HostServices.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/VmThread.h"

namespace tarnel::jvm {

namespace {

constexpr std::uint8_t kEscape = 255;

} // namespace

// The escape lets a zero byte stand inside a string: in 65, 255, 0, 66, 0 the zero after 255 is
// skipped and the result points past the last one.
const std::uint8_t* vmNextString(const std::uint8_t* packed) {
    while (*packed != 0) packed += *packed == kEscape ? 2 : 1;
    return packed + 1;
}

ClassRef vmClassByName(VmThread* thread, const std::uint8_t* pair) {
    if (!thread || !pair) return kNoClass;
    return vmHostServices().vmFindClass(thread->vm, thread->module, pair, vmNextString(pair));
}

std::int32_t vmClassIdByName(VmThread* thread, const std::uint8_t* pair) {
    const ClassRef c = vmClassByName(thread, pair);
    const std::uint8_t* d = c == kNoClass ? nullptr : vmClassRefDescriptor(thread->vm, c);
    return d ? vmClassId(d) : -1;
}

bool vmIsArrayOfNamedType(VmThread* thread, ObjectRef object, const std::uint8_t* pair, std::uint32_t dimensions) {
    const ClassRef c = vmClassByName(thread, pair);
    return c != kNoClass && vmIsArrayOfType(thread->vm, object, c, dimensions);
}

bool vmCheckCastToNamed(VmThread* thread, ObjectRef object, const std::uint8_t* pair) {
    const ClassRef c = vmClassByName(thread, pair);
    if (c == kNoClass) return false;
    // Null passes only once the class has been found.
    return vmRefHandle(object) == 0 || vmIsAssignable(thread->vm, vmClassOf(thread->vm, object), c);
}

bool vmIsInstanceOfNamed(VmThread* thread, ObjectRef object, const std::uint8_t* pair) {
    const ClassRef c = vmClassByName(thread, pair);
    return c != kNoClass && vmIsAssignable(thread->vm, vmClassOf(thread->vm, object), c);
}

} // namespace tarnel::jvm
