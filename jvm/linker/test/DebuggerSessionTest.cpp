// The debugger agent driven by a scripted client over a link pair behind the
// fake host's debugger slots: attach, breakpoints, steps, locals, returned
// values, watches, the heap walk, thread states, output text, protocol errors
// and detaching while the program runs on.
#include "jvm/core/HostServices.h"
#include "jvm/core/Interpreter.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/LockChecks.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/RunLoop.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/Opcodes.h"
#include "jvm/core/Profiler.h"
#include "jvm/core/test/VmProgram.h"
#include "jvm/linker/DebuggerAgent.h"
#include "jvm/linker/test/DebuggerClient.h"
#include "jvm/linker/test/DebuggerProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <thread>

namespace tarnel::jvm::test {
namespace {

// The client's script on its own thread, its link paired with the fake
// host's debugger connection. The script's end closes its connection; the
// end of the object closes the VM's side too and waits for the script.
class ScriptedClient {
public:
    explicit ScriptedClient(std::function<void(DebuggerClient&)> script) {
        platform::LoopbackLink vmEnd, clientEnd;
        if (!platform::makeLinkPair(vmEnd, clientEnd)) throw std::runtime_error("no link pair");
        VmProgram::host().debuggerLink = std::move(vmEnd);
        thread_ = std::thread([script = std::move(script), link = std::move(clientEnd)]() mutable {
            DebuggerClient c(std::move(link));
            script(c);
        });
    }
    ~ScriptedClient() {
        VmProgram::host().debuggerLink.shutdown();
        thread_.join();
        VmProgram::host().debuggerLink.close();
    }
    VmStatus attach(VmInstance* vm) { return vmDebuggerSessionStart(vm, VmProgram::host().debuggerLink.fd()); }

private:
    std::thread thread_;
};

constexpr std::uint8_t kEventBreakpoint = 133, kEventStep = 134, kEventOutput = 141;

void authenticate(DebuggerClient& c) {
    std::optional<Reply> r = c.call(83);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->u32(), 0u);  // failures
    EXPECT_EQ(r->u32(), 2u);
    EXPECT_EQ(r->u32(), 0u);  // no password required
    EXPECT_TRUE(r->consumed());
}

std::uint32_t u32Reply(DebuggerClient& c, std::uint8_t code, std::initializer_list<Field> fields = {}) {
    std::optional<Reply> r = c.call(code, fields);
    return r ? r->u32() : 0xDEADBEEF;
}

TEST(DebuggerSession, ScriptedSessionStopsInspectsStepsAndDetaches) {
    Program reference;
    ASSERT_EQ(reference.p.run(), status::kOk);
    const std::string plain = VmProgram::host().output;
    ASSERT_EQ(plain, "value=10\nvalue=20\nvalue=20\nvalue=1007\nvalue=99\n");

    Program g;
    const std::uint32_t bp = g.firstOf("App.main", op::load_word_0);
    const std::uint32_t twiceCall = g.firstOf("App.main", op::invoke_static_far);
    const std::uint32_t libTwice = g.p.method("Lib.twice", 0);
    const std::uint32_t libReturn = g.firstOf("Lib.twice", op::return_word, kLibIndex);
    const ObjectRef waiterKey = g.waiter->key;
    std::string clientOutput;
    ScriptedClient client([&](DebuggerClient& c) {
        authenticate(c);
        std::optional<Reply> version = c.call(1);
        ASSERT_TRUE(version);
        EXPECT_EQ(version->u32(), 1u);
        EXPECT_EQ(version->u32(), 18u);
        EXPECT_EQ(version->u32(), 0u);
        ASSERT_TRUE(c.call(33, {u32(kAppIndex), u32(bp)}));
        ASSERT_TRUE(c.call(2));  // resume: the VM runs

        ASSERT_EQ(c.event(), kEventBreakpoint);
        EXPECT_EQ(u32Reply(c, 16, {u32(0)}), bp);
        EXPECT_EQ(u32Reply(c, 18, {u32(0), u32(0)}), 10u);
        EXPECT_EQ(u32Reply(c, 18, {u32(0), u32(1)}), 20u);
        ASSERT_TRUE(c.call(20, {u32(0), u32(0), u32(111)}));
        ASSERT_TRUE(c.call(21, {u32(0), u32(1), u64(0x3'0000'00DEull)}));
        std::optional<Reply> wide = c.call(19, {u32(0), u32(1)});
        ASSERT_TRUE(wide);
        EXPECT_EQ(wide->u64(), 0x3'0000'00DEull);
        EXPECT_EQ(u32Reply(c, 18, {u32(0), u32(1)}), 222u);

        // The code as stored: 0 at the breakpoint, its opcode in the list.
        std::optional<Reply> code = c.call(37, {u32(kAppIndex), u32(bp), u32(4)});
        ASSERT_TRUE(code);
        EXPECT_EQ(code->u32(), 4u);
        EXPECT_EQ(code->u8(), 0u);
        code->u8(), code->u8(), code->u8();
        EXPECT_EQ(code->u8(), op::load_word_0);
        EXPECT_EQ(code->u32(), 0u);
        EXPECT_EQ(code->u8(), 0u);
        EXPECT_TRUE(code->consumed());

        // waiter waits on data.
        std::optional<Reply> state = c.call(14, {u32(waiterKey)});
        ASSERT_TRUE(state);
        EXPECT_EQ(state->u8(), 146u);
        const ObjectRef data = state->u32();
        EXPECT_NE(data, 0u);

        const std::uint32_t depth = u32Reply(c, 12);
        ASSERT_TRUE(c.call(4));  // step over: the next instruction, same depth
        ASSERT_EQ(c.event(), kEventStep);
        EXPECT_EQ(u32Reply(c, 16, {u32(0)}), bp + 1);
        EXPECT_EQ(u32Reply(c, 12), depth);
        for (int guard = 0; guard < 20 && u32Reply(c, 16, {u32(0)}) != twiceCall; ++guard) {
            ASSERT_TRUE(c.call(4));
            ASSERT_EQ(c.event(), kEventStep);
            EXPECT_EQ(u32Reply(c, 12), depth);
        }
        ASSERT_EQ(u32Reply(c, 16, {u32(0)}), twiceCall);
        ASSERT_TRUE(c.call(3));  // step into Lib.twice
        ASSERT_EQ(c.event(), kEventStep);
        EXPECT_EQ(u32Reply(c, 15, {u32(0)}), kLibIndex);
        EXPECT_EQ(u32Reply(c, 16, {u32(0)}), libTwice);
        EXPECT_EQ(u32Reply(c, 12), depth + 1);
        ASSERT_TRUE(c.call(5));  // step out: in the caller
        ASSERT_EQ(c.event(), kEventStep);
        EXPECT_EQ(u32Reply(c, 15, {u32(0)}), kAppIndex);
        EXPECT_EQ(u32Reply(c, 16, {u32(0)}), g.after(twiceCall));
        EXPECT_EQ(u32Reply(c, 12), depth);
        std::optional<Reply> returned = c.call(90);
        ASSERT_TRUE(returned);
        EXPECT_EQ(returned->u8(), 5u);
        EXPECT_EQ(returned->u32(), 222u);  // twice the written local
        std::optional<Reply> where = c.call(91);
        ASSERT_TRUE(where);
        EXPECT_EQ(where->u32(), kLibIndex);
        EXPECT_EQ(where->u32(), libReturn);

        // A watch on data[1]: the program's write stops it.
        ASSERT_TRUE(c.call(35, {u32(data), u32(1), u32(4)}));
        ASSERT_TRUE(c.call(2));
        ASSERT_EQ(c.event(), kEventBreakpoint);
        std::optional<Reply> element = c.call(31, {u32(data), u32(1)});
        ASSERT_TRUE(element);
        EXPECT_EQ(element->u8(), 5u);
        EXPECT_EQ(element->u32(), 7u);
        ASSERT_TRUE(c.call(36, {u32(data), u32(1)}));

        // The objects that reference data: the box.
        EXPECT_EQ(u32Reply(c, 95, {u32(data), u32(0), u32(0)}), 1u);
        std::optional<Reply> entries = c.call(96);
        ASSERT_TRUE(entries);
        const ObjectRef box = entries->u32();
        EXPECT_NE(box, 0u);
        entries->u16();
        EXPECT_EQ(entries->u32() & 1u, 1u);  // valid
        EXPECT_EQ(entries->u8(), 7u);        // a plain object of class Box
        EXPECT_EQ(entries->u32(), kAppIndex);
        EXPECT_EQ(entries->u32(), 0u);
        entries->u32(), entries->u32(), entries->u32();
        EXPECT_EQ(entries->u32(), 0u);  // the end
        EXPECT_TRUE(entries->consumed());
        EXPECT_EQ(u32Reply(c, 96), 0u);  // every entry was handed out
        ASSERT_TRUE(c.call(97));
        std::optional<Reply> path = c.call(99, {u32(box), u32(data)});
        ASSERT_TRUE(path);
        EXPECT_EQ(path->u32(), 2u);
        EXPECT_EQ(path->u32(), data);
        EXPECT_EQ(path->u32(), box);
        std::optional<Reply> none = c.call(99, {u32(data), u32(box)});  // int arrays reference nothing
        ASSERT_TRUE(none);
        EXPECT_EQ(none->u32(), 0u);

        // 250 letters for the debugger, in pieces of 100, 100 and 50.
        ASSERT_TRUE(c.call(2));
        ASSERT_EQ(c.event(), kEventOutput);
        for (std::uint32_t want : {100u, 100u, 50u, 0u}) {
            std::optional<Reply> piece = c.call(64);
            ASSERT_TRUE(piece);
            const std::string text = piece->text();
            EXPECT_EQ(text.size(), want);
            clientOutput += text;
        }
        // The script ends: the connection closes and the VM runs on.
    });
    ASSERT_EQ(client.attach(g.p.vm), status::kOk);
    // The breakpoint, the steps, the watch and the output happen while it runs.
    ASSERT_EQ(g.p.run(), status::kOk);
    EXPECT_EQ(g.p.vm->debuggerSession, nullptr);
    EXPECT_EQ(g.p.vm->handlerTable, vmHandlerTable());  // the normal view again
    const std::string& out = VmProgram::host().output;
    EXPECT_EQ(out, "value=111\nvalue=222\nvalue=222\nvalue=1007\nvalue=99\n");
    // After the detach the program ends as it does without a debugger.
    EXPECT_EQ(out.substr(out.find("value=1007")), plain.substr(plain.find("value=1007")));
    std::string letters;
    for (int i = 0; i < 250; ++i) letters += static_cast<char>('a' + i % 26);
    EXPECT_EQ(clientOutput, letters);
    EXPECT_GT(VmProgram::host().pauseEnters, 0u);
    EXPECT_EQ(VmProgram::host().pauseEnters, VmProgram::host().pauseLeaves);
}

// Codes the debugger may not send end the session with no reply, and the
// program runs on without a debugger.
TEST(DebuggerSession, ProtocolErrorsEndTheSessionWithNoReply) {
    struct Case {
        const char* name;
        bool authenticateFirst;
        std::string frame;
    };
    const Case cases[] = {
        {"a command before authentication", false, std::string("\x01", 1)},
        {"code 0", true, std::string("\x00", 1)},
        {"a code above 112", true, std::string("\x71", 1)},
        {"unassigned code 53", true, std::string("\x35", 1)},
        {"unassigned code 60", true, std::string("\x3C", 1)},
        {"unassigned code 92", true, std::string("\x5C", 1)},
        {"an empty frame", true, std::string()},
        {"a refused password", false, std::string("\x52\0\0\0\x01wrong\0", 11)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Program g;
        VmProgram::host().debuggerPassword = "sesame";
        VmStatus attached = 0;
        {
            ScriptedClient client([&](DebuggerClient& c) {
                if (k.authenticateFirst) {
                    std::optional<Reply> r = c.call(82, {u32(1), raw("sesame")});
                    ASSERT_TRUE(r);
                    EXPECT_EQ(r->u32(), 1u);
                }
                ASSERT_TRUE(c.sendFrame(k.frame));
                EXPECT_FALSE(c.receive());  // nothing comes until the VM's side closes
            });
            attached = client.attach(g.p.vm);
        }
        EXPECT_EQ(attached, kSessionLost);
        EXPECT_EQ(g.p.vm->debuggerSession, nullptr);
        EXPECT_EQ(g.p.vm->handlerTable, vmHandlerTable());
        EXPECT_EQ(g.p.run(), status::kOk);
        EXPECT_EQ(VmProgram::host().output, "value=10\nvalue=20\nvalue=20\nvalue=1007\nvalue=99\n");
        EXPECT_EQ(VmProgram::host().passwordFailures, k.frame.size() > 1 && k.frame[0] == 82 ? 1u : 0u);
    }
}

// With a password set, 83 reports it required; 82 with the right text
// (ended by a zero byte or by the frame's end) opens every command. The
// text never reaches the VM's output.
TEST(DebuggerSession, PasswordOpensTheCommands) {
    for (const std::string& text : {std::string("sesame", 6), std::string("sesame\0", 7)}) {
        Program g;
        VmProgram::host().debuggerPassword = "sesame";
        ScriptedClient client([&](DebuggerClient& c) {
            std::optional<Reply> r = c.call(83);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->u32(), 0u);
            EXPECT_EQ(r->u32(), 2u);
            EXPECT_EQ(r->u32(), 1u);  // required
            r = c.call(82, {u32(1), raw(text)});
            ASSERT_TRUE(r);
            EXPECT_EQ(r->u32(), 1u);
            EXPECT_TRUE(r->consumed());
            r = c.call(1);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->u32(), 1u);
            ASSERT_TRUE(c.call(2));
        });
        ASSERT_EQ(client.attach(g.p.vm), status::kOk);
        EXPECT_NE(g.p.vm->debuggerSession, nullptr);
        EXPECT_EQ(g.p.run(), status::kOk);
        EXPECT_EQ(VmProgram::host().output.find("sesame"), std::string::npos);
        EXPECT_EQ(vmDebuggerSessionEnd(g.p.vm), status::kOk);
        EXPECT_EQ(g.p.vm->handlerTable, vmHandlerTable());
    }
}

