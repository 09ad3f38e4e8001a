/*
 * Shows simulated phone calls as windows and turns their buttons back into call events.
 * initPhoneDialogues connects the handlers, which move to the UI thread through onUiThread and
 * look a window up by its number in openWindows. A window goes from setting up to connected or to
 * a final reason text, and leaves the map before it is destroyed. Its buttons fire
 * OutgoingCallAcceptedEvent or ExternalCallDisconnectedEvent. A separate new-call window, held in
 * one pointer, fires IncomingCallEvent, whose handler here opens the window of that call.
 */
#include "PhoneDialogue.h"

#include "RadioTypes.h"
#include "VoiceEvent.h"
#include "network/Radio.h"

#include "clock/UtcCallbackQueue.h"
#include "simulator/Dialogue.h"
#include "simulator/Menu.h"
#include "util/Exception.h"
#include "util/FunctionWithResult.h"
#include "util/LogPrint.h"
#include "util/Services.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace tarnel {

namespace {

const char* const kSource = "src/network/PhoneDialogue";
const char* const kLayoutFile = "phone_dialogue";
const char* const kPhoneLayout = "phone_dialogue";
const char* const kNewCallLayout = "new_call_dialogue";
const char* const kMenuItem = "new-call";
constexpr int kHandlerPriority = 50;

// Causes of GSM call control (3GPP TS 24.008); the labels are ours.
const PhoneDialogue::Cause kSettingUpCauses[] = {
    {17, "User busy"},
    {18, "No user responding"},
    {19, "No answer"},
    {21, "Call rejected"},
    {1, "Unassigned number"},
    {34, "No circuit available"},
};
const PhoneDialogue::Cause kIdenCause = {20, "Subscriber absent"};
const std::vector<PhoneDialogue::Cause> kConnectedCauses = {
    {27, "Destination out of order"},
    {38, "Network out of order"},
    {41, "Temporary failure"},
};

// Keyed by the call's number, so a number has at most one window. The map holds plain pointers and
// has no lock; the call handlers reach it through onUiThread.
std::map<std::string, PhoneDialogue*>& openWindows() {
    static std::map<std::string, PhoneDialogue*> windows;
    return windows;
}

NewCallDialogue*& newCallWindow() {
    static NewCallDialogue* window = nullptr;
    return window;
}

// Incremented before it is returned, so the first window gets 1 and two windows differ even when
// they show the same number.
std::uint64_t nextSerial() {
    static std::atomic<std::uint64_t> serial{0};
    return ++serial;
}

// Runs `function` on the UI thread: at once when the caller is on it.
void onUiThread(std::function<void()> function) {
    // The function may run after the caller has returned, so it must own what it captures. The
    // handlers below copy the number and the reason out of the event for this.
    if (services().shell().isUiThread()) {
        function();
    } else {
        callFunctionOnUiThreadAsync(std::move(function));
    }
}

template <typename T>
T* requireChild(wxWindow& window, const char* layout, const char* name) {
    // The cast gives null both for a missing child and for one of another class, and either ends
    // in the same exception. Callers can use the result without a null check.
    auto* child = dynamic_cast<T*>(window.FindWindow(XRCID(name)));
    if (child == nullptr) {
        throw Exception(std::string("Error loading ") + layout + ": no " + name);
    }
    return child;
}

// Asks whether a Radio exists before touching the instance; without one the fallback type still
// lets build offer causes.
std::uint8_t networkType() {
    return Radio::isRequired() && Radio::hasInstance() ? Radio::instance().getNetworkType() : radio::kUnknownNetwork;
}

} // namespace

