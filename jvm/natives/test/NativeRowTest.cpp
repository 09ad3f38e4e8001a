/*
 * Generates the assembler source of the test module that NativeRowTest::SetUp loads. A fixed set
 * of support classes comes first, then the caller's extra classes, then class T, whose methods are
 * written from the row specs. Each spec yields a native declaration, a plain wrapper and a
 * catching wrapper, tied together by the spec's name. SetUp enters the row numbers under those
 * same names before it loads the text.
 */
#include "jvm/natives/test/NativeRowTest.h"

#include "tools/modfile/UnlinkedModuleWriter.h"

namespace tarnel::jvm::test {

std::string packedText(const std::string& text) {
    return tools::packName(text);
}

// Field order matters here, because the fixture reads objects by word index. TextBuffer must keep
// chars at word 0 and count at word 1, and exceptionIndex reads word 2, which is index after
// Throwable's message and trace. `extraClasses` lands between whole classes, so it must close its
// own with "end".
std::string nativeRowProgram(const std::vector<NativeRowSpec>& rows, const std::string& extraClasses) {
    std::string text = R"(
module corenat
class Object package java.lang
end
class String package java.lang
end
class Throwable extends Object package java.lang
  field message ref
  field trace ref
end
class IllegalArgumentException extends Throwable package java.lang
  method <init> sig ref:IllegalArgumentException ref:String args 2 stack 3
    load_ref_0
    load_ref_1
    put_field &Throwable.message
    return_void
  end
end
class ClassNotFoundException extends Throwable package java.lang
end
class InstantiationException extends Throwable package java.lang
end
class ArrayIndexOutOfBoundsException extends Throwable package java.lang
  field index int
  method <init> sig ref:ArrayIndexOutOfBoundsException int args 2 stack 3
    load_ref_0
    load_word 1
    put_field &ArrayIndexOutOfBoundsException.index
    return_void
  end
end
class StringIndexOutOfBoundsException extends Throwable package java.lang
  field index int
  method <init> sig ref:StringIndexOutOfBoundsException int args 2 stack 3
    load_ref_0
    load_word 1
    put_field &StringIndexOutOfBoundsException.index
    return_void
  end
end
class NullPointerException extends Throwable package java.lang
end
class ArithmeticException extends Throwable package java.lang
end
class Error extends Throwable package java.lang
end
)" + kClassObjectClass + R"(
class TextBuffer
  field chars ref
  field count int
end
class InternNode
  field string ref
  field next ref
end
class PatternSet
  field patterns ref
  field tables ref
  field caseFlag int
  field requireAll int
  field matched int
end
class MarkupText
  field chars ref
  field gapStart int
  field gapLength int
  field length int
end
class Shape interface
end
class Outline abstract
end
class Bare
  field value int
end
class Counter
  field value int
  method <init> sig ref:Counter args 1 stack 3
    load_ref_0
    push_byte 42
    put_field &Counter.value
    return_void
  end
end
class Lazy package sample.things
  static x int
  method <clinit> static stack 2
    lock_class %Lazy
    clinit_enter
    push_byte 5
    put_static %Lazy $Lazy.x
    clinit_return
  end
  method x static stack 2
    get_static %Lazy $Lazy.x
    return_word
  end
end
)" + extraClasses + "class T\n";
    for (const NativeRowSpec& r : rows) {
        const std::string result = r.result, name = r.name, cells = std::to_string(r.cells);
        std::string loads;
        // Cells are pushed in argument order; a double takes two, low half first, as withDouble
        // lays them out.
        for (std::uint32_t i = 0; i < r.cells; ++i) loads += "    load_word " + std::to_string(i) + "\n";
        text += "  method n_" + name + " static native\n    native_" + result + " " + cells + " !" + name + "\n  end\n";
        // Two slots beyond the arguments leave room for a result when there are no cells: with 0
        // cells and a long result the stack is 2.
        text += "  method " + name + " static args " + cells + " stack " + std::to_string(r.cells + 2) + "\n" + loads;
        text += "    invoke_static 0 @T.n_" + name + "\n";
        // A void native leaves nothing to return, so the wrapper answers 1.
        text += result == "void" ? "    push_byte 1\n    return_word\n" : "    return_" + result + "\n";
        text += "  end\n";
        text += "  method catch_" + name + " static args " + cells + " stack " + std::to_string(r.cells + 2) +
                "\n  from:\n" + loads + "    invoke_static 0 @T.n_" + name + "\n";
        // The result is dropped by its width, so that the null pushed next is the answer when
        // nothing was raised. In the handler the exception itself is returned.
        if (result == "long") text += "    pop2\n";
        else if (result == "word") text += "    pop\n";
        text += "  to:\n    push_null\n    return_word\n  handler:\n    return_word\n"
                "    catch from to handler Throwable\n  end\n";
    }
    // Closes class T, which was opened before the loop.
    return text + "end\n";
}

} // namespace tarnel::jvm::test
