#include "Application.h"

#include "Dialogue.h"
#include "DockableDialogue.h"
#include "EventNotifier.h"
#include "HostSettings.h"
#include "MainWindow.h"
#include "Menu.h"
#include "ProcessorBinding.h"
#include "ProductInfo.h"
#include "UiThread.h"
#include "WxLog.h"

#include "KernelLink.h"

#include "kernel/EventThread.h"
#include "kernel/ProcessorScope.h"
#include "module/ApplicationState.h"
#include "module/CommandLineHelp.h"
#include "module/ConfigurationLoader.h"
#include "module/ModuleInfo.h"
#include "module/ModuleLoader.h"
#include "module/Option.h"
#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "module/SessionName.h"
#include "module/SettingsWriter.h"
#include "module/Enumeration.h"
#include "util/Exception.h"
#include "util/LogPrint.h"
#include "util/FailureCodes.h"
#include "util/Services.h"
#include "util/SystemThread.h"

#include "platform/DeviceArena.h"
#include "platform/PlatformError.h"
#include "platform/SessionLock.h"

#include <wx/filesys.h>
#include <wx/fs_zip.h>
#include <wx/html/helpctrl.h>
#include <wx/cshelp.h>
#include <wx/image.h>
#include <wx/xrc/xmlres.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace tarnel {

