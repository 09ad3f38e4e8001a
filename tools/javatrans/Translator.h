// Translator: Java class files (version 52, as javac --release 8 writes them)
// into one unlinked code module of the VM (codfile version 78, layout 5),
// written through the project's module writer.
//
// Every class given becomes a class of the module, in the order given;
// references to classes outside the set are refused. Java locals and stack
// words map one to one onto the VM's words; each Java instruction becomes the
// VM instruction of the same meaning. Calls of static methods, constructors,
// private and final methods take the direct forms with the target's code
// offset; other virtual calls go through the virtual-method fixup table,
// instance fields through the own-class field table, static fields take
// module static slots. Conditional branches are 8-bit; a farther target is
// reached by the inverted condition around goto_wide. A class initialiser
// first initialises its superclass, as Java does, then claims the class
// through lock_class and clinit_enter and returns through clinit_return.
//
// What the VM has no form for (invokedynamic, interface methods with code,
// class literals, ...) throws TranslateError naming class, method and pc.
#pragma once

#include "tools/javatrans/ClassFile.h"
#include "tools/modfile/UnlinkedModuleWriter.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnel::tools::javatrans {

class TranslateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Translation {
    UnlinkedModule module;
    std::uint16_t mainOffset = 0;  // code offset of main(String[]) of the main class
};

// `mainClass` in internal form (a/b/Main).
Translation translateClasses(const std::vector<ClassFile>& classes, const std::string& moduleName,
                             const std::string& mainClass);

} // namespace tarnel::tools::javatrans
