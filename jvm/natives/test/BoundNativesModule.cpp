#include "jvm/natives/test/BoundNativesModule.h"

#include "jvm/core/NativeTable.h"
#include "jvm/core/VmInstance.h"
#include "jvm/linker/ModuleLinker.h"
#include "jvm/linker/test/ModuleInstall.h"
#include "tools/modfile/UnlinkedModuleWriter.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace tarnel::jvm::test {

namespace {

using tools::ByteList;
using tools::TypeEntry;

constexpr std::uint8_t kEnter = 14, kLoadWord = 49, kLoadRef = 51, kLoadLong = 53, kTyped = 215, kInvokeStatic = 219, kPushByte = 36, kPushNull = 34,
                       kReturnWord = 24, kReturnRef = 27, kReturnLong = 30, kPop = 205, kPop2 = 206;

// The classes of one module by package and name, in declaration order.
class ClassList {
public:
    std::uint8_t index(const std::string& package, const std::string& name) {
        const auto key = std::make_pair(package, name);
        if (const auto at = indexes_.find(key); at != indexes_.end()) return at->second;
        tools::ClassSpec c;
        c.package = package;
        c.name = name;
        classes.push_back(c);
        return indexes_[key] = static_cast<std::uint8_t>(classes.size() - 1);
    }
    std::vector<tools::ClassSpec> classes;

private:
    std::map<std::pair<std::string, std::string>, std::uint8_t> indexes_;
};

// The type list of a descriptor-like signature, its classes declared in the module.
ByteList typeList(const std::string& signature, ClassList& classes) {
    std::vector<TypeEntry> entries;
    static const std::map<char, std::uint8_t> kCodes = {{'Z', 1}, {'B', 2}, {'C', 3}, {'S', 4},
                                                        {'I', 5}, {'J', 6}, {'F', 11}, {'D', 12}};
    for (std::size_t i = 0; i < signature.size();) {
        std::uint8_t dims = 0;
        while (i < signature.size() && signature[i] == '[') ++dims, ++i;
        if (dims) entries.push_back({8, 0, 0, 0, dims});
        const char c = signature.at(i++);
        if (c == 'L') {
            const std::size_t end = signature.find(';', i);
            const std::string name = signature.substr(i, end - i);
            const std::size_t dot = name.rfind('.');
            const std::string package = dot == std::string::npos ? "" : name.substr(0, dot);
            entries.push_back({7, 0, 0, classes.index(package, name.substr(dot + 1))});
            i = end + 1;
        } else {
            entries.push_back({kCodes.at(c)});
        }
    }
    return tools::encodeTypeList(entries);
}

tools::MethodSpec staticMethod(std::string name, ByteList parameters, ByteList result, std::uint32_t cells) {
    tools::MethodSpec m;
    m.name = std::move(name);
    m.parameters = std::move(parameters);
    m.returnType = std::move(result);
    m.flags = tools::methodflag::kStatic | tools::methodflag::kPublic;
    m.list = tools::MethodList::kStatic;
    m.locals = m.args = static_cast<std::uint8_t>(cells);
    m.stack = static_cast<std::uint8_t>(cells + 2);
    return m;
}

// The result type of a wrapper or native answering "word", "long" or "void".
ByteList resultType(const std::string& result) {
    if (result == "void") return {0};
    return tools::encodeTypeList({{result == "long" ? std::uint8_t{6} : std::uint8_t{5}}});
}

// One module being written: its classes, and which natives and wrappers it
// holds, with each native's signature and parameter list.
struct ModuleDraft {
    ClassList classes;
    std::set<std::string> nativeKeys;  // "Class.method", as the writer keys methods
    std::vector<std::pair<std::string, std::string>> natives;  // wrapper name, native key
    std::map<std::string, const NativeRowSpec*> specs;
    std::map<std::string, std::string> signatures;
    std::map<std::string, ByteList> parameters;
};

// How each parameter of a descriptor-like signature is loaded: a reference
// or an array, a long or double (two cells), or a word; a float or double
// behind the typed prefix.
struct ParameterLoad {
    std::uint8_t opcode;
    bool typed;
};
std::vector<ParameterLoad> parameterLoads(const std::string& signature) {
    std::vector<ParameterLoad> loads;
    for (std::size_t i = 0; i < signature.size();) {
        bool array = false;
        while (i < signature.size() && signature[i] == '[') array = true, ++i;
        const char c = signature.at(i++);
        if (c == 'L') i = signature.find(';', i) + 1;
        if (array || c == 'L') loads.push_back({kLoadRef, false});
        else if (c == 'J' || c == 'D') loads.push_back({kLoadLong, c == 'D'});
        else loads.push_back({kLoadWord, c == 'F'});
    }
    return loads;
}

// The call of the native: its arguments, each loaded as its type is, then
// the invoke whose offset is patched later.
ByteList callCode(const std::string& signature) {
    ByteList code;
    std::uint8_t cell = 0;
    for (const ParameterLoad& load : parameterLoads(signature)) {
        if (load.typed) code.push_back(kTyped);
        code.insert(code.end(), {load.opcode, cell});
        cell = static_cast<std::uint8_t>(cell + (load.opcode == kLoadLong ? 2 : 1));
    }
    code.insert(code.end(), {kInvokeStatic, 0, 0, 0});
    return code;
}

// The wrappers take the native's parameters; "catch_<name>" answers an
// object: null when the call raised nothing.
void addWrappers(tools::ClassSpec& calls, const NativeRowSpec& r, const std::string& signature,
                 const ByteList& parameters, const ByteList& objectType) {
    const std::string result = r.result;
    ByteList plain = {kEnter};
    const ByteList call = callCode(signature);
    plain.insert(plain.end(), call.begin(), call.end());
    if (result == "void") plain.insert(plain.end(), {kPushByte, 1, kReturnWord});
    else plain.push_back(result == "long" ? kReturnLong : kReturnWord);
    tools::MethodSpec m = staticMethod(r.name, parameters, resultType(result == "void" ? "word" : result), r.cells);
    m.code = plain;
    calls.methods.push_back(m);

    ByteList guarded = {kEnter};
    guarded.insert(guarded.end(), call.begin(), call.end());
    if (result == "long") guarded.push_back(kPop2);
    else if (result == "word") guarded.push_back(kPop);
    guarded.insert(guarded.end(), {kPushNull, kReturnRef});
    tools::MethodSpec c = staticMethod("catch_" + std::string(r.name), parameters, objectType, r.cells);
    c.code = guarded;
    calls.methods.push_back(c);
}

// Writes the module twice: the first time gives the natives' offsets, which
// the invokes of the wrappers then name (the layout does not move).
tools::UnlinkedModule writeDraft(ModuleDraft& d, std::uint32_t index) {
    tools::UnlinkedModuleSpec s;
    s.name = "natcalls" + std::to_string(index);
    s.version = "1";
    const std::uint8_t callsIndex = d.classes.index("", "Calls");
    // The link check wants the well-known classes and every class but the
    // root to have a superclass. The module cannot name the loaded module's
    // classes (it imports nothing), so it holds a java.lang.Object and a
    // java.lang.Class of its own, found before those of other modules, and
    // its classes extend that Object; String and Throwable come from the
    // loaded module unless it declares them itself.
    const std::uint8_t object = d.classes.index("java.lang", "Object");
    d.classes.index("java.lang", "Class");
    const ByteList objectType = tools::encodeTypeList({{7, 0, 0, object}});
    for (const auto& [wrapper, key] : d.natives)
        addWrappers(d.classes.classes[callsIndex], *d.specs.at(wrapper), d.signatures.at(wrapper),
                    d.parameters.at(wrapper), objectType);
    s.classes = d.classes.classes;
    for (std::size_t i = 0; i < s.classes.size(); ++i) {
        s.classes[i].flags |= 1;
        if (i != object) s.classes[i].superSlot = 0, s.classes[i].superClass = object;
    }
    tools::UnlinkedModule first = tools::writeUnlinkedModule(s);
    for (tools::MethodSpec& m : s.classes[callsIndex].methods) {
        const std::string name = m.name.starts_with("catch_") ? m.name.substr(6) : m.name;
        const std::string& key = std::find_if(d.natives.begin(), d.natives.end(),
                                              [&](const auto& n) { return n.first == name; })->second;
        const std::uint16_t target = first.methods.at(key);
        // Behind the entry opcode and the loads: the invoke's offset operand.
        const std::size_t at = 1 + callCode(d.signatures.at(name)).size() - 2;
        m.code[at] = static_cast<std::uint8_t>(target);
        m.code[at + 1] = static_cast<std::uint8_t>(target >> 8);
    }
    tools::UnlinkedModule written = tools::writeUnlinkedModule(s);
    if (written.methods != first.methods) throw std::logic_error("the module's layout moved");
    return written;
}

} // namespace