// The functions the call events reach, on the UI thread.
struct PhoneDialogues {
    static void open(const std::string& number, bool outgoing) {
        if (PhoneDialogue::find(number) != nullptr) {
            return;
        }
        // Tested before the new window is added, so the map does not grow past kMaxOpenWindows.
        if (openWindows().size() >= PhoneDialogue::kMaxOpenWindows) {
            LogPrint(1, kSource, __LINE__, "Too many call windows are open; none is opened for %s", number.c_str());
            return;
        }
        auto* window = new PhoneDialogue(number, outgoing);
        // Registered before build; when build throws, close takes the entry out again and destroys
        // the half-built window.
        openWindows()[number] = window;
        try {
            window->build();
        } catch (const Exception& error) {
            LogPrint(1, kSource, __LINE__, "%s", error.what());
            window->close();
        }
    }
    static void connected(const std::string& number) {
        if (PhoneDialogue* window = PhoneDialogue::find(number)) {
            window->showConnected();
        }
    }
    static void disconnected(const std::string& number, const std::string& reason) {
        PhoneDialogue* window = PhoneDialogue::find(number);
        if (window == nullptr) {
            return;
        }
        // Without a reason there is nothing to read and the window goes at once; otherwise it
        // stays for kCloseDelayMs with the reason on it.
        if (reason.empty()) {
            window->close();
            return;
        }
        window->showReason(reason);
        const std::uint64_t serial = window->serial_;
        // The callback keeps the number and serial instead of the pointer, since the window may be
        // gone by then. If window 3 closed early and window 4 took over its number, find returns
        // 4, the serials differ and 4 stays open.
        UtcCallbackQueue::callAfter(PhoneDialogue::kCloseDelayMs, [number, serial] {
            onUiThread([number, serial] {
                PhoneDialogue* due = PhoneDialogue::find(number);
                if (due != nullptr && due->serial_ == serial) {
                    due->close();
                }
            });
        });
    }
};

std::vector<PhoneDialogue::Cause> PhoneDialogue::settingUpCauses(std::uint8_t type) {
    // The iDEN cause is appended last, so the other indexes are the same for each network type: 0
    // is cause 17, 5 is cause 34, and on iDEN 6 is cause 20.
    std::vector<Cause> causes(std::begin(kSettingUpCauses), std::end(kSettingUpCauses));
    if (type == radio::kIden) {
        causes.push_back(kIdenCause);
    }
    return causes;
}

const std::vector<PhoneDialogue::Cause>& PhoneDialogue::connectedCauses() {
    return kConnectedCauses;
}

PhoneDialogue* PhoneDialogue::find(const std::string& number) {
    const auto found = openWindows().find(number);
    return found == openWindows().end() ? nullptr : found->second;
}

std::size_t PhoneDialogue::openCount() {
    return openWindows().size();
}

PhoneDialogue::PhoneDialogue(std::string number, bool outgoing)
    : number_(std::move(number)), outgoing_(outgoing), serial_(nextSerial()) {}

// Compares the pointer as well as the number: after close, a newer window may already hold this
// number, and its entry must survive the late destruction of this one.
PhoneDialogue::~PhoneDialogue() {
    const auto found = openWindows().find(number_);
    if (found != openWindows().end() && found->second == this) {
        openWindows().erase(found);
    }
}

// Must succeed before the press methods are used, as they take the controls without a null check.
// A missing control throws midway, and the caller then has to close the window.
void PhoneDialogue::build() {
    init(kPhoneLayout, 0);
    SetTitle(wxString::FromUTF8(number_));
    // Keeps the Escape key from dismissing the window, in line with the vetoed close below.
    SetEscapeId(wxID_NONE);
    requireChild<wxStaticText>(*this, kPhoneLayout, "ID_NUMBER")->SetLabel(wxString::FromUTF8(number_));
    status_ = requireChild<wxStaticText>(*this, kPhoneLayout, "ID_STATUS");
    connect_ = requireChild<wxButton>(*this, kPhoneLayout, "ID_CONNECT");
    fail_ = requireChild<wxButton>(*this, kPhoneLayout, "ID_FAIL");
    causeList_ = requireChild<wxChoice>(*this, kPhoneLayout, "ID_CAUSE");
    status_->SetLabel(outgoing_ ? "Called by the device" : "Calling the device");
    connect_->SetLabel(outgoing_ ? "&Connect" : "&Disconnect");
    offer(settingUpCauses(networkType()));
    connect_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { pressConnect(); });
    fail_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { pressFail(); });
    Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& event) {
        // The call ends through the buttons only.
        if (event.CanVeto()) {
            event.Veto();
        }
    });
    Show(true);
}

// Refills causes_ and the list together, because pressFail uses the list's index to pick from
// causes_. After the switch to the connected causes, index 1 means 38 instead of 18. The causes
// must not be empty, since entry 0 is the fallback.
void PhoneDialogue::offer(const std::vector<Cause>& causes) {
    causes_ = causes;
    causeList_->Clear();
    for (const Cause& cause : causes_) {
        causeList_->Append(wxString::Format("%s (%d)", cause.label, cause.number));
    }
    causeList_->SetSelection(0);
}

