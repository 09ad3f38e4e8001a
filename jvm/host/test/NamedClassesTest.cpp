// Classes named by a pair of packed strings (class name, then package) are
// found from the calling thread's module, through its imports, and answer the
// type tests; a class found nowhere answers none, -1 and false.
#include "jvm/core/NamedClasses.h"

#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmInstance.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/VmServices.h"
#include "jvm/core/VmThread.h"
#include "jvm/host/CodeStore.h"
#include "jvm/host/ModuleStore.h"
#include "jvm/core/PackedNames.h"
#include "jvm/host/VmSystem.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/host/test/VmOverFakes.h"
#include "jvm/linker/test/ModuleFixtures.h"

#include <TarnelExports.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::ExportHarness;
using test::harness;

// A name in its packed form, as modules store names.
std::string packed(const std::string& text) {
    // vmPackName works on the buffer in place and returns the packed length; cutting the buffer to
    // it keeps leftover plain characters out of the result.
    std::vector<std::uint8_t> b(text.begin(), text.end());
    b.resize(vmPackName(b.data(), static_cast<std::uint32_t>(b.size())));
    return std::string(b.begin(), b.end());
}
// The pair as it is laid out in a program: both packed names with their zero bytes.
std::string pair(const char* cls, const char* package) { return packed(cls) + '\0' + packed(package) + '\0'; }
// The pointer borrows the string's storage, so the string has to outlive the call it is passed to.
const std::uint8_t* bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// Fixture with two linked modules, runtime and app, where app imports runtime and holds the single
// class net.kov.app.Main. The system thread is placed in app, so a lookup starts there and reaches
// runtime only through the import.
class NamedClasses : public ::testing::Test {
protected:
    void SetUp() override {
        harness().resetDevice();
        cmmForgetPending();
        for (const char* db : {"VMByteCode", "VMByteData", "VMFixups", "VMPersist", "VMEventLog"}) DbGetHandle(db);
        // Runtime is committed before app, which names it as an import.
        for (const tools::UnlinkedModuleSpec& s :
             {test::runtimeModule(), test::namedClasses("app", {{"net.kov.app", "Main"}}, {"runtime"})}) {
            const tools::UnlinkedModule m = tools::writeUnlinkedModule(s);
            const auto size = static_cast<std::uint32_t>(m.file.size());
            // The whole module file is handed over at creation, so the commit can follow without
            // further writes.
            const std::uint32_t h = cmmCreateModule(size, m.file.data(), size);
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(cmmCommitModule(nullptr, h, 0, false, 0), kCommitAdded);
            ::testing::internal::GetCapturedStderr();
        }
        ASSERT_EQ(test::createVmOverFakes(), 0u);
        vm_ = vmGlobalInstance();
        ::testing::internal::CaptureStderr();
        // Only app is loaded by name. Runtime has to come in through app's import list, because
        // the lookup of its index below reads the result without a check.
        ASSERT_EQ(vmLoadModuleByName("app"), 0u) << vm_->textBuffer;
        ASSERT_EQ(vmLinkAll(), 0u) << vm_->textBuffer;
        ::testing::internal::GetCapturedStderr();
        thread_ = vmSystemThread(vm_);
        // Named lookups start from the thread's module; app is set here by hand because no Java
        // code runs that would set it.
        thread_->module = vmModuleByName(vm_, "app");
        // Class references in the tests are built from these indexes, so they are read from the
        // loaded modules and not assumed from load order.
        runtime_ = vmModuleByName(vm_, "runtime")->moduleIndex;
        app_ = thread_->module->moduleIndex;
    }
    void TearDown() override {
        vmForgetInstance();
        cmmForgetPending();
        harness().resetDevice();
    }
    VmInstance* vm_ = nullptr;
    VmThread* thread_ = nullptr;
    std::uint32_t runtime_ = 0, app_ = 0;
};

TEST(PackedPairs, TheNextStringStartsPastTheZeroThatEndsTheFirst) {
    const std::uint8_t plain[] = {'a', 'b', 0, 'c', 0};
    // The zero is at index 2, so the package starts at index 3.
    EXPECT_EQ(vmNextString(plain), plain + 3);
    // An escaped zero stands for itself and does not end the name.
    const std::uint8_t escaped[] = {'a', 255, 0, 'b', 0, 'p', 0};
    // The 255 at index 1 takes the zero at index 2 with it, and the real end is at index 4.
    // Stopping at the first zero would return index 3 and read the rest of the class name as the
    // package.
    EXPECT_EQ(vmNextString(escaped), escaped + 5);
    const std::uint8_t empty[] = {0, 'p', 0};
    // An empty name is its terminator alone, so one byte is skipped.
    EXPECT_EQ(vmNextString(empty), empty + 1);
}