const std::map<std::uint32_t, TableRowName>& tableRowNames() {
    static const std::map<std::uint32_t, TableRowName> rows = [] {
        std::ifstream in(JVM_NATIVE_TABLE_TEXT);
        if (!in) throw std::runtime_error("cannot read " JVM_NATIVE_TABLE_TEXT);
        std::map<std::uint32_t, TableRowName> out;
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string kind, function;
            std::uint32_t row = 0;
            TableRowName name;
            if (!(words >> kind) || kind != "row") continue;
            if (!(words >> row >> name.package >> name.cls >> name.method >> name.signature >> function))
                throw std::runtime_error("a row line of the table is short: " + line);
            for (std::string* field : {&name.package, &name.cls, &name.method, &name.signature})
                if (*field == "-") field->clear();
            out.emplace(row, name);
        }
        return out;
    }();
    return rows;
}

BoundNatives::BoundNatives(VmProgram& program, const std::vector<NativeRowSpec>& rows, std::uint32_t firstIndex,
                           const std::map<std::string, TableRowName>& names)
    : program_(program) {
    std::vector<ModuleDraft> drafts;
    for (const NativeRowSpec& r : rows) {
        const auto own = names.find(r.name);
        const TableRowName& n = own != names.end() ? own->second : tableRowNames().at(r.row);
        const std::string key = n.cls + "." + n.method;
        auto d = std::find_if(drafts.begin(), drafts.end(),
                              [&](const ModuleDraft& m) { return !m.nativeKeys.contains(key); });
        if (d == drafts.end()) d = drafts.emplace(drafts.end());
        d->nativeKeys.insert(key);
        const std::uint8_t cls = d->classes.index(n.package, n.cls);
        ByteList parameters = typeList(n.signature, d->classes);
        d->signatures[r.name] = n.signature;
        d->parameters[r.name] = parameters;
        const std::string result = r.result;
        tools::MethodSpec native = staticMethod(n.method, std::move(parameters), resultType(result), r.cells);
        // A native method keeps its arguments on the caller's stack (the
        // stub counts them, as do its parameter words): its header declares
        // no locals, as the assembler's natives do.
        native.locals = 0;
        native.args = static_cast<std::uint8_t>(r.cells);
        native.stack = 8;
        native.nativeOpcode = result == "word" ? 9 : result == "void" ? 10 : 11;
        native.nativeCells = static_cast<std::uint8_t>(r.cells);
        d->classes.classes[cls].methods.push_back(native);
        d->natives.emplace_back(r.name, key);
        d->specs[r.name] = &r;
    }
    std::uint16_t nextClassId = 1000;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint16_t> classIds;
    const LinkServices services{[&](const VmModule* m, std::uint32_t classIndex) -> std::optional<std::uint16_t> {
        const auto [it, added] = classIds.try_emplace({m->moduleIndex, classIndex}, nextClassId);
        if (added) ++nextClassId;
        return it->second;
    }};
    for (std::size_t i = 0; i < drafts.size(); ++i) {
        const auto index = static_cast<std::uint32_t>(firstIndex + i);
        const tools::UnlinkedModule written = writeDraft(drafts[i], index);
        VmModule* m = installModule(VmProgram::host(), program.vm, index,
                                    {written.file.data(), 44 + written.code.size()}, written.data);
        if (!m) throw std::runtime_error("the module could not be installed");
        if (const VmStatus s = vmLinkModule(program.vm, m, services)) linkStatus_ = s;
        for (const auto& [wrapper, key] : drafts[i].natives) {
            natives_[wrapper] = {index, written.methods.at(key)};
            wrappers_["T." + wrapper] = {index, written.methods.at("Calls." + wrapper)};
            wrappers_["T.catch_" + wrapper] = {index, written.methods.at("Calls.catch_" + wrapper)};
        }
    }
}

std::uint32_t BoundNatives::boundRow(const std::string& name) const {
    const BoundMethod& n = natives_.at(name);
    const std::uint8_t* code = vmModuleTableGet(program_.vm, n.moduleIndex)->codeBase + n.offset;
    return code[2] | (std::uint32_t{code[3]} << 8);
}

const BoundMethod* BoundNatives::method(const std::string& wrapper) const {
    const auto at = wrappers_.find(wrapper);
    return at == wrappers_.end() ? nullptr : &at->second;
}

} // namespace tarnel::jvm::test
