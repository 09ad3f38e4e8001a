/*
 * Builds the Java command line for the compiler or one of the inspection tools, runs it and turns
 * the outcome into an exit code. toolrunMain asks buildToolCommand for the argument vector and the
 * index where the tool arguments begin, then gives both to spawnTool. That index lets spawnTool
 * swap the tail of the vector for a single response file argument without touching VM words, class
 * path or options. Variables, path lookups and messages used for building go through the callbacks
 * of a Host, so a command can be built without real process state.
 */
#include "launchers/toolrun/ToolLauncher.h"

#include "launchers/common/LaunchText.h"
#include "launchers/common/ProgramRun.h"
#include "launchers/common/SearchPath.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace tarnel::launchers {
namespace {

constexpr std::size_t kResponseFileThreshold = 10;

// The folder of `path` without its trailing separator, or nullopt.
std::optional<std::string> folderOf(const std::string& path) {
    std::string folder = SearchPath::folderWithSeparator(path);
    if (folder.empty())
        return std::nullopt;
    // A lone "/" is kept, since dropping its separator would leave an empty folder: "/opt/kov/"
    // becomes "/opt/kov", "/" stays "/".
    if (folder.size() > 1)
        folder.pop_back();
    return folder;
}

// "<folder>/quib.jar": the folder of toolrun itself, else of "quib" found
// along the path, else the bare name.
std::string compilerArchive(const std::string& ownPath, const ToolLauncher::Host& host) {
    std::string folder = SearchPath::folderWithSeparator(ownPath);
    if (folder.empty())
        folder = SearchPath::folderWithSeparator(host.findOnPath("quib"));
    return folder + "quib.jar";
}

// "<JDK>/lib/tools.jar", the JDK being the parent of the folder of javac.
std::string toolsArchive(const ToolLauncher::Host& host) {
    std::string javac = host.findOnPath("javac");
    // The JDK is found from the link's target: "/usr/bin/javac" unresolved would give
    // "/usr/lib/tools.jar", while its target "/opt/jdk/bin/javac" gives "/opt/jdk/lib/tools.jar".
    if (!javac.empty())
        javac = host.realPath(javac);
    std::size_t last = javac.rfind('/');
    // Without a slash there is no folder, and a slash at 0 has no parent; there last - 1 would
    // also wrap round and search the whole string again.
    if (last == std::string::npos || last == 0)
        return "tools.jar";
    // For "/opt/jdk/bin/javac" last is 12 and parent is 8, so the first 9 characters, "/opt/jdk/",
    // are kept.
    std::size_t parent = javac.rfind('/', last - 1);
    if (parent == std::string::npos)
        return "tools.jar";
    return javac.substr(0, parent + 1) + "lib/tools.jar";
}

// Falls back on the folder of "preverify", not of "quib", so the option and the class path can
// name different folders. With neither folder known the option is left out.
std::optional<std::string> exePathOption(const std::string& ownPath, const ToolLauncher::Host& host) {
    std::optional<std::string> folder = folderOf(ownPath);
    if (!folder)
        folder = folderOf(host.findOnPath("preverify"));
    if (!folder)
        return std::nullopt;
    return "-exepath=" + *folder;
}

std::string quotedIfBlank(const std::string& arg) {
    return arg.find(' ') == std::string::npos ? arg : "\"" + arg + "\"";
}

// Writes the tool arguments into a new "quib_" temporary file, one per line;
// its name, or nullopt when it cannot be made.
std::optional<std::string> writeResponseFile(const std::vector<std::string>& args, std::size_t from) {
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/quib_XXXXXX";
    // mkstemp creates and opens the file in one step and writes the chosen name over the six X, so
    // name is usable only from here on.
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        return std::nullopt;
    std::FILE* f = ::fdopen(fd, "w");
    // The descriptor passes to the stream only when fdopen succeeds; on failure it must be closed
    // by hand, and the file already exists and has to be removed.
    if (f == nullptr) {
        ::close(fd);
        ::unlink(name.c_str());
        return std::nullopt;
    }
    bool ok = true;
    for (std::size_t i = from; i < args.size(); ++i)
        ok = std::fprintf(f, "%s\n", quotedIfBlank(args[i]).c_str()) >= 0 && ok;
    // Buffered text may be written out only now, so a full disk can first show up here. fclose
    // stands before ok in the condition so that the stream is closed even after a failed write.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        ::unlink(name.c_str());
        return std::nullopt;
    }
    return name;
}

} // namespace

const std::vector<ToolRow>& ToolLauncher::tools() {
    static const std::vector<ToolRow> rows = {
        {"moddump", "net.kov.quib.tools.ModDump"},
        {"descdump", "net.kov.quib.tools.DescDump"},
        {"signer", "net.kov.quib.tools.Signer"},
        {"linker", "net.kov.quib.tools.Linker"},
        {"mapper", "net.kov.quib.tools.Mapper"},
        {"verifier", "net.kov.quib.tools.Verifier"},
        {"stripper", "net.kov.quib.tools.Stripper"},
        {"lister", "net.kov.quib.tools.Lister"},
    };
    return rows;
}