// A second attach while a session exists is refused and changes nothing.
TEST(DebuggerSession, AttachingTwiceIsRefused) {
    Program g;
    ScriptedClient client([](DebuggerClient& c) {
        authenticate(c);
        ASSERT_TRUE(c.call(2));
    });
    ASSERT_EQ(client.attach(g.p.vm), status::kOk);
    void* session = g.p.vm->debuggerSession;
    EXPECT_EQ(vmDebuggerSessionStart(g.p.vm, -1), kSessionExists);
    EXPECT_EQ(g.p.vm->debuggerSession, session);
    EXPECT_EQ(vmDebuggerSessionEnd(g.p.vm), status::kOk);
}

// Request fields beyond the received frame read as 0, and command 37 never
// reads past the code's end; command 45 takes only a pc inside the method.
TEST(DebuggerSession, ShortFramesCodeWindowAndPcChecks) {
    Program g;
    const VmModule* app = vmModuleTableGet(g.p.vm, kAppIndex);
    const std::uint32_t size = vmModuleCodeSize(app);
    const std::uint32_t bp = g.firstOf("App.main", op::load_word_0);
    const std::uint32_t waiter = g.p.method("App.waiter", 1);
    ScriptedClient client([&](DebuggerClient& c) {
        authenticate(c);
        struct Window {
            std::uint32_t offset, length, want;
        };
        for (const Window w : {Window{size - 3, 100, 3}, Window{0, 5000, 512}, Window{size, 4, 0}, Window{size + 9, 4, 0}}) {
            std::optional<Reply> r = c.call(37, {u32(kAppIndex), u32(w.offset), u32(w.length)});
            ASSERT_TRUE(r);
            EXPECT_EQ(r->u32(), std::min(w.want, size)) << w.offset;
        }
        std::optional<Reply> unknown = c.call(37, {u32(77), u32(0), u32(4)});
        ASSERT_TRUE(unknown);
        EXPECT_EQ(unknown->u32(), 0u);
        EXPECT_EQ(unknown->u8(), 0u);
        EXPECT_TRUE(unknown->consumed());
        // A module index cut short reads as module 0: nothing is set.
        ASSERT_TRUE(c.sendFrame(std::string("\x21\0\0", 3)));
        ASSERT_TRUE(c.receive());
        std::optional<Reply> clean = c.call(37, {u32(kAppIndex), u32(0), u32(512)});
        ASSERT_TRUE(clean);
        for (std::uint32_t n = clean->u32(), i = 0; i < n; ++i) clean->u8();
        EXPECT_EQ(clean->u8(), 0u);  // no breakpoint in the list
        EXPECT_TRUE(clean->consumed());
        ASSERT_TRUE(c.call(33, {u32(kAppIndex), u32(bp)}));
        ASSERT_TRUE(c.call(2));
        ASSERT_EQ(c.event(), kEventBreakpoint);
        EXPECT_EQ(u32Reply(c, 16, {u32(0)}), bp);
        for (const std::uint32_t pc : {waiter, 0u, size + 5, 0x10000u + bp + 1}) {
            ASSERT_TRUE(c.call(45, {u32(pc)}));
            EXPECT_EQ(u32Reply(c, 16, {u32(0)}), pc == 0x10000u + bp + 1 ? bp + 1 : bp) << pc;
            ASSERT_TRUE(c.call(45, {u32(bp)}));
        }
        ASSERT_TRUE(c.call(2));
    });
    ASSERT_EQ(client.attach(g.p.vm), status::kOk);
    EXPECT_EQ(g.p.run(), status::kOk);
    EXPECT_EQ(VmProgram::host().output, "value=10\nvalue=20\nvalue=20\nvalue=1007\nvalue=99\n");
    vmDebuggerSessionEnd(g.p.vm);
}