namespace {

const char* const kSource = "src/simulator/Application";

// Ends the start-up without a report.
const std::string kQuietEnd = "none";

std::atomic<int> exitCode{0};
std::atomic<bool> shutdownRequested{false};
bool started = false;
// The exit code of a start-up that ended early: 255, or 0 for a successful
// "shutdown-after-startup".
int earlyExitCode = 255;

// The shell services of the running program.
class ApplicationShell : public Shell {
public:
    bool isInteractive() override { return tarnel::isInteractive(); }
    bool isUiThread() override { return tarnel::isUiThread(); }
    Path startDirectory() override { return tarnel::startDirectory(); }
    Path userSettingsDirectory() override { return tarnel::userSettingsDirectory(); }
    void showError(const std::string& text, const std::string& caption, bool html, bool wait) override {
        tarnel::showError(text, caption, html, wait);
    }
    void showFatalErrorFromAnyThread(const std::string& text, const std::string& caption, bool html, bool direct,
                                     bool continueByDefault) override {
        tarnel::showFatalErrorFromAnyThread(text, caption, html, direct, continueByDefault);
    }
    void callOnUiThreadAsync(FunctionWithResultBase* function) override { tarnel::callOnUiThreadAsync(function); }
    void callOnUiThreadSync(FunctionWithResultBase& function) override { tarnel::callOnUiThreadSync(function); }
    void requestShutdown(int code) override { RequestShutdown(code); }
};

ApplicationShell applicationShell;

// The failure file of a processor fault, written inside the signal
// handler: open, append, close (all async-signal-safe).
char faultFilePath[4096] = "";

void writeFaultReport(const char* title, const char* text) noexcept {
    if (faultFilePath[0] == '\0') {
        return;
    }
    int fd = ::open(faultFilePath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    for (const char* part : {title, "\n", text, "\n"}) {
        std::size_t length = std::strlen(part);
        while (length > 0) {
            ssize_t written = ::write(fd, part, length);
            if (written <= 0) {
                break;
            }
            part += written;
            length -= static_cast<std::size_t>(written);
        }
    }
    ::close(fd);
}

bool optionHasValue(const std::string& fullName) {
    try {
        return getOptionByFullName(fullName).isSet();
    } catch (const std::exception&) {
        return false;
    }
}

bool optionIsTrue(const std::string& fullName) {
    return optionHasValue(fullName) && getOptionByFullName(fullName).getValueText() == "true";
}

// The lock on the session name, held until the process ends.
platform::SessionLock sessionLock;

// Takes the session name for this run, before any file of the session is
// opened; a name that another running simulator holds ends the start-up.
// Taking another name lets the one held before go.
void lockSession(const std::string& name) {
    if (!isValidSessionName(name)) {
        throw invalidSessionNameMessage(name);
    }
    try {
        sessionLock = platform::SessionLock::acquire(name);
    } catch (const platform::PlatformError& error) {
        throw std::string("Could not lock the session \"" + name + "\": " + error.what());
    }
    if (!sessionLock.isHeld()) {
        std::string holder = sessionLock.holder() != 0 ? " (process " + std::to_string(sessionLock.holder()) + ")" : "";
        throw std::string("The session \"" + name + "\" is already in use by another running simulator" + holder +
                          ".\nEnd that simulator, or start this one with another session name (/session=name).");
    }
}

// Reserves the device's address space with the configured size.
void reserveDeviceArena() {
    const std::string option = "global::device-arena-size";
    const long megabytes = optionHasValue(option) ? optionCast<int>(getOptionByFullName(option)).getValue()
                                                  : static_cast<long>(platform::DeviceArena::kDefaultReserve >> 20);
    try {
        if (megabytes <= 0 || megabytes >= 2048) {
            throw platform::PlatformError("reserve device arena", EINVAL);
        }
        platform::DeviceArena::reserveGlobal(static_cast<std::size_t>(megabytes) << 20);
    } catch (const platform::PlatformError& error) {
        throw std::string("Could not reserve " + std::to_string(megabytes) +
                          " MiB of device address space below 2 GiB (" + option + "): " + error.what());
    }
}

// Selects the application library when one is given, else the
// no-application stub, unless the configuration chose itself.
void selectUserApplication() {
    if (!hasModuleInfo("NoAppLoadedStub") || !hasModuleInfo("CUserApplication")) {
        return;
    }
    auto& application = dynamic_cast<ImplementationInfo&>(findModuleInfo("CUserApplication"));
    auto& stub = dynamic_cast<ImplementationInfo&>(findModuleInfo("NoAppLoadedStub"));
    if (application.getSelectedOption().isSet() || stub.getSelectedOption().isSet()) {
        return;
    }
    bool haveLibrary = optionHasValue("CUserApplication::path");
    (haveLibrary ? application : stub).getSelectedOption().setFromText("true");
}

void writeHandheldList() {
    EnumerationDefinition handhelds;
    std::string text;
    if (Enumeration::findType("handheld", &handhelds)) {
        for (const auto& [value, name] : handhelds.byValue) {
            text += (text.empty() ? "" : " ") + name;
        }
    }
    text += "\n";
    Option& option = getOptionByFullName("global::get-handhelds");
    option.requireSet();
    Path target(option.getValueText());
    if (target == Path::currentPath()) {
        showInformation(text, "Supported Handhelds", false, true);
        return;
    }
    try {
        std::unique_ptr<std::ostream> out = Path::openOutputStream(target, false);
        out->write(text.data(), static_cast<std::streamsize>(text.size()));
        out->flush();
        if (!*out) {
            throw FileIoException("Could not write to " + target.text());
        }
    } catch (const FileIoException&) {
        showError("Could not write to " + target.text(), "Error", false, true);
    }
}

// At shutdown no window is left to show this: it goes to the log and to
// standard error.
void reportDeviceLeftRunning(int thread) {
    LogPrint(1, kSource, __LINE__, "The simulated device did not stop at the session's end; the flash is not saved");
    std::fprintf(stderr,
                 "tarnel: error: The simulated device did not stop at the end of the session (kernel thread %d "
                 "still runs simulator code); its modules were not shut down and the flash was not saved\n",
                 thread);
    std::fflush(stderr);
}

} // namespace

Application::Application() {
    Bind(wxEVT_END_SESSION, &Application::onEndSession, this);
    Bind(wxEVT_QUERY_END_SESSION, &Application::onEndSession, this);
}

Application* getApplication() {
    return dynamic_cast<Application*>(wxApp::GetInstance());
}

bool Application::OnInit() {
    Services::setShell(&applicationShell);
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(argv[i].utf8_string());
    }
    setCommandLine(arguments);
    setProgramArguments(arguments);
    try {
        try {
            if (Init()) {
                LogPrint(0, kSource, __LINE__, "Initialization code complete");
                return true;
            }
            LogPrint(0, kSource, __LINE__, "Initialization code requested shutdown");
            RequestShutdown(0);
        } catch (const std::exception& error) {
            services().failures().reportException(error, "in the initialization code", false);
        }
    } catch (KillCurrentThreadException& kill) {
        LogPrint(0, kSource, __LINE__, "UI thread stack unwound");
        if (kill.afterUnwind) {
            kill.afterUnwind();
        }
    }
    // Nothing of the window library's teardown runs: threads of the
    // device may still be parked. A start-up ended by a failure other than
    // the start-up error itself (a warning's E&xit, a device failure) keeps
    // that failure's exit code.
    endProcess(shutdownRequested.load() && exitCode.load() != 0 && !startupErrorReported() ? exitCode.load()
                                                                                            : earlyExitCode);
}

