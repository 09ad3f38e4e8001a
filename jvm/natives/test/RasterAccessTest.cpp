// The raster layer's VM services as the natives hand them on: an over-popped
// graphics context stack raises RuntimeException and changes nothing.
#include "jvm/natives/RasterAccess.h"
#include "jvm/natives/test/NativeRowTest.h"
#include "jvm/raster/ContextStack.h"

#include <string>

namespace tarnel::jvm {
namespace {

std::string graphicsClasses() {
    std::string text = R"(
class RuntimeException extends Throwable package java.lang
  method <init> sig ref:RuntimeException args 1 stack 2
    return_void
  end
end
class Graphics
)";
    for (int i = 0; i < 28; ++i)
        text += "  field w" + std::to_string(i) + " int\n";
    return text + "end\n";
}

class RasterAccessTest : public test::NativeRowTest {
protected:
    RasterAccessTest() : NativeRowTest({}, graphicsClasses()) {}
};

TEST_F(RasterAccessTest, OverPoppedContextStackRaisesRuntimeException) {
    NativeRasterAccess access(p.vm);
    const ObjectRef g = vmNewInstance(t, cls("Graphics"));
    ASSERT_NE(g, 0u);
    wrU32(vmMakeWritable(p.vm, g) + 4 * 4, 1);  // depth 1: nothing pushed
    EXPECT_EQ(rasterPopContexts(access, t, g, 1), 0);
    ASSERT_NE(t->pendingException, 0u);
    EXPECT_EQ(vmClassOf(p.vm, t->pendingException), cls("RuntimeException"));
    EXPECT_EQ(rdU32(vmRefToAddress(p.vm, g) + 4 * 4), 1u);
    EXPECT_EQ(rdU32(vmRefToAddress(p.vm, g) + 3 * 4), 0u);
}

} // namespace
} // namespace tarnel::jvm