// The root and throwable classes of the exception programs (module 1).
constexpr const char* kThrowableClasses = R"(
module exc
class Object
end
class Throwable extends Object
  field message ref
  field trace ref
end
class Mine extends Throwable
end
)";

// Loads an exception program: its classes after the throwable ones, which
// become the VM's well-known root and throwable classes.
void loadThrowing(VmProgram& p, const char* classes) {
    p.load(std::string(kThrowableClasses) + classes);
    const auto& names = p.assembled().classNames;
    auto cls = [&](const char* name) {
        return vmMakeClassRef(1, static_cast<std::uint32_t>(std::find(names.begin(), names.end(), name) - names.begin()));
    };
    vmSetWellKnownClass(p.vm, WellKnownClass::kRoot, cls("Object"));
    vmSetWellKnownClass(p.vm, WellKnownClass::kThrowable, cls("Throwable"));
}

// The first instruction with this opcode in a method of module 1.
std::uint32_t firstOpcode(const VmProgram& p, const char* method, unsigned opcode) {
    const VmModule* m = vmModuleTableGet(p.vm, 1);
    std::uint32_t at = p.method(method);
    while (m->codeBase[at] != opcode) at += 1 + kOperandLengths[m->codeBase[at]];
    return at;
}

constexpr const char* kThrowing = R"(
class T
  method catcher static stack 3
  from:
    new_object %Mine
    throw
  to:
    return_void
  handler:
    pop
    return_void
    catch from to handler Mine
  end
  method run static stack 3
    invoke_static 0 @T.catcher
    new_object %Mine
    throw
  end
