// native_names: writes the native-method table and the packed designations
// of the VM library from their one text source, packing every name with the
// VM's own packing routine, so that the records compare byte for byte with
// the names of code modules.
//
//   native_names <source> <out.cpp> <out.h> <table symbol> <row count> [<separator row>]
//
// Source lines (fields separated by blanks, '#' starts a comment, "-" is an
// empty package or signature):
//   row <number> <package> <class> <method> <signature> <function>
//   name <identifier> <package> <class> [<member> <signature>]
// A signature lists types as in a class file's descriptors, receiver first
// for instance methods and without a result: Z B C S I J F D, L<package>.<Class>;
// (a class of the default package is L<Class>;), and [ before an element
// type per array dimension. Rows not listed have no name and natUnsupported
// as their function; the separator row answers 68; the last row ends the
// table with a null function.
#include "jvm/core/PackedNames.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct SourceError : std::runtime_error {
    SourceError(int line, const std::string& what) : std::runtime_error("line " + std::to_string(line) + ": " + what) {}
};

Bytes packed(const std::string& text) {
    Bytes b(text.begin(), text.end());
    for (std::uint8_t c : b)
        if (c >= 128) throw std::runtime_error("name '" + text + "' is not plain ASCII");
    b.resize(tarnel::jvm::vmPackName(b.data(), static_cast<std::uint32_t>(b.size())));
    b.push_back(0);
    return b;
}

std::string field(const std::string& f) { return f == "-" ? std::string() : f; }

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// The text type list of a signature: type codes, class entries with their
// packed package and class names, array entries with their dimensions.
Bytes textSignature(int line, const std::string& sig) {
    static const std::map<char, std::uint8_t> kCodes = {{'Z', 1}, {'B', 2}, {'C', 3}, {'S', 4}, {'I', 5},
                                                        {'J', 6}, {'F', 11}, {'D', 12}};
    Bytes out;
    std::size_t i = 0;
    while (i < sig.size()) {
        std::uint8_t dims = 0;
        while (i < sig.size() && sig[i] == '[') ++dims, ++i;
        if (dims) {
            out.push_back(8);
            out.push_back(dims);
        }
        if (i >= sig.size()) throw SourceError(line, "signature ends inside an array type");
        const char c = sig[i++];
        if (c == 'L') {
            const std::size_t end = sig.find(';', i);
            if (end == std::string::npos) throw SourceError(line, "class type without ';'");
            const std::string name = sig.substr(i, end - i);
            const std::size_t dot = name.rfind('.');
            out.push_back(7);
            append(out, packed(dot == std::string::npos ? std::string() : name.substr(0, dot)));
            append(out, packed(dot == std::string::npos ? name : name.substr(dot + 1)));
            i = end + 1;
        } else if (auto k = kCodes.find(c); k != kCodes.end()) {
            out.push_back(k->second);
        } else {
            throw SourceError(line, std::string("unknown type letter '") + c + "'");
        }
    }
    out.push_back(0);
    return out;
}

std::string cBytes(const Bytes& b) {
    std::ostringstream s;
    for (std::size_t i = 0; i < b.size(); ++i) s << (i ? "," : "") << unsigned{b[i]};
    return s.str();
}

