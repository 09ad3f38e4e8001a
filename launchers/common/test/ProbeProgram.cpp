// launchers_probe: a stand-in program for the launcher tests. It writes what
// it received into the file named by PROBE_OUT: its arguments ("arg=..."),
// the lines of any "@file" argument ("line=..."), and the variables named in
// PROBE_ENV (comma-separated; "env NAME=value" or "env NAME unset"). It ends
// with the exit code in PROBE_EXIT (default 0).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    const char* out = std::getenv("PROBE_OUT");
    if (out != nullptr) {
        std::ofstream f(out);
        for (int i = 1; i < argc; ++i) {
            f << "arg=" << argv[i] << "\n";
            if (argv[i][0] == '@') {
                std::ifstream response(argv[i] + 1);
                f << "file=" << (response ? "present" : "missing") << "\n";
                for (std::string line; std::getline(response, line);)
                    f << "line=" << line << "\n";
            }
        }
        if (const char* names = std::getenv("PROBE_ENV")) {
            std::stringstream list(names);
            for (std::string name; std::getline(list, name, ',');) {
                const char* value = std::getenv(name.c_str());
                f << "env " << name << (value ? "=" + std::string(value) : std::string(" unset")) << "\n";
            }
        }
    }
    const char* code = std::getenv("PROBE_EXIT");
    return code ? std::atoi(code) : 0;
}
