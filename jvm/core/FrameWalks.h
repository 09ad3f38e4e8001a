// FrameWalks: questions asked of a thread's frames and of the frame area.
//
// The calling module (who called the code that asks, optionally skipping
// frames of the same module and of modules that link it as an extra
// sibling), the class context (the classes of the frames on the stack), the
// operand base of the top frame, a push onto the operand stack for native
// bodies, and the consistency check of the frame area that the fast reset
// runs before it trusts the stacks left by the previous run.
#pragma once

#include "jvm/core/ObjectHeader.h"

#include <cstdint>

namespace tarnel::jvm {

struct VmInstance;
struct VmModule;
struct VmThread;
struct VmFrame;

// True when `moduleIndex` sits in one of m's module slots beyond those its
// data section declares (siblings added when the module was linked).
bool vmModuleHasExtraSibling(const VmModule* m, std::uint32_t moduleIndex);

// The module that called into frame f's saved module, walking down until the
// bottom frame; with skipSame, frames of that same module are passed over;
// with skipRelated also frames of modules that hold it as an extra sibling.
VmModule* vmCallingModule(const VmInstance* vm, const VmFrame* f, bool skipSame, bool skipRelated);
// vmCallingModule for the thread's top frame: the module's code-record handle
// or display name, 0 / null without frames.
std::uint32_t vmCallingModuleHandle(const VmThread* t, bool skipSame, bool skipRelated);
const char* vmCallingModuleName(const VmThread* t, bool skipSame, bool skipRelated);
// An int array of the code-record handles of the module runs on the stack,
// top first; 0 when the array cannot be made.
ObjectRef vmCallingModuleHandles(VmThread* t);
// An array of the class objects of the frames with a saved position, top
// first; positions outside every class stay null at the end. 0 when the
// array or a class object cannot be made.
ObjectRef vmClassContext(VmThread* t);

// The class of module m whose code range holds code offset pc, or kNoClass.
ClassRef vmClassAtCode(const VmModule* m, std::uint32_t pc);

// The first operand slot of the top frame (behind its locals).
std::uint32_t* vmOperandBase(const VmThread* t);
// Pushes one slot onto the thread's operand stack.
void vmPushResult(VmThread* t, std::uint32_t value);

// Walks the frame-area blocks and checks each against its owning thread.
bool vmCheckFrameArea(const VmInstance* vm);

} // namespace tarnel::jvm
