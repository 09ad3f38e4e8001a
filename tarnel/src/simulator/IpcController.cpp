#include "IpcController.h"

#include "kernel/EventThread.h"
#include "kernel/SerializableEvent.h"
#include "module/Option.h"
#include "module/OptionSet.h"
#include "module/SessionName.h"
#include "platform/Mailslot.h"
#include "platform/PlatformError.h"
#include "util/Exception.h"
#include "util/FunctionWithResult.h"
#include "util/LogPrint.h"
#include "util/Services.h"

#include <wx/app.h>
#include <wx/window.h>

#include <array>
#include <chrono>
#include <cstring>
#include <thread>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::IpcController);

namespace tarnel {
namespace {

constexpr const char* kSource = "src/util/IpcController";
constexpr int kIpcThreadLevel = 1;

using platform::Mailslot;
using platform::MailslotKind;
using platform::MailslotReceiver;
using platform::MailslotSender;
using platform::PlatformError;

// Whole-name comparison without regard to the case of A to Z.
bool sameName(const std::string& name, const char* builtIn) {
    std::size_t length = std::strlen(builtIn);
    if (name.size() != length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(name[i]) != lower(builtIn[i]))
            return false;
    }
    return true;
}

// The commands applied to the top window, on the UI thread.
class TopWindowCommands : public RemoteWindowCommands {
public:
    void show(bool show) override {
        // The main window's own Show applies its rules (start-hidden).
        onTopWindow([show](wxWindow& window) { window.Show(show); });
    }
    void raise() override {
        onTopWindow([](wxWindow& window) {
            window.Show(true);
            window.Raise();
        });
    }
    void lower() override {
        onTopWindow([](wxWindow& window) {
            window.Show(true);
            window.Lower();
        });
    }
    void allowFocusChange() override {}

private:
    template <typename F>
    static void onTopWindow(F action) {
        wxWindow* window = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
        if (window != nullptr)
            action(*window);
    }
};

} // namespace

RemoteWindowCommands& mainWindowCommands() {
    static TopWindowCommands topWindow;
    static CoalescedWindowCommands commands(
        [](std::function<void()> call) {
            services().shell().callOnUiThreadAsync(new FunctionWithResult<void>(std::move(call)));
        },
        topWindow);
    return commands;
}

void CoalescedWindowCommands::show(bool show) {
    change(show, Stacking::None);
}

void CoalescedWindowCommands::raise() {
    change(std::nullopt, Stacking::Raise);
}

void CoalescedWindowCommands::lower() {
    change(std::nullopt, Stacking::Lower);
}

void CoalescedWindowCommands::change(std::optional<bool> visible, Stacking stacking) {
    {
        std::lock_guard lock(lock_);
        if (visible) {
            visible_ = visible;
            if (!*visible)
                stacking_ = Stacking::None;
        }
        if (stacking != Stacking::None)
            stacking_ = stacking;
        if (queued_)
            return;
        queued_ = true;
    }
    post_([this] { apply(); });
}

void CoalescedWindowCommands::apply() {
    std::optional<bool> visible;
    Stacking stacking = Stacking::None;
    {
        std::lock_guard lock(lock_);
        visible = visible_;
        stacking = stacking_;
        visible_.reset();
        stacking_ = Stacking::None;
        queued_ = false;
    }
    if (visible)
        target_.show(*visible);
    if (stacking == Stacking::Raise)
        target_.raise();
    else if (stacking == Stacking::Lower)
        target_.lower();
}