struct Row {
    std::string package, cls, method, signature, function;
    int line = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        std::cerr << "usage: native_names <source> <out.cpp> <out.h> <table symbol> <row count> [<separator row>]\n";
        return 2;
    }
    try {
        const std::string symbol = argv[4];
        const long rowCount = std::stol(argv[5]);
        const long separator = argc == 7 ? std::stol(argv[6]) : -1;
        std::ifstream in(argv[1]);
        if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
        std::map<long, Row> rows;
        std::vector<std::pair<std::string, Bytes>> names;
        std::set<std::string> identifiers;
        std::string text;
        for (int line = 1; std::getline(in, text); ++line) {
            if (const auto hash = text.find('#'); hash != std::string::npos) text.resize(hash);
            std::istringstream words(text);
            std::vector<std::string> f;
            for (std::string w; words >> w;) f.push_back(w);
            if (f.empty()) continue;
            if (f[0] == "row" && f.size() == 7) {
                const long n = std::stol(f[1]);
                if (n < 0 || n >= rowCount - 1 || n == separator) throw SourceError(line, "row number out of place");
                if (!rows.emplace(n, Row{field(f[2]), f[3], f[4], field(f[5]), f[6], line}).second)
                    throw SourceError(line, "row " + f[1] + " given twice");
            } else if (f[0] == "name" && (f.size() == 4 || f.size() == 6)) {
                if (!identifiers.insert(f[1]).second) throw SourceError(line, "name " + f[1] + " given twice");
                Bytes d = packed(field(f[2]));
                append(d, packed(f[3]));
                if (f.size() == 6) {
                    append(d, packed(f[4]));
                    append(d, textSignature(line, field(f[5])));
                }
                names.emplace_back(f[1], d);
            } else {
                throw SourceError(line, "expected 'row' with 6 fields or 'name' with 3 or 5");
            }
        }

        std::ofstream h(argv[3]);
        h << "// Written by native_names from " << argv[1] << "; do not edit.\n#pragma once\n\n"
          << "#include \"jvm/core/NativeTable.h\"\n\n#include <cstdint>\n\nnamespace tarnel::jvm {\n\n"
          << "inline constexpr std::uint32_t " << symbol << "Count = " << rowCount << ";\n"
          << "extern const NativeRow " << symbol << "[" << rowCount << "];\n\n";
        if (!names.empty()) h << "namespace natname {\n";
        for (const auto& [id, bytes] : names) h << "extern const std::uint8_t " << id << "[" << bytes.size() << "];\n";
        if (!names.empty()) h << "} // namespace natname\n";
        h << "\n} // namespace tarnel::jvm\n";

        std::ofstream c(argv[2]);
        c << "// Written by native_names from " << argv[1] << "; do not edit.\n#include \"" << argv[3]
          << "\"\n\nnamespace tarnel::jvm {\n\n";
        std::set<std::string> functions = {"natUnsupported"};
        if (separator >= 0) functions.insert("natSeparatorRow");
        for (const auto& [n, r] : rows) functions.insert(r.function);
        for (const std::string& fn : functions) c << "VmStatus " << fn << "(VmThread* thread);\n";
        c << "\nnamespace {\n\n";
        // Consecutive rows of one class carry their package and class on the
        // first row only; a new package names its class again.
        std::string lastPackage, lastClass;
        bool first = true;
        for (const auto& [n, r] : rows) {
            Bytes record;
            const bool newPackage = first || r.package != lastPackage;
            append(record, newPackage ? packed(r.package) : Bytes{0});
            append(record, newPackage || r.cls != lastClass ? packed(r.cls) : Bytes{0});
            append(record, packed(r.method));
            append(record, textSignature(r.line, r.signature));
            c << "constexpr std::uint8_t kRow" << n << "[] = {" << cBytes(record) << "};\n";
            lastPackage = r.package;
            lastClass = r.cls;
            first = false;
        }
        c << "\n} // namespace\n\nconst NativeRow " << symbol << "[" << rowCount << "] = {\n";
        for (long n = 0; n < rowCount; ++n) {
            if (n == rowCount - 1)
                c << "    {nullptr, nullptr},\n";
            else if (n == separator)
                c << "    {nullptr, natSeparatorRow},\n";
            else if (auto r = rows.find(n); r != rows.end())
                c << "    {kRow" << n << ", " << r->second.function << "},\n";
            else
                c << "    {nullptr, natUnsupported},\n";
        }
        c << "};\n\n";
        if (!names.empty()) c << "namespace natname {\n";
        for (const auto& [id, bytes] : names)
            c << "const std::uint8_t " << id << "[" << bytes.size() << "] = {" << cBytes(bytes) << "};\n";
        if (!names.empty()) c << "} // namespace natname\n";
        c << "\n} // namespace tarnel::jvm\n";
        if (!h || !c) throw std::runtime_error("cannot write the output");
    } catch (const std::exception& e) {
        std::cerr << argv[1] << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