end
)";

// An uncaught exception always gives 131; a caught one only while reporting
// of caught exceptions is on (its start); none while collection is inhibited.
TEST(DebuggerSession, ExceptionEvents) {
    struct Case {
        const char* name;
        bool reportCaught;
        bool inhibited;
        std::vector<std::uint32_t> caughtFlags;  // of the events that arrive, in order
    };
    const Case cases[] = {
        {"reporting caught exceptions", true, false, {1, 0}},
        {"caught exceptions not reported", false, false, {0}},
        {"collection inhibited", true, true, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        VmProgram p;
        loadThrowing(p, kThrowing);
        const std::uint32_t throwAt = firstOpcode(p, "T.run", op::throw_);
        p.start("T.run");
        std::vector<std::uint32_t> flags;
        std::vector<std::uint32_t> pcs;
        {
            ScriptedClient client([&](DebuggerClient& c) {
                authenticate(c);
                if (!k.reportCaught) {
                    ASSERT_TRUE(c.call(68, {u32(0)}));
                }
                ASSERT_TRUE(c.call(2));
                while (c.event() == 131) {
                    std::optional<Reply> r = c.call(43);
                    ASSERT_TRUE(r);
                    EXPECT_NE(r->u32(), 0u);
                    flags.push_back(r->u8());
                    pcs.push_back(u32Reply(c, 16, {u32(0)}));
                    ASSERT_TRUE(c.call(2));
                }
            });
            ASSERT_EQ(client.attach(p.vm), status::kOk);
            p.vm->collectionInhibitCount = k.inhibited ? 1 : 0;
            EXPECT_EQ(p.run(), kRunUncaught);
            p.vm->collectionInhibitCount = 0;
            vmDebuggerSessionEnd(p.vm);
        }
        EXPECT_EQ(flags, k.caughtFlags);
        if (!k.inhibited) {
            ASSERT_FALSE(pcs.empty());
            EXPECT_EQ(pcs.back(), throwAt);  // the pc names the throwing instruction
        }
    }
}

constexpr const char* kAllocating = R"(
module alloc
class Box
  field item ref
end
class A
  method collect static sig int native
    native_void 1 !collect
  end
  method run static stack 3
    push_byte 3
    new_array 2
    pop
    new_object %Box
    pop
    push_one
    invoke_static 0 @A.collect
    return_void
  end
end
)";

// While command 69 has them on, each new array and object (the module's
// statics among them) stops the VM with event 135 and command 44 names it;
// a watch on an object whose handle is then freed gives 133 once and is gone.
TEST(DebuggerSession, AllocationEventsAndAWatchOnAFreedObject) {
    VmProgram p;
    p.load(kAllocating);
    p.start("A.run");
    std::vector<std::uint32_t> events;
    ObjectRef bytes = 0, box = 0;
    {
        ScriptedClient client([&](DebuggerClient& c) {
            authenticate(c);
            ASSERT_TRUE(c.call(69, {u32(1)}));
            ASSERT_TRUE(c.call(2));
            std::uint32_t e = c.event();
            for (; e == 135 && !box; e = c.event()) {
                const ObjectRef o = u32Reply(c, 44);
                std::optional<Reply> d = c.call(26, {u32(o)});
                ASSERT_TRUE(d);
                const std::uint32_t tag = d->u8(), first = d->u32(), second = d->u32();
                if (tag == 8 && first == 3 && second >> 16 == 0x0102) {  // byte[3]: u8 1 dimension, u8 type 2
                    bytes = o;
                    ASSERT_TRUE(c.call(35, {u32(o), u32(0), u32(1)}));
                }
                if (tag == 7 && first == 1 && second == 0) {  // module alloc, class Box
                    box = o;
                    ASSERT_TRUE(c.call(69, {u32(0)}));
                }
                ASSERT_TRUE(c.call(2));
            }
            for (; e != 0; e = c.event()) {
                events.push_back(e);
                ASSERT_TRUE(c.call(2));
            }
        });
        ASSERT_EQ(client.attach(p.vm), status::kOk);
        EXPECT_EQ(p.run(), status::kOk);
        vmDebuggerSessionEnd(p.vm);
    }
    EXPECT_NE(bytes, 0u);
    EXPECT_NE(box, 0u);
    // The collection frees the array: its watch reports once.
    EXPECT_EQ(events, std::vector<std::uint32_t>{kEventBreakpoint});
}

// A frame stopped at its method's first instruction has its locals laid
// out as the entry lays them: the arguments first, the count from the
// method. An argument written there is the one the method uses.
TEST(DebuggerSession, LocalsOfAMethodStoppedAtItsFirstInstruction) {
    struct Case {
        const char* name;
        bool inTwice;  // stopped by a breakpoint at Lib.twice's first instruction, else main's at attach
        std::uint32_t frames, localCount, local, value;
        std::uint32_t written;  // written into that local, 0: nothing
        const char* output;
    };
    const Case cases[] = {
        {"main at attach", false, 1, 3, 2, 0, 0, "value=10\nvalue=20\nvalue=20\nvalue=1007\nvalue=99\n"},
        {"an argument at the call", true, 2, 1, 0, 10, 0, "value=10\nvalue=20\nvalue=20\nvalue=1007\nvalue=99\n"},
        {"an argument written", true, 2, 1, 0, 10, 21, "value=10\nvalue=20\nvalue=42\nvalue=1007\nvalue=99\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Program g;
        const std::uint32_t libTwice = g.p.method("Lib.twice", 0);
        ScriptedClient client([&](DebuggerClient& c) {
            authenticate(c);
            if (k.inTwice) {
                ASSERT_TRUE(c.call(33, {u32(kLibIndex), u32(libTwice)}));
                ASSERT_TRUE(c.call(2));
                ASSERT_EQ(c.event(), kEventBreakpoint);
                EXPECT_EQ(u32Reply(c, 16, {u32(0)}), libTwice);
            }
            EXPECT_EQ(u32Reply(c, 12), k.frames);
            EXPECT_EQ(u32Reply(c, 17, {u32(0)}), k.localCount);
            EXPECT_EQ(u32Reply(c, 18, {u32(0), u32(k.local)}), k.value);
            EXPECT_EQ(u32Reply(c, 18, {u32(0), u32(k.localCount)}), 0u);  // beyond the locals
            EXPECT_EQ(u32Reply(c, 22, {u32(0)}), 0u);                     // an empty operand stack
            if (k.written) {
                ASSERT_TRUE(c.call(20, {u32(0), u32(k.local), u32(k.written)}));
                EXPECT_EQ(u32Reply(c, 18, {u32(0), u32(k.local)}), k.written);
            }
            ASSERT_TRUE(c.call(2));
        });
        ASSERT_EQ(client.attach(g.p.vm), status::kOk);
        EXPECT_EQ(g.p.run(), status::kOk);
        EXPECT_EQ(VmProgram::host().output, k.output);
        vmDebuggerSessionEnd(g.p.vm);
    }
}

constexpr const char* kCatching = R"(
class T
  method run static locals 1 stack 3
  from:
    new_object %Mine
    throw
  to:
    return_void
  handler:
    store_ref_0
    return_void
    catch from to handler Mine
  end
end
)";

