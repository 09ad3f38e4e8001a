/*
 * Settles access from the flags and class references alone where it can, and asks the caller's
 * view of the classes only for package, subclass and sibling questions.
 */
#include "jvm/core/MemberAccess.h"

namespace tarnel::jvm {

bool vmVerifyAccess(MemberAccessClasses& classes, const MemberAccessQuery& q) {
    constexpr std::uint32_t kNone = 0xFFFF00FF;
    if (q.flags & maccess::kPublic) return true;
    if ((q.flags & maccess::kPrivate) || (q.write && (q.flags & maccess::kFinal))) {
        if (q.accessing == q.declaring) return true;
        // The sibling exception needs the private bit; otherwise a final write is refused here.
        return (q.flags & maccess::kPrivate) && classes.privateSiblings(q.accessing, q.declaring);
    }
    if (classes.samePackage(q.accessing, q.declaring)) return true;
    if (!(q.flags & maccess::kProtected)) return false;
    if (q.object != kNone && !classes.isSubclass(q.object, q.accessing)) return false;
    return classes.isSubclass(q.accessing, q.declaring);
}

} // namespace tarnel::jvm
