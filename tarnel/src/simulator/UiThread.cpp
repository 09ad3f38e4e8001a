#include "UiThread.h"

#include "kernel/EventThread.h"
#include "kernel/ProcessorLock.h"

#include "util/LogPrint.h"
#include "util/Services.h"

#include <wx/app.h>
#include <wx/event.h>
#include <wx/evtloop.h>
#include <wx/thread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <semaphore>

namespace tarnel {

namespace {

const char* const kSource = "src/simulator/UiThread";

// One call handed to the UI thread. An asynchronous call owns its
// function; a synchronous one has a waiting caller to let go.
struct Call {
    FunctionWithResultBase* function = nullptr;
    bool owned = false;
    std::binary_semaphore* done = nullptr;
    UiCallStatus* status = nullptr;
};

class FunctionEvent;
wxDEFINE_EVENT(EVT_UI_FUNCTION, FunctionEvent);

// The private event that carries a call. The event ends the call exactly
// once: when it has run, or when it is destroyed unrun (dropped at
// shutdown, or deleted with the pending queue).
class FunctionEvent : public wxEvent {
public:
    explicit FunctionEvent(const Call& call) : wxEvent(0, EVT_UI_FUNCTION), call_(call), active_(true) {}
    // A copy never owns the call: only the queued original ends it.
    FunctionEvent(const FunctionEvent& other) : wxEvent(other), call_(other.call_), active_(false) {}
    ~FunctionEvent() override { finish(UiCallStatus::Dropped); }

    wxEvent* Clone() const override { return new FunctionEvent(*this); }

    void run() {
        if (!active_) {
            return;
        }
        try {
            call_.function->run();
        } catch (...) {
            finish(UiCallStatus::Failed);
            throw;
        }
        finish(UiCallStatus::Completed);
    }

private:
    void finish(UiCallStatus status) {
        if (!active_) {
            return;
        }
        active_ = false;
        if (call_.owned) {
            delete call_.function;
        }
        if (call_.done != nullptr) {
            *call_.status = status;
            call_.done->release();
        }
    }

    Call call_;
    bool active_;
};

// The hidden handler. Its events are queued on it and reach the handler
// bound on the application object, whose event table owns the serializer
// and destroys it (and with it any call still queued) together with the
// application object.
class FunctionSerializer : public wxEvtHandler {
public:
    FunctionSerializer() {
        wxAppConsole::GetInstance()->Bind(EVT_UI_FUNCTION, &FunctionSerializer::handle, 0, -1, this);
        current = this;
    }
    ~FunctionSerializer() override { current = nullptr; }

    static std::atomic<FunctionSerializer*> current;

private:
    static void handle(FunctionEvent& event) {
        if (isShuttingDown()) {
            return;  // dropped; the event lets its caller go when deleted
        }
        event.run();
    }
};

std::atomic<FunctionSerializer*> FunctionSerializer::current{nullptr};
std::mutex serializerCreation;

FunctionSerializer* serializer() {
    if (FunctionSerializer* existing = FunctionSerializer::current.load()) {
        return existing;
    }
    std::lock_guard<std::mutex> lock(serializerCreation);
    if (FunctionSerializer::current.load() == nullptr && !isShuttingDown() &&
        wxAppConsole::GetInstance() != nullptr) {
        new FunctionSerializer;  // owned by the application object
    }
    return FunctionSerializer::current.load();
}

// Queues the call; when nothing can be queued, the event's destruction
// drops it.
void post(const Call& call) {
    auto event = std::make_unique<FunctionEvent>(call);
    if (isShuttingDown()) {
        return;
    }
    FunctionSerializer* handler = serializer();
    if (handler == nullptr) {
        return;
    }
    InterruptsDisabled disabled;
    handler->QueueEvent(event.release());
}

struct InstallPump {
    InstallPump() { setUiMessagePump(&processPendingUiMessages); }
} installPump;

} // namespace

bool isUiThread() {
    return wxThread::IsMain();
}

void callOnUiThreadAsync(FunctionWithResultBase* function) {
    std::unique_ptr<FunctionWithResultBase> owned(function);
    if (isUiThread() && !eventsDirectedToEventThread()) {
        owned->run();
        return;
    }
    post(Call{owned.release(), true, nullptr, nullptr});
}

UiCallStatus callOnUiThreadSync(FunctionWithResultBase& function) {
    if (isUiThread()) {
        function.run();
        return UiCallStatus::Completed;
    }
    if (eventsDirectedToEventThread() && isEventThread()) {
        LogPrint(2, kSource, __LINE__, "Synchronous UI thread call made from event thread");
        services().failures().catastrophicAssertionFailure(kSource, __LINE__,
                                                           "Synchronous UI thread call made from event thread");
    }
    std::binary_semaphore done{0};
    UiCallStatus status = UiCallStatus::Dropped;
    post(Call{&function, false, &done, &status});
    ProcessorLock::Released released;
    done.acquire();
    return status;
}

UiCallStatus callFunctionOnUiThreadSync(std::function<void()> function) {
    FunctionWithResult<void> call(std::move(function));
    return callOnUiThreadSync(call);
}

std::string callFunctionOnUiThreadSyncForResult(std::function<std::string()> function) {
    FunctionWithResult<std::string> call(std::move(function));
    callOnUiThreadSync(call);
    return call.result;
}

void processPendingUiMessages() {
    if (wxAppConsole::GetInstance() == nullptr || !isUiThread()) {
        return;
    }
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
        while (loop->Pending()) {
            loop->Dispatch();
        }
    }
}

void sendIdleEventsToMarkedWindowsOnly() {
    wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
    wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
}

} // namespace tarnel