std::shared_ptr<IpcServer> IpcServer::start(const std::string& id, RemoteWindowCommands& windows) {
    std::shared_ptr<IpcServer> server(new IpcServer(windows));
    std::string name = id;
    try {
        name = Mailslot::path(MailslotKind::Server, id);
    } catch (const PlatformError&) {
        // Logged below as a failure to create the slot.
    }
    LogPrint(0, kSource, __LINE__, "Creating mailslot %s", name.c_str());
    try {
        server->receiver_ = std::make_unique<MailslotReceiver>(MailslotKind::Server, id);
    } catch (const PlatformError& error) {
        LogPrint(1, kSource, __LINE__, "Error creating mailslot");
        LogPrint(1, kSource, __LINE__, "%s", error.what());
        return server;
    }
    // The thread owns the server while it runs; the holder is emptied at its
    // start, so the thread's record never keeps the server alive.
    auto holder = std::make_shared<std::shared_ptr<IpcServer>>(server);
    server->thread_ = SystemThread(
        "IPC Thread",
        [holder] {
            std::shared_ptr<IpcServer> self = std::move(*holder);
            self->run();
        },
        kIpcThreadLevel);
    server->running_.store(true);
    server->thread_.resume();
    return server;
}

IpcServer::~IpcServer() {
    std::lock_guard lock(listenersLock_);
    listeners_.clear();
}

void IpcServer::stop() {
    stopping_.store(true);
    if (receiver_ == nullptr)
        return;
    receiver_->interrupt();
    // A thread inside "Exit" waits for the shutdown that is destroying us:
    // waiting for it here would never end. It keeps the server alive itself.
    if (running_.load() && !exiting_.load() && !(SystemThread::current() == thread_))
        thread_.join();
}

std::string IpcServer::path() const {
    return receiver_ != nullptr ? receiver_->path() : std::string();
}

