/*
 * Passes the argument vector, program name included, to the launcher and returns its exit code.
 */
#include "launchers/toolrun/ToolLauncher.h"

int main(int argc, char** argv) {
    return tarnel::launchers::ToolLauncher::toolrunMain(std::vector<std::string>(argv, argv + argc));
}
