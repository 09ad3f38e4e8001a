#include "jvm/linker/test/ModuleFixtures.h"

namespace tarnel::jvm::test {

using tools::ByteList;
using tools::encodeTypeList;
using tools::Fixups;

tools::MethodSpec method(std::string name, ByteList parameters, ByteList returnType, std::uint16_t flags,
                         tools::MethodList list, ByteList code, std::uint8_t counts) {
    tools::MethodSpec m;
    m.name = std::move(name);
    m.parameters = std::move(parameters);
    m.returnType = std::move(returnType);
    m.flags = flags;
    m.list = list;
    m.locals = m.args = m.stack = counts;
    m.code = std::move(code);
    return m;
}

tools::UnlinkedModuleSpec libraryModule(std::uint16_t version) {
    tools::UnlinkedModuleSpec s;
    s.codFileVersion = version;
    s.name = "shapes";
    s.version = "1.0";
    s.timestamp = 0x32345678;
    s.staticSlots = 3;
    s.callCacheSlots = 4;
    s.imports = {{"base", "2.1", 0xCAFE0001}};
    const ByteList receiverShape = encodeTypeList({{7, 0, 0, 0}});
    const ByteList receiverCircle = encodeTypeList({{7, 0, 0, 1}});
    const ByteList intType = encodeTypeList({{5}});
    const ByteList longType = encodeTypeList({{6}});
    tools::ClassSpec shape;
    shape.package = "geo";
    shape.name = "Shape";
    shape.flags = 1u << 4;
    shape.methods.push_back(
        method("area", receiverShape, intType, tools::methodflag::kPublic, tools::MethodList::kVirtual, {14, 44, 24}));
    tools::ClassSpec circle;
    circle.package = "geo";
    circle.name = "Circle";
    circle.superSlot = 0;
    circle.superClass = 0;
    const tools::MethodSpec area =
        method("area", receiverCircle, intType, tools::methodflag::kPublic, tools::MethodList::kVirtual, {14, 44, 24});
    tools::MethodSpec native =
        method("hash", receiverCircle, intType, tools::methodflag::kPublic, tools::MethodList::kVirtual, {});
    native.nativeOpcode = 9;
    native.nativeCells = 1;
    tools::MethodSpec guarded = method("guarded", {0}, intType, tools::methodflag::kStatic | tools::methodflag::kPrivate,
                                       tools::MethodList::kStatic, {14, 3, 4, 0x5B, 0x5B}, 2);
    guarded.handlers = {{1, 3, 4, 0, 1}};
    const tools::MethodSpec clinit = method("<clinit>", {0}, {0},
                                            tools::methodflag::kStatic | tools::methodflag::kClassInitialiser,
                                            tools::MethodList::kStatic, {14, 0x5A}, 0);
    const tools::MethodSpec grow = method("grow", receiverCircle, {0}, tools::methodflag::kPrivate,
                                          tools::MethodList::kInstance, {14, 95, 255, 95, 255, 0x5B});
    circle.methods = {area, native, guarded, clinit, grow};
    circle.fields = {{"radius", intType}, {"stamp", longType}};
    circle.statics = {{"count", intType, 0}, {"label", receiverShape, 1}};
    // Layout 0 names only classes of the module itself in its type lists;
    // later layouts name lang.Root through its class-reference entry 0.
    if (version != 74) circle.statics.push_back({"origin", encodeTypeList({{7, 0, 1, 0}}), 2});
    s.classes = {shape, circle};
    s.classRefs = {{1, "lang", "Root"}, {0, "geo", "Shape", 0, 0}, {0, "geo", "Circle", 0, 1}};
    s.staticValues = {{0, 7}};
    s.staticStrings = {{1, "unit circle"}};
    s.fixup(Fixups::kStaticMethod) = {{0, "max", encodeTypeList({{5}, {5, 1}}), 0, 0, {}}};
    s.fixup(Fixups::kVirtualMethod) = {{1, "area", receiverShape, 0, 0, {5, 133, 16517}}};
    s.entryPoints[0] = {1, "main", {0}};
    // The field accesses of Circle.grow: the code does not move with the fixups.
    const std::uint16_t growAt = tools::writeUnlinkedModule(s).methods.at("Circle.grow");
    s.fixup(Fixups::kInstanceField) = {{2, "radius", intType, 0, 0, {static_cast<std::uint16_t>(growAt + 2)}}};
    s.fixup(Fixups::kOwnClassField) = {{0, "", {}, 1, 0, {static_cast<std::uint16_t>(growAt + 4)}}};
    return s;
}

tools::UnlinkedModuleSpec namedClasses(const std::string& name, const std::vector<ClassName>& classes,
                                       const std::vector<std::string>& imports,
                                       const std::vector<tools::ClassRefSpec>& refs) {
    tools::UnlinkedModuleSpec s;
    s.name = name;
    s.version = "1";
    for (const ClassName& c : classes) {
        tools::ClassSpec cls;
        cls.package = c.package;
        cls.name = c.name;
        s.classes.push_back(cls);
    }
    for (const std::string& i : imports) s.imports.push_back({i, "1", 0});
    s.classRefs = refs;
    return s;
}

tools::UnlinkedModuleSpec runtimeModule() {
    tools::UnlinkedModuleSpec s;
    s.name = "runtime";
    s.version = "1.0";
    for (const char* name : {"Object", "String", "Class", "Throwable"}) {
        tools::ClassSpec c;
        c.package = "java.lang";
        c.name = name;
        c.flags = 1;
        if (s.classes.empty()) c.superSlot = 255;
        else c.superSlot = 0, c.superClass = 0;
        s.classes.push_back(c);
    }
    return s;
}

tools::UnlinkedModuleSpec baseModule() {
    tools::UnlinkedModuleSpec s;
    s.name = "base";
    s.version = "2.1";
    s.timestamp = 0xCAFE0001;
    tools::ClassSpec root;
    root.package = "lang";
    root.name = "Root";
    root.fields = {{"link", encodeTypeList({{7, 0, 0, 0}})}};
    tools::ClassSpec text;
    text.package = "lang";
    text.name = "Text";
    s.classes = {root, text};
    return s;
}

constexpr std::uint8_t kEnter = 14, kLoadRef0 = 63, kLoadWord1 = 56, kIntAdd = 122, kReturnWord = 24, kPutField = 95,
                       kGetField = 99, kUnlinked = 255;

// The module "counter": app.Counter with the int fields first and count,
// and the static int bump(Counter c, int by) that adds `by` to c.count and
// answers it. Its field operands are left unlinked (255) for the linker.
tools::UnlinkedModuleSpec counterModule(std::uint16_t version, const std::vector<tools::ImportSpec>& imports) {
    tools::UnlinkedModuleSpec s;
    s.codFileVersion = version;
    s.name = "counter";
    s.version = "1.0";
    s.imports = imports;
    const ByteList intType = encodeTypeList({{5}});
    tools::ClassSpec counter;
    counter.package = "app";
    counter.name = "Counter";
    counter.fields = {{"first", intType}, {"count", intType}};
    tools::MethodSpec bump = method("bump", encodeTypeList({{7, 0, 0, 0}, {5}}), intType,
                                          tools::methodflag::kStatic | tools::methodflag::kPublic,
                                          tools::MethodList::kStatic,
                                          {kEnter, kLoadRef0, kLoadRef0, kGetField, kUnlinked, kLoadWord1, kIntAdd,
                                           kPutField, kUnlinked, kLoadRef0, kGetField, kUnlinked, kReturnWord});
    bump.locals = 2;
    bump.args = 2;
    bump.stack = 3;
    counter.methods = {bump};
    s.classes = {counter};
    s.classRefs = {{0, "app", "Counter", 0, 0}};
    const auto at = tools::writeUnlinkedModule(s).methods.at("Counter.bump");
    const auto site = [&](std::uint16_t operand) { return static_cast<std::uint16_t>(at + operand); };
    s.fixup(Fixups::kOwnClassField) = {{0, "", {}, 0, 1, {site(4), site(8), site(11)}}};
    return s;
}

tools::UnlinkedModuleSpec ledgerModule() {
    constexpr std::uint8_t kVirtualCall = 1, kPushByte = 36;
    tools::UnlinkedModuleSpec s;
    s.name = "ledger";
    s.version = "1.0";
    s.imports = {{"runtime", "1.0", 0}};
    const ByteList intType = encodeTypeList({{5}});
    const ByteList entryReceiver = encodeTypeList({{7, 0, 0, 0}});
    const ByteList receiver = encodeTypeList({{7, 0, 0, 1}});
    tools::ClassSpec entry;
    entry.package = "app";
    entry.name = "Entry";
    entry.flags = 1 | 1u << 4;
    entry.superSlot = 1;
    entry.superClass = 0;
    tools::MethodSpec entryValue = method("value", entryReceiver, intType, tools::methodflag::kPublic,
                                          tools::MethodList::kVirtual, {kEnter, kPushByte, 5, kReturnWord});
    const tools::MethodSpec viaEntry =
        method("viaEntry", entryReceiver, intType, tools::methodflag::kStatic | tools::methodflag::kPublic,
               tools::MethodList::kStatic, {kEnter, kLoadRef0, kVirtualCall, 0xFF, 0xFF, 1, kReturnWord});
    entry.methods = {entryValue, viaEntry};
    tools::ClassSpec ledger;
    ledger.package = "app";
    ledger.name = "Ledger";
    ledger.flags = 1;
    ledger.superSlot = 0;
    ledger.superClass = 0;
    ledger.fields = {{"first", intType}, {"count", intType}};
    tools::MethodSpec bump = method("bump", encodeTypeList({{7, 0, 0, 1}, {5}}), intType,
                                    tools::methodflag::kStatic | tools::methodflag::kPublic, tools::MethodList::kStatic,
                                    {kEnter, kLoadRef0, kLoadRef0, kGetField, kUnlinked, kLoadWord1, kIntAdd, kPutField,
                                     kUnlinked, kLoadRef0, kGetField, kUnlinked, kReturnWord});
    bump.locals = 2;
    bump.args = 2;
    bump.stack = 3;
    const tools::MethodSpec value = method("value", receiver, intType, tools::methodflag::kPublic,
                                           tools::MethodList::kVirtual, {kEnter, kPushByte, 7, kReturnWord});
    const tools::MethodSpec viaVirtual =
        method("viaVirtual", receiver, intType, tools::methodflag::kStatic | tools::methodflag::kPublic,
               tools::MethodList::kStatic, {kEnter, kLoadRef0, kVirtualCall, 0xFF, 0xFF, 1, kReturnWord});
    ledger.methods = {bump, value, viaVirtual};
    s.classes = {entry, ledger};
    s.classRefs = {{1, "java.lang", "Object"}, {0, "app", "Entry", 0, 0}, {0, "app", "Ledger", 0, 1}};
    const auto written = tools::writeUnlinkedModule(s);
    const auto at = written.methods.at("Ledger.bump");
    const auto site = [&](std::uint16_t operand) { return static_cast<std::uint16_t>(at + operand); };
    s.fixup(Fixups::kOwnClassField) = {{0, "", {}, 1, 1, {site(4), site(8), site(11)}}};
    const auto viaEntryCall = static_cast<std::uint16_t>(written.methods.at("Entry.viaEntry") + 3);
    const auto viaLedgerCall = static_cast<std::uint16_t>(written.methods.at("Ledger.viaVirtual") + 3);
    s.fixup(Fixups::kVirtualMethod) = {{1, "value", entryReceiver, 0, 0, {viaEntryCall}},
                                       {2, "value", receiver, 0, 0, {viaLedgerCall}}};
    return s;
}

tools::UnlinkedModuleSpec callerModule(const std::string& method, std::uint16_t againSymbol,
                                       const std::string& virtualMethod, bool asInterface, bool listedStatics) {
    constexpr std::uint8_t kStaticCall = 8, kVirtualCall = 1, kPushByte = 36, kGetStaticFar = 110;
    tools::UnlinkedModuleSpec s;
    s.codFileVersion = 78;
    s.name = "caller";
    s.version = "1.0";
    s.imports = {{"counter", "1.0", 0}};
    const ByteList intType = encodeTypeList({{5}});
    // app.Counter through class-reference entry 0, in import slot 1.
    const ByteList parameters = encodeTypeList({{7, 0, 1, 0}, {5}});
    const auto caller = [&](const std::string& name, std::uint16_t symbol) {
        tools::MethodSpec m = test::method(name, parameters, intType,
                                           tools::methodflag::kStatic | tools::methodflag::kPublic,
                                           tools::MethodList::kStatic,
                                           {kEnter, kLoadRef0, kLoadWord1, kStaticCall, kUnlinked, kUnlinked,
                                            static_cast<std::uint8_t>(symbol & 0xFF),
                                            static_cast<std::uint8_t>(symbol >> 8), kReturnWord});
        m.locals = m.args = m.stack = 2;
        return m;
    };
    tools::ClassSpec cls;
    cls.package = "use";
    cls.name = "Caller";
    if (asInterface) cls.flags = 1u << 5;
    const ByteList receiver = encodeTypeList({{7, 0, 0, 0}});
    tools::MethodSpec value = test::method("value", receiver, intType, tools::methodflag::kPublic,
                                           tools::MethodList::kVirtual, {kEnter, kPushByte, 7, kReturnWord});
    tools::MethodSpec viaVirtual =
        test::method("viaVirtual", receiver, intType, tools::methodflag::kStatic | tools::methodflag::kPublic,
                     tools::MethodList::kStatic, {kEnter, kLoadRef0, kVirtualCall, 0xFF, 0xFF, 1, kReturnWord});
    const std::uint8_t symbol = listedStatics ? 0xFF : 0;
    const tools::MethodSpec readTotal =
        test::method("readTotal", {0}, intType, tools::methodflag::kStatic | tools::methodflag::kPublic,
                     tools::MethodList::kStatic, {kEnter, kGetStaticFar, kUnlinked, kUnlinked, symbol, symbol, kReturnWord});
    cls.methods = {value, caller("call", 0), caller("again", againSymbol), viaVirtual, readTotal};
    cls.statics = {{"total", intType, 0}};
    s.staticSlots = 1;
    s.listStaticFieldFixups = listedStatics;
    s.classes = {cls};
    s.classRefs = {{1, "app", "Counter"}, {0, "use", "Caller", 0, 0}};
    s.fixup(Fixups::kStaticMethod) = {{0, method, encodeTypeList({{7, 0, 1, 0}, {5}}), 0, 0, {}}};
    const auto site = static_cast<std::uint16_t>(tools::writeUnlinkedModule(s).methods.at("Caller.viaVirtual") + 3);
    s.fixup(Fixups::kVirtualMethod) = {{1, virtualMethod, receiver, 0, 0, {site}}};
    const auto totalAt = static_cast<std::uint16_t>(tools::writeUnlinkedModule(s).methods.at("Caller.readTotal") + 2);
    s.fixup(Fixups::kStaticField) = {{1, "total", intType, 0, 0, {totalAt}}};
    return s;
}

} // namespace tarnel::jvm::test