// Reached from both accepted events. A repeated event must stop at the check, or it would refill
// the list and drop the cause the user has chosen.
void PhoneDialogue::showConnected() {
    if (connected_ || status_ == nullptr) {
        return;
    }
    connected_ = true;
    status_->SetLabel("Connected");
    connect_->SetLabel("&Disconnect");
    offer(kConnectedCauses);
}

// Disabling the buttons also stops pressConnect and pressFail, which test them first, so an ended
// call fires no further event.
void PhoneDialogue::showReason(const std::string& reason) {
    if (status_ == nullptr) {
        return;
    }
    status_->SetLabel(wxString::FromUTF8(reason));
    connect_->Enable(false);
    fail_->Enable(false);
    causeList_->Enable(false);
}

// The map entry goes first because Destroy deletes a top-level window later, from the event loop.
// Until then find must not return it, and a new call from the same number can get its own window.
// The late deletion also lets a button handler close the window it belongs to.
void PhoneDialogue::close() {
    const auto found = openWindows().find(number_);
    if (found != openWindows().end() && found->second == this) {
        openWindows().erase(found);
    }
    if (GetHandle() != nullptr) {
        Hide();
    }
    Destroy();
}

void PhoneDialogue::pressConnect() {
    if (!connect_->IsEnabled()) {
        return;
    }
    // On an outgoing call that is not yet connected the button accepts, and the window changes
    // only when the accepted event reaches showConnected. In the other cases it ends the call with
    // cause 0.
    if (outgoing_ && !connected_) {
        OutgoingCallAcceptedEvent(number_).fire();
        return;
    }
    ExternalCallDisconnectedEvent(number_, 0).fire();
    close();
}

void PhoneDialogue::pressFail() {
    if (!fail_->IsEnabled()) {
        return;
    }
    const int chosen = causeList_->GetSelection();
    // GetSelection gives -1 when nothing is selected; that and an index past the end fall back to
    // the first cause. With the connected causes, index 2 gives 41 and -1 gives 27.
    const std::int32_t cause =
        chosen >= 0 && static_cast<std::size_t>(chosen) < causes_.size() ? causes_[chosen].number : causes_[0].number;
    ExternalCallDisconnectedEvent(number_, cause).fire();
    // No handler connected here listens to ExternalCallDisconnectedEvent, so the window has to
    // close itself.
    close();
}

std::string PhoneDialogue::status() const {
    return status_ != nullptr ? status_->GetLabel().utf8_string() : std::string();
}

std::string PhoneDialogue::connectLabel() const {
    return connect_ != nullptr ? connect_->GetLabel().utf8_string() : std::string();
}

std::vector<std::int32_t> PhoneDialogue::offeredCauses() const {
    std::vector<std::int32_t> numbers;
    for (const Cause& cause : causes_) {
        numbers.push_back(cause.number);
    }
    return numbers;
}

// Takes a position in offeredCauses, not a cause number: 3 selects cause 21 while the call is
// being set up.
void PhoneDialogue::chooseCause(std::size_t index) {
    causeList_->SetSelection(static_cast<int>(index));
}

bool PhoneDialogue::controlsEnabled() const {
    return connect_->IsEnabled() && fail_->IsEnabled() && causeList_->IsEnabled();
}

// --- the new-call dialogue ---

NewCallDialogue* NewCallDialogue::open() {
    // A reference to the static pointer, so the assignment below records the window. That happens
    // only after build has succeeded; a dialogue that failed is destroyed without ever becoming
    // the current one.
    NewCallDialogue*& window = newCallWindow();
    if (window == nullptr) {
        auto* made = new NewCallDialogue;
        try {
            made->build();
        } catch (const Exception& error) {
            LogPrint(1, kSource, __LINE__, "%s", error.what());
            made->Destroy();
            return nullptr;
        }
        window = made;
    }
    window->Show(true);
    window->Raise();
    return window;
}

NewCallDialogue* NewCallDialogue::current() {
    return newCallWindow();
}

NewCallDialogue::NewCallDialogue() = default;

