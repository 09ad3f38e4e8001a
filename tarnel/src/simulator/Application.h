// Application: the simulator program's spine.
//
// The window library's application object runs the start-up (Init) that
// turns a command line into a running simulated device, the restartable
// main loop of the UI thread, and the one road by which a session ends:
// RequestShutdown (any thread) stops the simulated device and unwinds the
// caller, and Shutdown (always on the UI thread) sends ShuttingDownEvent,
// saves the settings (while the log still exists, so that a failure to save
// reaches it), destroys the modules and closes the main window.
//
// Start-up, in order: the start folder, the log bridge, the fault handling,
// the thread's name, the window library's handlers, the data archive beside
// the program; then, guarded, the failure file is erased, the configuration
// is loaded, the help, version and handheld-list requests are answered (the
// run ends there), the session name is locked (a name that another running
// simulator holds ends the start-up, before any file of the session is
// opened), the device's address space is reserved with the size of
// "device-arena-size", the main window and its menus are made, every module is
// constructed, and an unattended "shutdown-after-startup" run ends there
// with exit code 0. Otherwise the event thread starts, StartingUpEvent is
// fired and the main window is shown.
//
// Exit codes: the code of RequestShutdown after a session that started
// (once shutting down, a later 0 never replaces a non-zero code); 255 when
// the start-up ends early or fails; 0 for a successful
// "shutdown-after-startup"; 3 after a fatal processor fault on the UI
// thread of an interactive run.
#pragma once

#include "util/Path.h"

#include <wx/app.h>

#include <string>

class wxFrame;
class wxHtmlHelpController;

namespace tarnel {

class Application : public wxApp {
public:
    Application();

    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;
    void OnFatalException() override;
    int MainLoop() override;
    void OnAssertFailure(const wxChar* file, int line, const wxChar* func, const wxChar* cond,
                         const wxChar* msg) override;

    wxFrame* GetMainWindow() const { return mainWindow_; }
    const Path& getResourceRoot() const { return resourceRoot_; }

    // Help (the HTML help book "tarnel-user.htb").
    void showHelpContents();
    void showHelpTopic(int topic);
    bool hasHelp() const { return helpController_ != nullptr; }

    // Runs on the UI thread: ends the session.
    void shutdown();

private:
    // False, or a thrown text, ends the start-up.
    bool Init();
    void setUpBuiltInMenuItems();
    void setUpHelp();
    void onEndSession(wxCloseEvent& event);

    Path resourceRoot_;
    wxFrame* mainWindow_ = nullptr;
    wxHtmlHelpController* helpController_ = nullptr;
};

// The application object; null outside the program (tests).
Application* getApplication();

// Any thread: ends the session with `exitCode` (8 bits). On the UI thread
// and on system threads it unwinds the caller with
// KillCurrentThreadException and does not return.
void RequestShutdown(int exitCode);
// Any thread; runs on the UI thread.
void Shutdown();
// The exit code the process will end with.
int currentExitCode();
// Whether the session has started (the last start-up step has run).
bool isStarted();

// The About page (HTML) and the command-line help.
std::string buildAboutPage(const Path& resourceRoot);
void showAbout(bool wait);
void showCommandLineHelp();

// Tells the remote-control listeners, when the server is in use.
void notifyRemoteListeners(const std::string& source, const std::string& message);

} // namespace tarnel

extern "C" {
void KovCloseSimulator(unsigned char exitCode);
}
