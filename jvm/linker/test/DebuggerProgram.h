// The debugger tests' program: two modules (lib, app), main's and waiter's
// threads, and where its instructions lie.
#pragma once

#include "jvm/core/HostServices.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/Opcodes.h"
#include "jvm/core/test/VmProgram.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace tarnel::jvm::test {

inline constexpr const char* kLib = R"(
module lib
class Lib
  method twice static sig int stack 3
    load_word_0
    push_byte 2
    int_mul
    return_word
  end
end
)";

// main: makes data (int[4]) and a Box holding it, lets waiter wait on data,
// then stops at its first load_word_0 (the breakpoint of the tests), prints
// its two locals and twice the first, writes data[1] = 7, wakes waiter,
// hands 250 letters to the debugger and prints 1000 + data[1]. waiter
// prints 99 once woken.
inline constexpr const char* kApp = R"(
module app
import lib
class Box
  field item ref
end
class App
  static data ref
  static box ref
  method print static sig int native
    native_void 1 !print_int
  end
  method yield static native
    native_void 0 !yield
  end
  method wait static sig ref int native
    native_void 2 !wait
  end
  method notify static sig ref native
    native_void 1 !notify
  end
  method debugPrint static sig int native
    native_void 1 !debug_print
  end
  method waiter static stack 4
    get_static 0 $App.data
    monitor_enter
    get_static 0 $App.data
    push_zero
    invoke_static 0 @App.wait
    get_static 0 $App.data
    monitor_exit
    push_byte 99
    invoke_static 0 @App.print
    return_void
  end
  method main static locals 3 stack 5
    push_byte 4
    new_array 5
    put_static 0 $App.data
    new_object %Box
    dup
    get_static 0 $App.data
    put_field &Box.item
    put_static 0 $App.box
    invoke_static 0 @App.yield
    push_byte 10
    store_word_0
    push_byte 20
    store_word_1
    load_word_0
    invoke_static 0 @App.print
    load_word_1
    invoke_static 0 @App.print
    load_word_0
    invoke_static_far =lib 0 @lib:Lib.twice
    invoke_static 0 @App.print
    get_static 0 $App.data
    push_one
    push_byte 7
    store_int_elem
    get_static 0 $App.data
    monitor_enter
    get_static 0 $App.data
    invoke_static 0 @App.notify
    get_static 0 $App.data
    monitor_exit
    push_short 250
    invoke_static 0 @App.debugPrint
    get_static 0 $App.data
    push_one
    load_int_elem
    push_short 1000
    int_add
    invoke_static 0 @App.print
    return_void
  end
end
)";

inline constexpr std::uint32_t kLibIndex = 1, kAppIndex = 2;

// The two modules, and main's and waiter's threads started in that order,
// each with a key object the debugger names it by.
struct Program {
    VmProgram p;
    VmThread* main = nullptr;
    VmThread* waiter = nullptr;
    Program() {
        p.load(kLib);
        p.load(kApp);
        main = startWithKey("App.main");
        waiter = startWithKey("App.waiter");
    }
    VmThread* startWithKey(const std::string& method) {
        VmThread* t = vmStartThreadAt(p.vm, 0, vmModuleTableGet(p.vm, kAppIndex), p.method(method, 1));
        ObjectRef key = 0;
        if (!t || vmAllocArray(t, p.vm, jtype::kInt, &key, 1, 0) != status::kOk) throw std::runtime_error("no thread");
        t->key = key;
        return t;
    }
    // The code offset of the first instruction with this opcode in a method of app (or lib).
    std::uint32_t firstOf(const std::string& method, unsigned opcode, std::uint32_t module = kAppIndex) const {
        const VmModule* m = vmModuleTableGet(p.vm, module);
        std::uint32_t at = p.method(method, module - 1);
        while (m->codeBase[at] != opcode) at += 1 + kOperandLengths[m->codeBase[at]];
        return at;
    }
    std::uint32_t after(std::uint32_t at) const {
        const VmModule* m = vmModuleTableGet(p.vm, kAppIndex);
        return at + 1 + kOperandLengths[m->codeBase[at]];
    }
};

// An event log of two entries at cursors 5 and 9 behind the host's
// services: a text of source 0x1122 ("app", type 4) and an exception trace.
namespace fakelog {
inline constexpr std::uint32_t kText = 5, kTrace = 9;
inline const std::vector<std::uint8_t> kTextData = {'h', 'e', 'l', 'l', 'o'};
// Class module 2 (u16, low byte first), 2 frames, class index 3; frames
// {module 2, offset 0x10} and {module 1, offset 0x20}; the message.
inline const std::vector<std::uint8_t> kTraceData = {2, 0, 2, 3, 0, 2, 0, 0x10, 0, 1, 0, 0x20, 'b', 'o', 'o', 'm', 0};
inline const std::vector<std::uint8_t>& data(std::uint32_t c) { return c == kText ? kTextData : kTraceData; }
inline VmHostServices services() {
    VmHostServices h;
    h.vmEventLogNext = [](std::uint32_t c) -> std::uint32_t { return c == 0 ? kText : c == kText ? kTrace : 0; };
    h.vmEventLogCount = []() -> std::uint32_t { return 2; };
    h.vmEventLogGuid = [](std::uint32_t c) -> std::uint64_t { return c == kText ? 0x1122 : 0x3344; };
    h.vmEventLogTime = [](std::uint32_t c) -> std::uint64_t { return c * 1000; };
    h.vmEventLogLevel = [](std::uint32_t) -> std::uint8_t { return 3; };
    h.vmEventLogData = [](std::uint32_t c) { return data(c).data(); };
    h.vmEventLogDataLength = [](std::uint32_t c) { return static_cast<std::uint32_t>(data(c).size()); };
    h.vmEventLogRegisteredName = [](std::uint64_t guid, std::vector<std::uint8_t>* name) {
        if (guid != 0x1122) return false;
        *name = {'a', 'p', 'p'};
        return true;
    };
    h.vmEventLogRegisteredType = [](std::uint64_t guid) -> std::uint32_t { return guid == 0x1122 ? 4 : 0; };
    return h;
}
} // namespace fakelog

} // namespace tarnel::jvm::test
