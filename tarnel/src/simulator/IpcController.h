// IpcController: the remote-control server through which other programs
// drive a running simulator.
//
// The server owns the command slot "<base>/server/<id>" (platform Mailslot;
// `id` is the module's option, the session name when it is empty). Its
// "IPC Thread" reads one command per datagram: at most 1024 bytes holding
// one NUL-terminated text, a name alone or a name with a parenthesised
// argument list (SerializedForm). Datagrams that are longer, hold no NUL or
// come from another user are dropped with a log line.
//
// Commands, tested in this order: "Listen(path)" (the name exactly, case
// counts) registers the client slot at `path`, which must be a socket of the
// own user inside the client folder; "Exit(code)", "ShowWindow(show)",
// "RaiseWindow", "LowerWindow" and "AllowFocusChange" (whole names, case
// ignored) end the simulator with the code's low byte or act on the main
// window on the UI thread; any other name creates the event class of that
// name, lets it read its arguments and fires it. Arguments follow one rule
// (SerializedForm::readValue): a built-in command or event whose argument
// cannot be read does nothing and is answered with the error. Replies and
// notices go to every listener as "source" or "source: message" with a NUL,
// in registration order, without waiting on a stalled listener: "Controller:
// Unknown command" for a name that is no event class, "Controller: Syntax
// error" for a text of the wrong shape, "Controller: " and the error's
// message when reading an argument, or creating or firing the event, fails.
//
// Fired events wait for the event thread: while kMaxWaitingEvents of them
// wait, a further event command is refused with "Controller: Too many
// commands are waiting; this one is dropped" (logged once per run of
// refusals), so that a flood of datagrams cannot queue work without bound.
// "Exit" and the window commands are never refused.
//
// A listener is kept once however often it registers; one that can no
// longer be reached (its client is gone) is dropped when a notice to it
// fails or when another listener registers. The server never listens to
// its own slot, under whatever name.
//
// IpcServer is the protocol engine; IpcController is the module that runs
// one and serves as the EventNotifier.
#pragma once

#include "EventNotifier.h"

#include "platform/Mailslot.h"
#include "util/SerializedForm.h"
#include "util/SystemThread.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnel {

// What the window commands do; the default acts on the main window on the
// UI thread.
class RemoteWindowCommands {
public:
    virtual ~RemoteWindowCommands() = default;
    virtual void show(bool show) = 0;
    // Shows the window and brings it to the foreground.
    virtual void raise() = 0;
    // Shows the window and puts it below the others without activating it.
    virtual void lower() = 0;
    // Lets any program take the foreground (nothing to do on this host).
    virtual void allowFocusChange() = 0;
};

// Hands the commands to the UI thread, which applies them to the
// application's main (top) window; without one, nothing happens. The
// commands are coalesced (CoalescedWindowCommands).
RemoteWindowCommands& mainWindowCommands();

// Window commands coalesced on their way to the UI thread: however many
// arrive before it runs, one call waits there, and it applies the last
// visibility asked for and then the last raise or lower (a hide forgets an
// earlier raise or lower; a raise or lower shows the window itself). So a
// flood of commands costs the UI thread one window change, not one each.
class CoalescedWindowCommands : public RemoteWindowCommands {
public:
    // `post` hands a call to the UI thread; `target` acts on the window
    // there.
    using Post = std::function<void(std::function<void()>)>;
    CoalescedWindowCommands(Post post, RemoteWindowCommands& target) : post_(std::move(post)), target_(target) {}

    void show(bool show) override;
    void raise() override;
    void lower() override;
    void allowFocusChange() override { target_.allowFocusChange(); }

private:
    enum class Stacking { None, Raise, Lower };
    void change(std::optional<bool> visible, Stacking stacking);
    void apply();

    Post post_;
    RemoteWindowCommands& target_;
    std::mutex lock_;
    bool queued_ = false;
    std::optional<bool> visible_;
    Stacking stacking_ = Stacking::None;
};

class IpcServer : public std::enable_shared_from_this<IpcServer> {
public:
    // Creates the server's slot for `id` and starts the "IPC Thread". When
    // the slot cannot be made (the name is unsafe or held by another
    // simulator), logs "Error creating mailslot" and runs without a server.
    static std::shared_ptr<IpcServer> start(const std::string& id, RemoteWindowCommands& windows);
    // Fired events that may wait for the event thread at once.
    static constexpr int kMaxWaitingEvents = 64;
    ~IpcServer();
    IpcServer(const IpcServer&) = delete;
    IpcServer& operator=(const IpcServer&) = delete;

    // Ends the thread: wakes its read and waits for it, unless it is in the
    // middle of an "Exit" (which waits for the shutdown that is stopping us).
    void stop();

    bool isServing() const { return receiver_ != nullptr; }
    // The path of the command slot; empty without a server.
    std::string path() const;

    void notify(const std::string& source, const std::string& message);
    // Registers the client slot at `path`; logs "Could not open %s" and does
    // nothing else when it is not a client slot of the own user, and refuses
    // a name of the server's own slot. Drops the listeners that are gone.
    void addListener(const std::string& path);
    // Carries out a command other than "Listen"; returns the reply text
    // (empty for none).
    std::string dispatchCommand(SerializedForm& form);
    // One received datagram: checks it and carries out its command.
    void handleMessage(std::span<const char> bytes);

private:
    IpcServer(RemoteWindowCommands& windows) : windows_(windows) {}
    void run();
    void handleCommand(const std::string& text);

    RemoteWindowCommands& windows_;
    std::unique_ptr<platform::MailslotReceiver> receiver_;
    std::mutex listenersLock_;
    std::vector<std::unique_ptr<platform::MailslotSender>> listeners_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> exiting_{false};
    std::atomic<bool> running_{false};
    // Events fired and not yet dispatched (shared with the calls that count
    // them down on the event thread, which may outlive the server).
    std::shared_ptr<std::atomic<int>> waitingEvents_ = std::make_shared<std::atomic<int>>(0);
    bool refusing_ = false; // on the IPC thread: a refusal was logged
    SystemThread thread_;
};

class IpcController : public Implementation<IpcController, EventNotifier> {
public:
    explicit IpcController(OptionSet& options);
    // A controller for `id` with the given window commands (tests).
    IpcController(const std::string& id, RemoteWindowCommands& windows);
    ~IpcController() override;

    void notify(const std::string& source, const std::string& message) override;
    IpcServer& server() { return *server_; }

private:
    std::shared_ptr<IpcServer> server_;
};

} // namespace tarnel
