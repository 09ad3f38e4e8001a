// Writes the enumeration "wxKeyCode" of the data archive: the window
// library's key codes by name, with the values of the installed library's
// headers, and the two pseudo-codes of the keypad settings for the left
// and right Shift keys. Usage: keycode-table <output file>.
#include <wx/defs.h>

#include <cstdio>
#include <fstream>
#include <iostream>

namespace {

struct HostKey {
    const char* name;
    int code;
};

const HostKey kHostKeys[] = {
#define HOST_KEY(name) {#name, name},
#include "HostKeyNames.def"
#undef HOST_KEY
    // The keypad settings' own codes for the two Shift keys, which the
    // window library reports as one.
    {"LEFT_SHIFT", 1000},
    {"RIGHT_SHIFT", 1001},
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: keycode-table <output file>\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << "Host key codes of the window library (generated from its headers at\n"
           "build time), and the keypad settings' codes of the left and right Shift\n"
           "keys.\n\n"
           "BEGIN ENUM \"wxKeyCode\"\n";
    for (const HostKey& key : kHostKeys) {
        out << '"' << key.name << "\", " << key.code << '\n';
    }
    out << "END ENUM \"wxKeyCode\"\n";
    out.close();
    if (!out) {
        std::cerr << "keycode-table: cannot write " << argv[1] << '\n';
        return 1;
    }
    return 0;
}
