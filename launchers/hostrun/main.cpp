/*
 * Passes the arguments after the program name to CommandRunner and returns its result.
 */
#include "launchers/hostrun/CommandRunner.h"

int main(int argc, char** argv) {
    return tarnel::launchers::CommandRunner::hostrunMain(std::vector<std::string>(argv + 1, argv + argc));
}