NewCallDialogue::~NewCallDialogue() {
    // A dialogue that failed to build, or that call has already let go, is not the current one,
    // and the pointer may by then belong to another.
    if (newCallWindow() == this) {
        newCallWindow() = nullptr;
    }
}

void NewCallDialogue::build() {
    init(kNewCallLayout, 0);
    number_ = requireChild<wxTextCtrl>(*this, kNewCallLayout, "ID_NUMBER");
    presentation_ = requireChild<wxChoice>(*this, kNewCallLayout, "ID_PRESENTATION");
    auto* callButton = requireChild<wxButton>(*this, kNewCallLayout, "wxID_OK");
    // No call without a number. The button asks for update-UI events, which
    // reach only the windows that do.
    callButton->SetExtraStyle(callButton->GetExtraStyle() | wxWS_EX_PROCESS_UI_UPDATES);
    callButton->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& event) { event.Enable(!number_->IsEmpty()); });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { call(); }, wxID_OK);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Destroy(); }, wxID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
}

// The presentation is an index into the choice. ChangeValue sets the text without sending a text
// event.
void NewCallDialogue::enter(const std::string& number, std::int32_t presentation) {
    number_->ChangeValue(wxString::FromUTF8(number));
    presentation_->SetSelection(presentation);
}

void NewCallDialogue::call() {
    const std::string number = number_->GetValue().utf8_string();
    // Tested here too, because the button's state follows the text only when the next update event
    // arrives.
    if (number.empty()) {
        return;
    }
    const int presentation = presentation_->GetSelection();
    // With nothing selected the index is -1, and 0 is sent instead.
    IncomingCallEvent(number, presentation < 0 ? 0 : presentation).fire();
    // Cleared ahead of the deferred deletion, so that the next open builds a fresh dialogue
    // instead of raising this one.
    if (newCallWindow() == this) {
        newCallWindow() = nullptr;
    }
    Hide();
    Destroy();
}

// --- the connections ---

void initPhoneDialogues() {
    // Without the flag a second call would connect the handlers again, and each event would be
    // handled twice.
    static std::once_flag once;
    std::call_once(once, [] {
        // Queued for the UI thread and not waited for. A layout that fails to load is logged
        // there, and the handlers below are connected all the same.
        callFunctionOnUiThreadAsync([] {
            try {
                loadXrcResource(kLayoutFile);
            } catch (const Exception& error) {
                LogPrint(1, kSource, __LINE__, "%s", error.what());
            }
        });
        MenuItem& item = MenuItem::find(kMenuItem);
        item.setShown(true);
        // These connections last for the rest of the run.
        EventTemplate<MenuItemSelectedEvent, Event>::connect(
            static_cast<std::uint32_t>(item.getId()),
            [](const MenuItemSelectedEvent&) { onUiThread([] { NewCallDialogue::open(); }); }, kHandlerPriority);
        EventTemplate<OutgoingCallEvent, ExternalCallEvent>::connect(
            [](const OutgoingCallEvent& event) {
                onUiThread([number = event.number] { PhoneDialogues::open(number, true); });
            },
            kHandlerPriority);
        EventTemplate<IncomingCallEvent, ExternalCallEvent>::connect(
            [](const IncomingCallEvent& event) {
                // The flag is seen from the device: false means that the outside calls it, so the
                // button offers to disconnect instead of to connect.
                onUiThread([number = event.number] { PhoneDialogues::open(number, false); });
            },
            kHandlerPriority);
        EventTemplate<IncomingCallAcceptedEvent, ExternalCallEvent>::connect(
            [](const IncomingCallAcceptedEvent& event) {
                onUiThread([number = event.number] { PhoneDialogues::connected(number); });
            },
            kHandlerPriority);
        // pressConnect fires this same event, so the window's own Connect button gets to
        // showConnected by this path.
        EventTemplate<OutgoingCallAcceptedEvent, ExternalCallEvent>::connect(
            [](const OutgoingCallAcceptedEvent& event) {
                onUiThread([number = event.number] { PhoneDialogues::connected(number); });
            },
            kHandlerPriority);
        EventTemplate<InternalCallDisconnectedEvent, InternalCallEvent>::connect(
            [](const InternalCallDisconnectedEvent& event) {
                onUiThread([number = event.number, reason = event.reason] {
                    PhoneDialogues::disconnected(number, reason);
                });
            },
            kHandlerPriority);
    });
}

} // namespace tarnel