void IpcServer::run() {
    std::array<char, Mailslot::kMaxMessage> buffer {};
    while (!stopping_.load()) {
        std::optional<MailslotReceiver::Received> received;
        try {
            received = receiver_->receiveChecked(buffer);
        } catch (const PlatformError&) {
            if (stopping_.load())
                break;
            LogPrint(1, kSource, __LINE__, "ReadFile error");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (!received)
            continue;
        if (!received->fromOwnUser) {
            LogPrint(1, kSource, __LINE__, "Dropped a command from another user");
            continue;
        }
        if (received->truncated) {
            LogPrint(1, kSource, __LINE__, "Dropped a command of more than %u bytes",
                     static_cast<unsigned>(Mailslot::kMaxMessage));
            continue;
        }
        handleMessage(std::span<const char>(buffer.data(), received->size));
    }
    running_.store(false);
}

void IpcServer::handleMessage(std::span<const char> bytes) {
    const char* end = static_cast<const char*>(std::memchr(bytes.data(), '\0', bytes.size()));
    if (end == nullptr) {
        LogPrint(1, kSource, __LINE__, "Dropped a command without its terminating NUL");
        return;
    }
    handleCommand(std::string(bytes.data(), end));
}

void IpcServer::handleCommand(const std::string& text) {
    LogPrint(0, kSource, __LINE__, "Command: %s", text.c_str());
    try {
        SerializedForm form(text);
        if (form.className == "Listen") {
            // A missing slot is answered in the words of the other commands.
            std::string path;
            try {
                form.readArgument(path);
            } catch (const BadSerializationException&) {
                path.clear();
            }
            if (path.empty()) {
                notify("Controller", BadSerializationException("Insufficient arguments", "").getMessage());
                return;
            }
            addListener(path);
            return;
        }
        std::string reply = dispatchCommand(form);
        if (!reply.empty())
            notify("Controller", reply);
    } catch (const BadSerializationException& error) {
        notify("Controller", error.reason);
    }
}

void IpcServer::addListener(const std::string& path) {
    std::optional<std::string> client = Mailslot::clientIdOf(path);
    std::unique_ptr<MailslotSender> listener;
    if (client) {
        try {
            listener = std::make_unique<MailslotSender>(MailslotKind::Client, *client);
        } catch (const PlatformError&) {
        }
    }
    if (listener == nullptr) {
        LogPrint(1, kSource, __LINE__, "Could not open %s", path.c_str());
        return;
    }
    // Another name of the server's own slot would have every notice read
    // back as a command, whose answer is a notice again, without end; so
    // would another server's slot, whose answers come back here.
    if (receiver_ != nullptr && listener->fileId() == receiver_->fileId()) {
        LogPrint(1, kSource, __LINE__, "Refused listener %s: it is the server's own slot", path.c_str());
        return;
    }
    if (Mailslot::isServerSlot(listener->fileId())) {
        LogPrint(1, kSource, __LINE__, "Refused listener %s: it is a server's slot", path.c_str());
        return;
    }
    std::lock_guard lock(listenersLock_);
    // Clients come and go: the slots of those that are gone are let go here,
    // so that a long session does not run out of descriptors.
    std::erase_if(listeners_, [](const std::unique_ptr<MailslotSender>& known) { return !known->isReachable(); });
    for (auto& known : listeners_) {
        if (known->fileId() == listener->fileId()) {
            // Kept once, in its place, but written to through the new
            // connection: the file may be a new socket of a client that came
            // back under its name (the system reuses the numbers of files).
            LogPrint(0, kSource, __LINE__, "Listener already registered");
            known = std::move(listener);
            return;
        }
    }
    LogPrint(0, kSource, __LINE__, "Listener registered");
    listeners_.push_back(std::move(listener));
}

std::string IpcServer::dispatchCommand(SerializedForm& form) {
    // Every argument is read before anything is done, so a command whose
    // argument cannot be read is answered and does nothing.
    const std::string& name = form.className;
    try {
        if (sameName(name, "Exit")) {
            int code = 0;
            readArgument(form, code, 0);
            exiting_.store(true);
            services().shell().requestShutdown(code & 0xFF);
        } else if (sameName(name, "ShowWindow")) {
            bool show = true;
            readArgument(form, show, true);
            windows_.show(show);
        } else if (sameName(name, "RaiseWindow")) {
            windows_.raise();
        } else if (sameName(name, "LowerWindow")) {
            windows_.lower();
        } else if (sameName(name, "AllowFocusChange")) {
            windows_.allowFocusChange();
        } else {
            std::unique_ptr<Event> event = createSerializedObject(form);
            if (waitingEvents_->load() >= kMaxWaitingEvents) {
                if (!refusing_)
                    LogPrint(1, kSource, __LINE__, "Too many commands are waiting; commands are dropped");
                refusing_ = true;
                return "Too many commands are waiting; this one is dropped";
            }
            refusing_ = false;
            ++*waitingEvents_;
            event->fire();
            // Queued behind the event, so it runs once the event is done.
            postToEventThread([waiting = waitingEvents_] { --*waiting; });
        }
    } catch (const ClassNotFoundException&) {
        return "Unknown command";
    } catch (const Exception& error) {
        return error.getMessage();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

void IpcServer::notify(const std::string& source, const std::string& message) {
    if (source.empty())
        return;
    std::string text = noticeText(source, message);
    if (text.size() >= Mailslot::kMaxMessage)
        text.resize(Mailslot::kMaxMessage - 1);
    std::span<const char> bytes(text.c_str(), text.size() + 1);
    std::lock_guard lock(listenersLock_);
    // A listener whose queue is full is kept (its client is slow); one that
    // can no longer be written to (its client is gone) is dropped.
    std::erase_if(listeners_, [&bytes](const std::unique_ptr<MailslotSender>& listener) {
        try {
            if (listener->trySend(bytes))
                return false;
            LogPrint(1, kSource, __LINE__, "Error notifying listener");
            return false;
        } catch (const PlatformError&) {
            LogPrint(1, kSource, __LINE__, "Error notifying listener");
            return true;
        }
    });
}

IpcController::IpcController(OptionSet& options) {
    // Programs find the simulator by its session name: that is the id unless
    // the configuration gives another.
    std::string id;
    if (options.containsOption("id", false)) {
        Option& option = options.findOption("id");
        if (option.isSet())
            id = option.getValueText();
    }
    if (id.empty())
        id = sessionName();
    server_ = IpcServer::start(id, mainWindowCommands());
}

IpcController::IpcController(const std::string& id, RemoteWindowCommands& windows)
    : server_(IpcServer::start(id, windows)) {}

IpcController::~IpcController() {
    server_->stop();
}

void IpcController::notify(const std::string& source, const std::string& message) {
    server_->notify(source, message);
}

} // namespace tarnel
