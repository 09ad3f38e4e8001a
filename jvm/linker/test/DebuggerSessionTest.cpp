// The debugger agent driven by a scripted client over a link pair behind the
// fake host's debugger slots: attach, breakpoints, steps, locals, returned
// values, watches, the heap walk, thread states, output text, protocol errors
// and detaching while the program runs on.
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

constexpr const char* kThrowing = R"(
module exc
class Object
end
class Throwable extends Object
  field message ref
  field trace ref
end
class Mine extends Throwable
end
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
        p.load(kThrowing);
        const auto& names = p.assembled().classNames;
        auto cls = [&](const char* name) {
            return vmMakeClassRef(1, static_cast<std::uint32_t>(std::find(names.begin(), names.end(), name) - names.begin()));
        };
        vmSetWellKnownClass(p.vm, WellKnownClass::kRoot, cls("Object"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kThrowable, cls("Throwable"));
        const std::uint32_t throwAt = [&] {
            const VmModule* m = vmModuleTableGet(p.vm, 1);
            std::uint32_t at = p.method("T.run");
            while (m->codeBase[at] != op::throw_) at += 1 + kOperandLengths[m->codeBase[at]];
            return at;
        }();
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