// With a debugger attached, a handler whose first instruction stores the
// exception holds it in that local already when it stops there: read as
// the code runs, through the breakpoint set on that instruction.
TEST(DebuggerSession, AHandlerStoppedAtItsFirstInstructionShowsTheCaughtException) {
    VmProgram p;
    loadThrowing(p, kCatching);
    const std::uint32_t handler = firstOpcode(p, "T.run", op::store_ref_0);
    p.start("T.run");
    ObjectRef thrown = 0, inLocal = 1;
    {
        ScriptedClient client([&](DebuggerClient& c) {
            authenticate(c);
            ASSERT_TRUE(c.call(33, {u32(1), u32(handler)}));
            ASSERT_TRUE(c.call(2));
            ASSERT_EQ(c.event(), 131u);
            thrown = u32Reply(c, 44);
            ASSERT_TRUE(c.call(2));
            ASSERT_EQ(c.event(), kEventBreakpoint);
            EXPECT_EQ(u32Reply(c, 16, {u32(0)}), handler);
            inLocal = u32Reply(c, 18, {u32(0), u32(0)});
            ASSERT_TRUE(c.call(2));
        });
        ASSERT_EQ(client.attach(p.vm), status::kOk);
        EXPECT_EQ(p.run(), status::kOk);
        vmDebuggerSessionEnd(p.vm);
    }
    EXPECT_NE(thrown, 0u);
    EXPECT_EQ(inLocal, thrown);
}

// One reply field the test expects: a value of 1, 2 or 4 bytes.
struct Want {
    std::uint64_t value;
    unsigned bytes;
};
Want w8(std::uint64_t v) { return {v, 1}; }
Want w16(std::uint64_t v) { return {v, 2}; }
Want w32(std::uint64_t v) { return {v, 4}; }

Want w64(std::uint64_t v) { return {v, 8}; }

// A command, its request fields and the reply fields it must answer.
struct Case {
    std::string name;
    std::uint8_t code;
    std::vector<Field> request;
    std::vector<Want> reply;
};

// Sends each case's command and compares its reply field by field; the
// names of the cases whose reply differs (with what came) go to `failures`.
void runCases(DebuggerClient& c, const std::vector<Case>& cases, std::vector<std::string>* failures) {
    for (const Case& k : cases) {
        std::vector<std::uint8_t> frame{k.code};
        for (const Field& f : k.request) {
            for (char ch : f.raw) frame.push_back(static_cast<std::uint8_t>(ch));
            for (unsigned i = f.bytes; i-- > 0;) frame.push_back(static_cast<std::uint8_t>(f.value >> (8 * i)));
        }
        ASSERT_TRUE(c.sendFrame(std::string(frame.begin(), frame.end()))) << k.name;
        std::optional<Reply> r = c.receive();
        ASSERT_TRUE(r) << k.name;
        bool same = true;
        std::string got;
        for (const Want& want : k.reply) {
            const std::uint64_t v = r->take(want.bytes);
            got += " " + std::to_string(v);
            same = v == want.value && same;
        }
        if (!same || !r->consumed()) failures->push_back(k.name + ":" + got + " of " + std::to_string(r->size()));
    }
}