TEST_F(NamedClasses, ClassesAreFoundFromTheThreadsModuleAndThroughItsImports) {
    struct Case {
        const char* what;
        std::string names;
        ClassRef found;
    };
    // Both strings of the pair must match the same class: Main exists in app and java.lang exists
    // in runtime, yet the two together name nothing. The expected references use class 0 of app
    // and class 3 of runtime.
    const Case cases[] = {
        {"its own class", pair("Main", "net.kov.app"), vmMakeClassRef(app_, 0)},
        {"a class of an import", pair("Throwable", "java.lang"), vmMakeClassRef(runtime_, 3)},
        {"the right name in another package", pair("Main", "java.lang"), kNoClass},
        {"a name stored nowhere", pair("Missing", "net.kov.app"), kNoClass},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vmClassByName(thread_, bytes(c.names)), c.found);
        const std::int32_t id = vmClassIdByName(thread_, bytes(c.names));
        // A descriptor is asked for only when a class was found; otherwise the id must be -1. For
        // a found class the id lookup has to agree with the reference lookup.
        if (c.found == kNoClass)
            EXPECT_EQ(id, -1);
        else
            EXPECT_EQ(id, static_cast<std::int32_t>(vmClassId(vmClassRefDescriptor(vm_, c.found))));
    }
    // A null name pointer counts as not found and is not read.
    EXPECT_EQ(vmClassByName(thread_, nullptr), kNoClass);
}

TEST_F(NamedClasses, TheTypeTestsAskAboutTheNamedClass) {
    const ObjectRef throwable = vmAllocObject(thread_, vm_, vmMakeClassRef(runtime_, 3), true);
    ASSERT_NE(throwable, 0u);
    ObjectRef array = 0;
    // The array reference comes back through the pointer, while the return value is a status with
    // 0 for success.
    ASSERT_EQ(vmAllocObjectArray(thread_, vm_, &array, vmMakeClassRef(runtime_, 3), 2, 0), 0u);
    const std::string object = pair("Object", "java.lang"), thrown = pair("Throwable", "java.lang"),
                      main = pair("Main", "net.kov.app"), missing = pair("Missing", "java.lang");
    struct Case {
        const char* what;
        ObjectRef value;
        // Held by reference: the strings declared above the table must live as long as its cases
        // do.
        const std::string& names;
        bool instance, cast;
    };
    // Null passes a cast but is no instance, as in Java. That holds only once the name has led to
    // a class, so an unknown name refuses null too.
    const Case cases[] = {
        {"an instance of its own class", throwable, thrown, true, true},
        {"an instance of a subclass", throwable, object, true, true},
        {"an unrelated class", throwable, main, false, false},
        {"null is no instance but casts", 0, thrown, false, true},
        {"a class found nowhere refuses even null", 0, missing, false, false},
        {"a class found nowhere", throwable, missing, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vmIsInstanceOfNamed(thread_, c.value, bytes(c.names)), c.instance);
        EXPECT_EQ(vmCheckCastToNamed(thread_, c.value, bytes(c.names)), c.cast);
    }
    // The last argument is the array depth to match. A one-dimensional Throwable array also passes
    // as an array of Object, but depth 2, an unrelated or unknown element class, and a plain
    // object are refused.
    EXPECT_TRUE(vmIsArrayOfNamedType(thread_, array, bytes(thrown), 1));
    EXPECT_TRUE(vmIsArrayOfNamedType(thread_, array, bytes(object), 1));
    EXPECT_FALSE(vmIsArrayOfNamedType(thread_, array, bytes(thrown), 2));
    EXPECT_FALSE(vmIsArrayOfNamedType(thread_, array, bytes(main), 1));
    EXPECT_FALSE(vmIsArrayOfNamedType(thread_, array, bytes(missing), 1));
    EXPECT_FALSE(vmIsArrayOfNamedType(thread_, throwable, bytes(thrown), 1));
}

} // namespace
} // namespace tarnel::jvm