bool Application::Init() {
    char folder[4096];
    setStartDirectory(getcwd(folder, sizeof folder) != nullptr ? folder : "/");
    std::snprintf(faultFilePath, sizeof faultFilePath, "%s", failureFilePath().c_str());

    installOurLog();
    wxHandleFatalExceptions(true);
    setFaultReportSink(&writeFaultReport);
    installStructuredExceptionTranslator();
    SystemThread::nameCurrentThread("UI Thread");
    setFaultThreadName("UI Thread");
    // The desktop's mouse exception list has no counterpart here.

    sendIdleEventsToMarkedWindowsOnly();
    wxFileSystem::AddHandler(new wxZipFSHandler);
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxXmlResource::Get()->InitAllHandlers();
    // The desktop ending the session, or a request to end the process:
    // handled on the UI thread like the close box.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SetSignalHandler(signal, [](int) {
            if (wxTheApp != nullptr) {
                wxTheApp->CallAfter([] { RequestShutdown(0); });
            }
        });
    }

    resourceRoot_ = Path(findDataFile(argc > 0 ? argv[0].utf8_string().c_str() : nullptr));
    setResourceRoot(resourceRoot_);

    try {
        if (!isFailureFileOpen()) {
            Path::erase(Path(failureFilePath()));
        }

        std::vector<std::string> arguments;
        for (int i = 1; i < argc; ++i) {
            arguments.push_back(argv[i].utf8_string());
        }
        std::vector<const char*> pointers;
        for (const std::string& argument : arguments) {
            pointers.push_back(argument.c_str());
        }
        try {
            if (!loadConfiguration(static_cast<int>(pointers.size()), pointers.data(), lockSession)) {
                throw kQuietEnd;
            }
        } catch (const Exception& error) {
            throw std::string("Error loading configuration:\n") + error.getMessage();
        }

        if (optionHasValue("global::show-help")) {
            std::string topic = getOptionByFullName("global::show-help").getValueText();
            OptionSet::getGlobalSet().findOption("show-help").setFromText("");
            showInformation(topic.empty() ? buildCommandLineHelpIndex() : buildCommandLineHelpPage(topic),
                            "Command Line Option Help", true, true);
            throw kQuietEnd;
        }
        if (optionIsTrue("global::show-version")) {
            showAbout(true);
            throw kQuietEnd;
        }
        if (optionHasValue("global::get-handhelds")) {
            writeHandheldList();
            throw kQuietEnd;
        }

        reserveDeviceArena();

        mainWindow_ = new MainWindow;
        loadMenuLayout(*mainWindow_);
        setUpBuiltInMenuItems();
        SetTopWindow(mainWindow_);

        try {
            selectUserApplication();
            constructModules();
        } catch (const Exception& error) {
            destroyModules();
            throw std::string("Error building simulated device:\n") + error.getMessage();
        }

        if (optionIsTrue("global::shutdown-after-startup")) {
            earlyExitCode = 0;
            throw kQuietEnd;
        }
    } catch (const std::string& text) {
        if (text != kQuietEnd) {
            reportStartupError(text);
        }
        mainWindow_ = nullptr;
        return false;
    }

    SystemThread::current().setPriority(1);
    bindToOneProcessor();
    startEventThread();
    // Starting the event thread lets the UI thread handle what was posted
    // to it, which may have been a shutdown: then nothing is left to show.
    if (isShuttingDown()) {
        return true;
    }
    kernel_link::fireStartingUp();
    // Shown, raised and repainted, unless the window settings keep it
    // hidden through the start-up, or a shutdown was asked for meanwhile
    // (it runs as soon as the start-up returns).
    if (!shutdownRequested.load()) {
        mainWindow_->Show(true);
    }
    started = true;
    setApplicationStarted(true);
    return true;
}

