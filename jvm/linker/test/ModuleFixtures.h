// Unlinked fixture modules for the linker's tests and fuzz drivers, made
// with the project's module-file writer.
#pragma once

#include "tools/modfile/UnlinkedModuleWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnel::jvm::test {

// The argument words an encoded parameter list declares (long and double
// take two).
std::uint8_t parameterWords(const tools::ByteList& list);

// A method of the given lists, flags and code: its argument words are
// those of its parameter list; `counts` sets its stack and its locals
// (at least the arguments).
tools::MethodSpec method(std::string name, tools::ByteList parameters, tools::ByteList returnType,
                         std::uint16_t flags, tools::MethodList list, tools::ByteList code, std::uint8_t counts = 1);

// The library module "shapes" (code-file version 78 or 74): an abstract
// geo.Shape with a static method making three virtual calls far apart, and
// geo.Circle with a native method, a method with a handler table (catching
// java.lang.Throwable), a class initialiser, a method writing its fields,
// an int and a long field, statics with a plain and a string initial
// value, one import ("base") and an entry of most fixup tables.
tools::UnlinkedModuleSpec libraryModule(std::uint16_t version);

struct ClassName {
    std::string package, name;
};
// A module of plain classes with these names, importing the named modules
// (version "1", timestamp 0), with the given class references.
tools::UnlinkedModuleSpec namedClasses(const std::string& name, const std::vector<ClassName>& classes,
                                       const std::vector<std::string>& imports = {},
                                       const std::vector<tools::ClassRefSpec>& refs = {});

// The module "runtime": java.lang.Object (without superclass), and
// java.lang.String, java.lang.Class and java.lang.Throwable extending it.
// The link check needs these four classes loaded, and every class but
// Object needs a superclass.
tools::UnlinkedModuleSpec runtimeModule();

// Has every class of `s` that names no superclass extend java.lang.Object:
// "runtime" becomes the last import and a class reference names Object in
// it (a brittle module, flag bit 4 already set, names it by its exact
// class index 0). A layout-0 module cannot: its LocalClassRefs all name
// the module itself. It gets copies of the runtime module's classes
// (Object, String, Class, Throwable) as its last classes instead, which the
// link check finds first (the module is slot 0 of its own link table) and
// takes as its well-known classes.
void extendObject(tools::UnlinkedModuleSpec& s);

// A class entry (code 7) naming java.lang.`name` in `s` after
// extendObject: through a class reference to the runtime module (added when
// missing), or in layout 0 the module's own copy.
tools::TypeEntry runtimeClass(tools::UnlinkedModuleSpec& s, const std::string& name);

// The runtime module's codfile timestamp, which brittle importers name.
inline constexpr std::uint32_t kRuntimeTimestamp = 0x41000000;

// `s` as a brittle module (code header flag bit 4): its references into
// the runtime module name their classes by their exact class index.
tools::UnlinkedModuleSpec brittle(tools::UnlinkedModuleSpec s);

// The module "ledger" importing runtime (slot 1): the abstract app.Entry
// extends java.lang.Object, with the virtual int value() answering 5 and the
// static int viaEntry(Entry e) calling it; app.Ledger extends Entry, with
// the int fields first and count, the static int bump(Ledger c, int by) of
// the counter, value() answering 7 and the static int viaVirtual(Ledger c)
// calling it.
tools::UnlinkedModuleSpec ledgerModule();

// The fixtures below extend java.lang.Object (extendObject): those of
// version 78 import "runtime" as their last import.

// The module "base" that the library imports: lang.Root with one reference
// field, and lang.Text.
tools::UnlinkedModuleSpec baseModule(std::uint16_t version = 78);

// base with the static int max(int, int) in lang.Root that the library's
// static-method table names.
tools::UnlinkedModuleSpec baseWithMax();

// The module "counter": app.Counter with the int fields first and count,
// and the static int bump(Counter c, int by) that adds `by` to c.count and
// answers it; its field operands are left for the linker (255).
tools::UnlinkedModuleSpec counterModule(std::uint16_t version, const std::vector<tools::ImportSpec>& imports = {});

// The module "caller" (version 78) importing counter: use.Caller with the
// static int call(Counter c, int by) and again(Counter c, int by), each
// calling Counter.bump(c, by) through a far static call that the linker
// binds (slot 255, symbol word `againSymbol` in again); the static-method
// table names `method`. Its virtual int value() answers 7, and the static
// int viaVirtual(Caller c) calls c.`virtualMethod`() through the virtual
// call table. With `asInterface` use.Caller is an interface. Its static
// int total (static slot 0) is read by the static int readTotal() through
// a far access that the static-field table binds: scanned (symbol word 0),
// or with `listedStatics` listed (symbol word 0xFFFF).
tools::UnlinkedModuleSpec callerModule(const std::string& method = "bump", std::uint16_t againSymbol = 0,
                                       const std::string& virtualMethod = "value", bool asInterface = false,
                                       bool listedStatics = false);

// The module "tasks" (version 78): the interface lib.Task declaring the
// abstract int run(), and lib.Job implementing Task, whose run() answers 9.
tools::UnlinkedModuleSpec tasksModule();

// The module "runner" (version 78) importing tasks: use.Runner with the
// static int start(Task t) calling t.run() through an interface call
// (interface-method reference 0, call-cache slot 0).
tools::UnlinkedModuleSpec runnerModule();

} // namespace tarnel::jvm::test