ToolLauncher::Host ToolLauncher::processHost() {
    Host host;
    host.getVariable = [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    host.findOnPath = [](std::string_view name) { return SearchPath::find(name); };
    host.realPath = [](const std::string& path) {
        std::error_code ec;
        std::filesystem::path real = std::filesystem::canonical(path, ec);
        return ec ? path : real.string();
    };
    host.executablePath = [] {
        std::error_code ec;
        // Linux keeps the link to the running program here; an unreadable link gives an empty
        // string, which makes buildToolCommand use args[0].
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::string() : self.string();
    };
    host.messages = &std::cout;
    return host;
}

std::optional<ToolLauncher::Command> ToolLauncher::buildToolCommand(const std::vector<std::string>& args,
                                                                      const Host& host) {
    // Started by name along PATH, the first argument holds no folder: the
    // running executable tells where toolrun is installed.
    std::string ownPath = host.executablePath ? host.executablePath() : std::string();
    if (ownPath.empty() && !args.empty())
        ownPath = args[0];
    std::size_t next = 1;
    Command command;
    if (next < args.size() && LaunchText::equalsNoCase(args[next], "-jswat")) {
        command.debugging = true;
        ++next;
    }
    std::string_view mainClass = kCompilerClass;
    if (next < args.size()) {
        std::string_view word = args[next];
        // One dash goes: "-ModDump" matches "moddump", while "--moddump" leaves "-moddump" and
        // matches nothing. Such a word is not consumed and reaches the compiler with its dashes.
        if (!word.empty() && word.front() == '-')
            word.remove_prefix(1);
        for (const ToolRow& row : tools()) {
            if (LaunchText::equalsNoCase(word, row.word)) {
                mainClass = row.mainClass;
                ++next;
                break;
            }
        }
    }

    std::vector<std::string> vm;
    if (command.debugging) {
        std::optional<std::string> javaHome = host.getVariable("JAVA_HOME");
        if (!javaHome) {
            *host.messages << "JAVA_HOME environment variable not defined\n";
            return std::nullopt;
        }
        std::optional<std::string> vaskDir = host.getVariable("KOV_VASK_DIR");
        if (!vaskDir) {
            *host.messages << "KOV_VASK_DIR environment variable not defined\n";
            return std::nullopt;
        }
        vm = {"java", "-Xmx256m", "-Djava.ext.dirs=" + *javaHome + "/lib", "-jar",
              *vaskDir + "/tools/jswat/jswat.jar", "load", "-Xmx256m"};
    } else {
        vm = LaunchText::splitAtBlanks(host.getVariable("QUIB_VM").value_or(std::string(kDefaultVm)));
    }

    command.argv = vm;
    command.argv.push_back("-classpath");
    command.argv.push_back(compilerArchive(ownPath, host) + ":" + toolsArchive(host));
    command.argv.emplace_back(mainClass);
    if (mainClass == kCompilerClass) {
        if (auto options = host.getVariable("QUIB_OPTIONS")) {
            for (std::string& word : LaunchText::splitAtBlanks(*options))
                command.argv.push_back(std::move(word));
        }
        if (auto exePath = exePathOption(ownPath, host))
            command.argv.push_back(*exePath);
        // The comparison is with the exact word, so a full path such as "/opt/jdk/bin/java" counts
        // as another VM here and in usesResponseFile.
        if (command.debugging || vm.empty() || vm.front() != "java")
            command.argv.push_back("-noloadtool");
    }
    // Taken after the last option and before the first tool argument; an option pushed later would
    // end up in the response file.
    command.firstToolArgument = command.argv.size();
    for (std::size_t i = next; i < args.size(); ++i)
        command.argv.push_back(args[i]);
    return command;
}

bool ToolLauncher::usesResponseFile(const Command& command) {
    if (command.debugging)
        return true;
    const bool plainJava = !command.argv.empty() && command.argv.front() == "java";
    return !plainJava && command.argv.size() - command.firstToolArgument >= kResponseFileThreshold;
}

int ToolLauncher::spawnTool(const Command& command, const std::vector<std::string>& environment) {
    std::vector<std::string> argv = command.argv;
    std::optional<std::string> responseFile;
    if (usesResponseFile(command)) {
        responseFile = writeResponseFile(command.argv, command.firstToolArgument);
        // When the file cannot be made, argv keeps the arguments and the VM is started with them
        // directly.
        if (responseFile) {
            argv.resize(command.firstToolArgument);
            argv.push_back("@" + *responseFile);
        }
    }
    int result = ProgramRun::runAndWait(argv, environment).exitCode;
    // Removed only after the wait, because the VM reads it during the run.
    if (responseFile)
        ::unlink(responseFile->c_str());
    return result;
}

int ToolLauncher::toolrunMain(const std::vector<std::string>& args) {
    std::optional<Command> command = buildToolCommand(args, processHost());
    if (!command) {
        std::cout.flush();
        return 1;
    }
    int result = spawnTool(*command, ProgramRun::environmentWithout("CLASSPATH"));
    // -1 is "could not start"; a VM that ends with -1 (status 255) is
    // reported the same way.
    return result == -1 || result == 255 ? 1 : result;
}

} // namespace tarnel::launchers