// The commands that list and describe threads, processes, modules,
// monitors and objects, as a table over the program stopped at its
// breakpoint (waiter waits on data; box holds data).
TEST(DebuggerSession, ListingAndDescribingCommands) {
    Program g;
    const std::uint32_t bp = g.firstOf("App.main", op::load_word_0);
    VmInstance* vm = g.p.vm;
    const ObjectRef mainKey = g.main->key, waiterKey = g.waiter->key;
    std::vector<std::uint32_t> processIds;
    for (const VmProcess& p : vm->processTable)
        if (p.processObject) processIds.push_back(static_cast<std::uint32_t>(p.processId));
    const std::uint32_t waiterProcess = static_cast<std::uint32_t>(vm->processTable[g.waiter->processIndex].processId);
    const std::uint32_t libTime = rdU32(vmModuleRecordBytes(vmModuleTableGet(vm, kLibIndex)) + 12);
    std::vector<std::string> failures;
    ScriptedClient client([&](DebuggerClient& c) {
        authenticate(c);
        ASSERT_TRUE(c.call(33, {u32(kAppIndex), u32(bp)}));
        ASSERT_TRUE(c.call(2));
        ASSERT_EQ(c.event(), kEventBreakpoint);
        std::optional<Reply> state = c.call(14, {u32(waiterKey)});
        ASSERT_TRUE(state);
        state->u8();
        const ObjectRef data = state->u32();
        const std::uint32_t dataOwner = vm->handles.ownerInfo[vmRefHandle(data)];
        const ObjectRef hello = u32Reply(c, 42, {u32(5), raw("hello")});
        const ObjectRef cut = u32Reply(c, 42, {u32(100), raw("hi")});  // the text as far as the frame goes
        std::vector<Want> processList{w32(processIds.size())}, heapUsed = processList, heapLimits = processList,
                                                              names = processList;
        for (std::uint32_t id : processIds) processList.push_back(w32(id));
        for (const VmProcess& p : vm->processTable) {
            if (!p.processObject) continue;
            heapUsed.push_back(w32(p.heapBytes));
            heapLimits.push_back(w32(p.heapLimit));
            names.push_back(w32(0));  // the test's processes have no name
        }
        const std::vector<Case> cases = {
            {"7 the used process slots", 7, {}, processList},
            {"65 their time used", 65, {}, heapUsed},
            {"66 their time quotas", 66, {}, heapLimits},
            {"67 their name objects", 67, {}, names},
            {"9 the loaded modules", 9, {}, {w32(2), w32(kLibIndex), w32(kAppIndex)}},
            {"109 from the first", 109, {u32(0)}, {w32(2), w32(kLibIndex), w32(kAppIndex), w32(0)}},
            {"109 above lib", 109, {u32(kLibIndex)}, {w32(1), w32(kAppIndex), w32(0)}},
            {"109 above the last", 109, {u32(kAppIndex)}, {w32(0), w32(0)}},
            {"13 the waiter's process", 13, {u32(waiterKey)}, {w32(waiterProcess)}},
            {"13 no thread", 13, {u32(0)}, {w32(0)}},
            {"25 a module's name and time", 25, {u32(kLibIndex)}, {w16(3), w8('l'), w8('i'), w8('b'), w32(libTime)}},
            {"25 an unknown module", 25, {u32(999)}, {w16(0)}},
            {"55 data's owner: module and context", 55, {u32(data)}, {w32(dataOwner & 0xFFFF), w32(dataOwner >> 16)}},
            {"55 no object", 55, {u32(0)}, {w32(0), w32(0)}},
            {"56 the process that made data", 56, {u32(data)}, {w32(vm->handles.ownerProcess[vmRefHandle(data)])}},
            {"57 a valid object in RAM", 57, {u32(data)}, {w8(1)}},
            {"57 no object", 57, {u32(0)}, {w8(0)}},
            {"101 a thread's key object", 101, {u32(mainKey)}, {w32(0x101)}},
            {"80 data's monitor has no owner", 80, {u32(data)}, {w32(0)}},
            {"87 data's waiters", 87, {u32(data)}, {w32(1), w32(waiterKey)}},
            {"88 no one enters data's monitor", 88, {u32(data)}, {w32(0)}},
            {"85 the first monitor", 85, {u32(0), u32(0)}, {w32(data)}},
            {"85 none after data's", 85, {u32(0), u32(data)}, {w32(0)}},
            {"85 none owned by the waiter", 85, {u32(waiterKey), u32(0)}, {w32(0)}},
            {"89 a string's array description", 89, {u32(hello)}, {w8(8), w32(5), w8(1), w8(jtype::kByte)}},
            {"89 a string cut at the frame's end", 89, {u32(cut)}, {w8(8), w32(2), w8(1), w8(jtype::kByte)}},
            {"89 no string", 89, {u32(data)}, {w8(10)}},
            {"94 data's size", 94, {u32(data)}, {w16(16)}},
            {"94 no object", 94, {u32(0)}, {w16(0)}},
            {"102 string elements", 102, {u32(hello), u32(1), u32(3)}, {w32(3), w16('e'), w16('l'), w16('l')}},
            {"102 clipped to the length", 102, {u32(data), u32(3), u32(9)}, {w32(1), w16(0)}},
            {"102 beyond the length", 102, {u32(data), u32(5), u32(1)}, {w32(0)}},
            {"86 no such process slot", 86, {u32(99)}, {w16(0)}},
            {"103 no object", 103, {u32(0)}, {w32(0)}},
            {"110 no code file", 110, {u32(3), raw("lib")}, {w16(0)}},
        };
        runCases(c, cases, &failures);
        // Memory statistics: five groups of four words.
        std::optional<Reply> stats = c.call(46);
        ASSERT_TRUE(stats);
        EXPECT_EQ(stats->size(), 80u);
        // The thread summary: main, one frame at the breakpoint (0 as stored), its three locals.
        std::optional<Reply> summary = c.call(100);
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->u32(), mainKey);
        EXPECT_EQ(summary->u32(), 1u);
        EXPECT_EQ(summary->u32(), kAppIndex);
        EXPECT_EQ(summary->u32(), bp);
        EXPECT_EQ(summary->u8(), 0u);
        EXPECT_EQ(summary->u32(), 3u);
        EXPECT_EQ(summary->u32(), 10u);
        EXPECT_EQ(summary->u32(), 20u);
        // The slots that hold the walk's objects: data (the target) and the
        // box that references it, in App's statics, then none.
        EXPECT_EQ(u32Reply(c, 95, {u32(data), u32(0), u32(0)}), 1u);
        std::vector<ObjectRef> roots;
        for (int guard = 0; guard < 20; ++guard) {
            std::optional<Reply> root = c.call(98);
            ASSERT_TRUE(root);
            const std::uint32_t tag = root->u8();
            if (tag == 0) break;
            const ObjectRef o = root->u32();
            if (tag == 4) {
                root->u32();
                EXPECT_EQ(root->u32(), kAppIndex);
                roots.push_back(o);
            }
        }
        EXPECT_EQ(roots.size(), 2u);
        EXPECT_NE(std::find(roots.begin(), roots.end(), data), roots.end());
        ASSERT_TRUE(c.call(97));
        // The per-handle words: sizes of what each object holds.
        ASSERT_TRUE(c.call(112));
        EXPECT_GT(u32Reply(c, 103, {u32(data)}), 0u);
        ASSERT_TRUE(c.call(47));  // a collection: the VM runs on after it
        ASSERT_TRUE(c.call(2));
    });
    ASSERT_EQ(client.attach(vm), status::kOk);
    EXPECT_EQ(g.p.run(), status::kOk);
    // The program's lines, and the trace of the collection of kind 2 (P).
    std::string values;
    std::istringstream lines(VmProgram::host().output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("value=", 0) == 0) values += line + "\n";
    EXPECT_EQ(values, "value=10\nvalue=20\nvalue=20\nvalue=1007\nvalue=99\n");
    EXPECT_NE(VmProgram::host().output.find("VM:+GC(P)"), std::string::npos);
    EXPECT_EQ(failures, std::vector<std::string>{});
    vmDebuggerSessionEnd(vm);
}