void Application::setUpBuiltInMenuItems() {
    auto connect = [](const std::string& name, std::function<void()> handler) {
        MenuItem& item = MenuItem::find(name);
        item.setShown(true);
        (void)MenuItemSelectedEvent::connect(item.getId(),
                                             [handler](const MenuItemSelectedEvent&) { handler(); }, 50);
    };
    connect("exit", [] { RequestShutdown(0); });
    connect("help", [] { callFunctionOnUiThreadAsync([] {
                if (Application* application = getApplication()) {
                    application->showHelpContents();
                }
            }); });
    setUpHelp();
    connect("command-line-help", [] { showCommandLineHelp(); });
    connect("about", [] { showAbout(false); });
}

void Application::setUpHelp() {
    for (const char* candidate : {"tarnel-user.htb", "/../tarnel-user.htb", "/../../doc/tarnel-user.htb",
                                  "/../../../doc/tarnel-user.htb"}) {
        Path book = resourceRoot_ + candidate;
        if (!book.isFile()) {
            continue;
        }
        helpController_ = new wxHtmlHelpController(wxHF_DEFAULT_STYLE, mainWindow_);
        if (helpController_->AddBook(wxString::FromUTF8(Path::toUrl(book.text())))) {
            wxHelpProvider::Set(new wxHelpControllerHelpProvider(helpController_));
        } else {
            LogPrint(1, kSource, __LINE__, "Could not intiailize help controller");
        }
        // The tool dialogues' help buttons open their topics in this book.
        setToolDialogueHelp({[this] { return hasHelp(); }, [this](int topic) { showHelpTopic(topic); }});
        return;
    }
    MenuItem::find("help").enable(false);
}

void Application::showHelpContents() {
    if (helpController_ != nullptr) {
        helpController_->DisplayContents();
    }
}

void Application::showHelpTopic(int topic) {
    LogPrint(0, kSource, __LINE__, "Showing help topic %d", topic);
    if (helpController_ != nullptr) {
        helpController_->DisplaySection(topic);
    }
}

int Application::OnRun() {
    // A shutdown asked for while the start-up ran (a remote Exit, say) waits
    // among the calls queued for the UI thread, which the loop would run
    // only after mapping and painting the windows: it runs first.
    if (shutdownRequested.load() && !isShuttingDown()) {
        ProcessPendingEvents();
    }
    // A shutdown that ran during the start-up leaves no loop to run.
    if (!isShuttingDown()) {
        (void)wxApp::OnRun();
    }
    endProcess(exitCode.load());
}

int Application::OnExit() {
    mainWindow_ = nullptr;
    RequestShutdown(0);
    return 0;
}

int Application::MainLoop() {
    LogPrint(0, kSource, __LINE__, "Starting main event loop");
    for (;;) {
        try {
            try {
                return wxApp::MainLoop();
            } catch (const std::exception& error) {
                services().failures().reportException(error, "in the UI event loop", true);
            }
            LogPrint(0, kSource, __LINE__, "Re-starting main event loop");
        } catch (KillCurrentThreadException& kill) {
            LogPrint(0, kSource, __LINE__, "UI thread stack unwound");
            if (kill.afterUnwind) {
                kill.afterUnwind();
            }
            LogPrint(0, kSource, __LINE__, "Exiting main event loop");
            return 0;
        }
    }
}

void Application::OnFatalException() {
    services().failures().reportFailure("General Protection Fault", failure_code::kMemoryCorruption, false);
    endProcess(3);
}

void Application::OnAssertFailure(const wxChar* file, int line, const wxChar*, const wxChar* cond,
                                  const wxChar* msg) {
    std::string text = "A wxWidgets assertion failed:\n";
    text += wxString(msg != nullptr ? msg : cond).utf8_string();
    text += "\n(" + wxString(file).utf8_string() + ":" + std::to_string(line) + ")";
    services().failures().reportFailureWithTitle(text, "Assertion Failure", true);
}

void Application::onEndSession(wxCloseEvent&) {
    RequestShutdown(0);
}