// The event-log commands walk the host's log; a cursor the walk does not
// yield answers zeros and is never handed to the host.
TEST(DebuggerSession, EventLogCommands) {
    const VmHostServices services = fakelog::services();
    vmSetHostServices(&services);
    Program g;
    std::vector<std::string> failures;
    ScriptedClient client([&](DebuggerClient& c) {
        authenticate(c);
        using fakelog::kText;
        using fakelog::kTrace;
        const std::vector<Case> cases = {
            {"72 the number of entries", 72, {}, {w32(2)}},
            {"71 the first", 71, {u32(0)}, {w32(kText)}},
            {"71 after the first", 71, {u32(kText)}, {w32(kTrace)}},
            {"71 after the last", 71, {u32(kTrace)}, {w32(0)}},
            {"71 after no entry", 71, {u32(6)}, {w32(0)}},
            {"73 a text entry", 73, {u32(kText)},
             {w64(0x1122), w16(3), w8('a'), w8('p'), w8('p'), w32(4), w64(5000), w32(3), w32(5), w8('h'), w8('e'),
              w8('l'), w8('l'), w8('o')}},
            {"73 no entry", 73, {u32(6)}, {w64(0), w16(0), w32(0), w64(0), w32(0), w32(0)}},
            {"74 the trace's frames", 74, {u32(kTrace)}, {w32(2)}},
            {"75 its class module", 75, {u32(kTrace)}, {w32(2)}},
            {"76 its class index", 76, {u32(kTrace)}, {w32(3)}},
            {"77 frame 1's module", 77, {u32(kTrace), u32(1)}, {w32(1)}},
            {"78 frame 1's code offset", 78, {u32(kTrace), u32(1)}, {w32(0x20)}},
            {"78 no frame 2", 78, {u32(kTrace), u32(2)}, {w32(0)}},
            {"79 the message", 79, {u32(kTrace)}, {w16(4), w8('b'), w8('o'), w8('o'), w8('m')}},
            {"74 no entry", 74, {u32(7)}, {w32(0)}},
            {"79 no entry", 79, {u32(7)}, {w16(0)}},
        };
        runCases(c, cases, &failures);
        ASSERT_TRUE(c.call(2));
    });
    ASSERT_EQ(client.attach(g.p.vm), status::kOk);
    EXPECT_EQ(g.p.run(), status::kOk);
    vmDebuggerSessionEnd(g.p.vm);
    vmSetHostServices(nullptr);
    EXPECT_EQ(failures, std::vector<std::string>{});
}

// A native's request (events 151 to 156) stops the VM: the debugger reads
// it with 105 and answers with a text (106, kept to the buffer, terminated)
// or eight bytes (107, a first).
TEST(DebuggerSession, VmRequestsAreReadAndAnswered) {
    struct Case {
        const char* name;
        std::uint8_t event;
        std::uint32_t size;   // the text buffer's, 0: none
        std::string text;     // the debugger's text answer
        std::string kept;     // what the buffer holds afterwards
    };
    const Case cases[] = {
        {"a field's name", 151, 256, "counter", "counter"},
        {"a name cut to the buffer", 155, 4, "counter", "cou"},
        {"a count in the answer words", 153, 0, "", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Program g;
        const ClassRef cls = vmMakeClassRef(kAppIndex, 1);
        std::vector<std::uint32_t> request;
        ScriptedClient client([&](DebuggerClient& c) {
            authenticate(c);
            ASSERT_TRUE(c.call(2));
            ASSERT_EQ(c.event(), k.event);
            std::optional<Reply> r = c.call(105);
            ASSERT_TRUE(r);
            for (int i = 0; i < 4; ++i) request.push_back(r->u32());
            EXPECT_TRUE(r->consumed());
            if (k.size) {
                ASSERT_TRUE(c.call(106, {u32(k.text.size()), raw(k.text)}));
            }
            ASSERT_TRUE(c.call(107, {u32(0x11223344), u32(5)}));
            ASSERT_TRUE(c.call(2));
        });
        ASSERT_EQ(client.attach(g.p.vm), status::kOk);
        std::vector<char> buffer(k.size + 1, 'x');
        std::uint8_t answer[8] = {};
        EXPECT_TRUE(vmDebuggerRequest(g.main, k.event, cls, 0x80000002, k.size ? buffer.data() : nullptr, k.size, answer));
        EXPECT_EQ(request, (std::vector<std::uint32_t>{kAppIndex, 1, 0x80000002, k.size}));
        if (k.size) {
            EXPECT_EQ(std::string(buffer.data()), k.kept);
        }
        EXPECT_EQ(rdU32(answer), 0x11223344u);
        EXPECT_EQ(rdU32(answer + 4), 5u);
        vmDebuggerSessionEnd(g.p.vm);
        EXPECT_FALSE(vmDebuggerRequest(g.main, k.event, cls, 0, nullptr, 0, answer));  // no session
    }
}

// a takes x then y and yields while still alive; b takes y then x: the
// order inverts.
constexpr const char* kInversion = R"(
module locks
class L
  static x ref
  static y ref
  method yield static native
    native_void 0 !yield
  end
  method nested static sig ref ref stack 3
    load_ref_0
    monitor_enter
    load_ref_1
    monitor_enter
    load_ref_1
    monitor_exit
    load_ref_0
    monitor_exit
    return_void
  end
  method a static stack 4
    push_one
    new_array 5
    put_static 0 $L.x
    push_one
    new_array 5
    put_static 0 $L.y
    get_static 0 $L.x
    get_static 0 $L.y
    invoke_static 0 @L.nested
    invoke_static 0 @L.yield
    return_void
  end
  method b static stack 4
    get_static 0 $L.y
    get_static 0 $L.x
    invoke_static 0 @L.nested
    return_void
  end
end
)";

// With lock debugging on, an inverted lock order ends the VM in fatal error
// 22; with a debugger attached it gives event 139 and the lock report
// instead, and the program runs on.
TEST(DebuggerSession, LockOrderInversionIsReportedInsteadOfFatal) {
    for (const bool attached : {false, true}) {
        SCOPED_TRACE(attached ? "attached" : "no debugger");
        VmProgram p;
        p.vm->optionFlags |= vmoption::kDebugLocks;
        p.load(kInversion);
        p.start("L.a");
        const VmThread* b = p.start("L.b");
        const std::uint32_t bIndex = b->index;
        std::vector<std::uint32_t> events, report;
        {
            ScriptedClient client([&](DebuggerClient& c) {
                if (!attached) return;
                authenticate(c);
                ASSERT_TRUE(c.call(2));
                for (std::uint32_t e = c.event(); e != 0; e = c.event()) {
                    events.push_back(e);
                    std::optional<Reply> r = c.call(81);
                    ASSERT_TRUE(r);
                    report.clear();
                    for (int i = 0; i < 10; ++i) report.push_back(r->u32());
                    EXPECT_TRUE(r->consumed());
                    ASSERT_TRUE(c.call(2));
                }
            });
            if (attached) {
                ASSERT_EQ(client.attach(p.vm), status::kOk);
            }
            bool fatal = false;
            try {
                p.run();
            } catch (const VmFatalError&) {
                fatal = true;
            }
            EXPECT_EQ(fatal, !attached);
            vmDebuggerSessionEnd(p.vm);
            vmLockTrackingRelease(p.vm);
        }
        if (!attached) {
            ASSERT_EQ(VmProgram::host().fatals.size(), 1u);
            EXPECT_EQ(VmProgram::host().fatals[0].code, status::kInterlacedSynchronization);
            continue;
        }
        EXPECT_TRUE(VmProgram::host().fatals.empty());
        EXPECT_EQ(events, std::vector<std::uint32_t>{139});
        ASSERT_EQ(report.size(), 10u);
        EXPECT_EQ(report[0], status::kInterlacedSynchronization);
        EXPECT_NE(report[1], 0u);
        EXPECT_NE(report[2], 0u);
        EXPECT_EQ(report[3], bIndex);
    }
}

constexpr const char* kCollecting = R"(
module gc
class G
  method collect static sig int native
    native_void 1 !collect
  end
  method run static stack 3
    push_one
    invoke_static 0 @G.collect
    return_void
  end
end
)";

// Collection reports (off at first): the outermost collection's start and
// end arrive as 142 and 143 while command 84 has them on.
TEST(DebuggerSession, CollectionEventsWhileReportsAreOn) {
    for (const bool reports : {false, true}) {
        VmProgram p;
        p.load(kCollecting);
        p.start("G.run");
        std::vector<std::uint32_t> events;
        {
            ScriptedClient client([&](DebuggerClient& c) {
                authenticate(c);
                if (reports) {
                    ASSERT_TRUE(c.call(84, {u32(1)}));
                }
                ASSERT_TRUE(c.call(2));
                for (std::uint32_t e = c.event(); e != 0; e = c.event()) {
                    events.push_back(e);
                    ASSERT_TRUE(c.call(2));
                }
            });
            ASSERT_EQ(client.attach(p.vm), status::kOk);
            EXPECT_EQ(p.run(), status::kOk);
            vmDebuggerSessionEnd(p.vm);
        }
        const std::vector<std::uint32_t> want = reports ? std::vector<std::uint32_t>{142, 143} : std::vector<std::uint32_t>{};
        EXPECT_EQ(events, want) << reports;
    }
}

// The profile's frames as command 49 or 50 streams them, up to the frame of u32 0.
std::vector<std::vector<std::uint64_t>> profileFrames(DebuggerClient& c, std::uint8_t code, bool calls) {
    std::vector<std::vector<std::uint64_t>> frames;
    if (!c.send(code, {u32(kAppIndex)})) return frames;
    for (;;) {
        std::optional<Reply> r = c.receive();
        if (!r) return frames;
        const std::uint32_t offset = r->u32();
        if (offset == 0 && r->consumed()) return frames;
        std::vector<std::uint64_t> f{offset};
        if (calls) {
            f.push_back(r->u32());
            f.push_back(r->u32());
        }
        f.push_back(r->u64());
        f.push_back(r->u32());
        EXPECT_TRUE(r->consumed());
        frames.push_back(f);
    }
}

// With the profiler on, the debugger reads its totals, streams the counts of
// app's code offsets and call sites, and resets them; stopping the profiler
// while attached keeps the checking path.
TEST(DebuggerSession, ProfileCommandsReadStreamAndReset) {
    Program g;
    const std::uint32_t bp = g.firstOf("App.main", op::load_word_0);
    const std::uint32_t twiceCall = g.firstOf("App.main", op::invoke_static_far);
    const std::uint32_t end = g.firstOf("App.main", op::return_void);
    const std::uint32_t libTwice = g.p.method("Lib.twice", 0);
    vmSetProfiling(g.p.vm, true, 7);
    std::vector<std::vector<std::uint64_t>> counts, calls, afterReset;
    ScriptedClient client([&](DebuggerClient& c) {
        authenticate(c);
        ASSERT_TRUE(c.call(33, {u32(kAppIndex), u32(end)}));
        ASSERT_TRUE(c.call(2));
        ASSERT_EQ(c.event(), kEventOutput);  // the 250 letters
        ASSERT_TRUE(c.call(2));
        ASSERT_EQ(c.event(), kEventBreakpoint);
        std::optional<Reply> totals = c.call(48);
        ASSERT_TRUE(totals);
        EXPECT_EQ(totals->size(), 36u);
        counts = profileFrames(c, 49, false);
        calls = profileFrames(c, 50, true);
        ASSERT_TRUE(c.call(52));
        afterReset = profileFrames(c, 49, false);
        ASSERT_TRUE(c.call(51, {u32(5)}));
        ASSERT_TRUE(c.call(2));
    });
    ASSERT_EQ(client.attach(g.p.vm), status::kOk);
    EXPECT_EQ(g.p.run(), status::kOk);
    auto has = [](const std::vector<std::vector<std::uint64_t>>& frames, std::vector<std::uint64_t> key) {
        for (const auto& f : frames)
            if (std::equal(key.begin(), key.end(), f.begin())) return true;
        return false;
    };
    EXPECT_TRUE(has(counts, {bp}));
    for (const auto& f : counts) EXPECT_GT(f.back(), 0u);
    EXPECT_TRUE(has(calls, {twiceCall, kLibIndex, libTwice}));
    EXPECT_TRUE(afterReset.empty());
    EXPECT_EQ(g.p.vm->profileFilter, 5u);
    vmSetProfiling(g.p.vm, false, 0);
    EXPECT_EQ(g.p.vm->handlerTable, vmHandlerTable() + kOpcodeCount);  // still the checking path
    vmDebuggerSessionEnd(g.p.vm);
    EXPECT_EQ(g.p.vm->handlerTable, vmHandlerTable());
    for (const std::uint32_t index : {kLibIndex, kAppIndex}) vmProfileTableRelease(g.p.vm, vmModuleTableGet(g.p.vm, index));
    vmProfileReleaseCalls(g.p.vm);
}

} // namespace
} // namespace tarnel::jvm::test