void Application::shutdown() {
    // Redirecting waits for the interrupt lock, and a thread that handed
    // this shutdown over may still hold it for the moment of its posting
    // (posts happen with interrupts disabled). Once shutting down, enabling
    // interrupts gives nothing back, so that thread must be let go first:
    // redirect, then mark the shutdown.
    redirectEventsToUiThread();
    // The device stops before anything of it is torn down: while the
    // shutting-down flag is set, calls that kernel threads hand to the UI
    // thread are dropped, so their waits return at once and the running
    // thread would go on in simulator code. No kernel thread is scheduled
    // from here on, and the running one has parked at a safe point or a
    // wait before the flag is set.
    int stillRunning = 0;
    const bool parked = kernel_link::parkKernelThreads(stillRunning);
    setShuttingDown(true);
    if (started) {
        LogPrint(0, kSource, __LINE__, "Sending shutdown event");
        kernel_link::dispatchShuttingDown();
    }
    notifyRemoteListeners("System", "exit");
    LogPrint(0, kSource, __LINE__, "Shutting down");
    // Saved while the log still exists, so that a failure to save reaches it;
    // a failed save ends a successful session as a failure.
    if (started && !saveSessionSettings()) {
        int success = 0;
        exitCode.compare_exchange_strong(success, 1);
    }
    // A kernel thread still in simulator code would use what the modules
    // own: they are then left to the process's end, and with them what
    // their destruction saves (the flash). The session did not end whole:
    // it ends as a failure, reported where the log and standard error show
    // it, as a failed settings save is.
    if (parked) {
        destroyModules();
    } else {
        reportDeviceLeftRunning(stillRunning);
        int success = 0;
        exitCode.compare_exchange_strong(success, 1);
    }
    if (mainWindow_ != nullptr) {
        mainWindow_->Destroy();
        mainWindow_ = nullptr;
    }
    helpController_ = nullptr;
    ExitMainLoop();
}

void RequestShutdown(int code) {
    code &= 0xFF;
    // The first request's code stands, except that a failure replaces a
    // success: a later failure (code that runs on while the shutdown is
    // under way) never hides the one that ended the session.
    if (!shutdownRequested.exchange(true)) {
        exitCode.store(code);
    } else if (code != 0) {
        int success = 0;
        exitCode.compare_exchange_strong(success, code);
    }
    if (isShuttingDown()) {
        return;
    }
    kernel_link::stopDevice();
    redirectEventsToUiThread();
    if (isUiThread() || SystemThread::isSystemThread()) {
        LogPrint(0, kSource, __LINE__, "Unwinding thread stack");
        throw KillCurrentThreadException([] { Shutdown(); });
    }
    Shutdown();
}

void Shutdown() {
    if (!isUiThread()) {
        callFunctionOnUiThreadSync([] { Shutdown(); });
        return;
    }
    if (Application* application = getApplication()) {
        application->shutdown();
    }
}

int currentExitCode() {
    return exitCode.load();
}

bool isStarted() {
    return started;
}

std::string buildAboutPage(const Path& resourceRoot) {
    std::string logo = Path::toUrl((resourceRoot + "/res/zplogo.jpg").text());
    std::string page = "<table bgcolor=\"#FFFFFF\" cellpadding=\"10\"><tr><td>";
    page += "<br><a href=\"http://www.zephra-handheld.example/\"><img src=\"" + escapeHtml(logo) + "\"></a>";
    page += "<br><br><b>" + escapeHtml(getProductTitle()) + " " + escapeHtml(getVersionString()) + "</b>";
    page += "<hr>Special thanks to the <a href=\"http://www.wxwidgets.org/\">wxWidgets</a>, "
            "<a href=\"http://www.boost.org/\">C++ Boost</a>, and "
            "<a href=\"http://www.portaudio.com/\">PortAudio</a> projects.<hr>";
    page += "<i>Built on " + escapeHtml(getBuildDate()) + " at " + escapeHtml(getBuildTime()) + ".</i><br>";
    page += "</td></tr></table>";
    return page;
}

void showAbout(bool wait) {
    Application* application = getApplication();
    showInformation(buildAboutPage(application != nullptr ? application->getResourceRoot() : resourceRoot()),
                    "About", true, wait);
}

void showCommandLineHelp() {
    showInformation(buildCommandLineHelpIndex(), "Command Line Option Help", true, false);
}

void notifyRemoteListeners(const std::string& source, const std::string& message) {
    if (EventNotifier::isRequired() && Singleton<EventNotifier>::hasInstance()) {
        EventNotifier::instance().notify(source, message);
    }
}

} // namespace tarnel

extern "C" void KovCloseSimulator(unsigned char exitCode) {
    tarnel::ProcessorScope processor;
    tarnel::RequestShutdown(exitCode);
}
