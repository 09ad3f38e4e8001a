// The phone dialogues, in which the user plays the far party of calls.
//
// PhoneDialogue: one window per call, found by the far party's number.
// While the device's call is outgoing and not yet answered, its connect
// button fires OutgoingCallAcceptedEvent (the called party answers);
// otherwise it hangs up: ExternalCallDisconnectedEvent with failure cause
// 0, and the window closes. Its fail button fires
// ExternalCallDisconnectedEvent with the cause chosen in its list and
// closes the window. The list offers the causes of a call being set up
// (with one more on an iDEN network), or once the call is connected those
// that can end one; the numbers are those of GSM call control.
//
// NewCallDialogue: the user calls the device: the number and its
// presentation ("Allowed", "Private", "Unknown") fire IncomingCallEvent.
//
// initPhoneDialogues, run once per process by the voice module before it
// connects its own handlers (so, within priority 50, the dialogues hear a
// call event first): loads the layout "phone_dialogue", shows the menu
// item "new-call", which opens the new-call dialogue, and follows the call
// events: OutgoingCallEvent and IncomingCallEvent open a window for the
// number unless one is open; IncomingCallAcceptedEvent and
// OutgoingCallAcceptedEvent show it connected; InternalCallDisconnectedEvent
// closes it at once when its reason is empty, and otherwise shows the
// reason, disables the controls and closes it 2000 ms later.
//
// The handlers run on the event thread and hand every window change to the
// UI thread without waiting; windows are made, changed and closed there
// only, and the dialogues fire their events there.
#pragma once

#include "simulator/DockableDialogue.h"

#include <cstdint>
#include <string>
#include <vector>

class wxButton;
class wxChoice;
class wxStaticText;
class wxTextCtrl;

namespace tarnel {

class PhoneDialogue : public DockableDialogue {
public:
    static constexpr std::uint32_t kCloseDelayMs = 2000;
    // Most call windows open at once: far more calls than a device holds,
    // and bounded, so that a flood of call events from remote control
    // cannot open windows without end (a call past it is logged instead).
    static constexpr std::size_t kMaxOpenWindows = 32;

    // A failure cause of the list.
    struct Cause {
        std::int32_t number;
        const char* label;
    };
    // The causes offered for a call being set up on a network of `type`,
    // and for a connected call.
    static std::vector<Cause> settingUpCauses(std::uint8_t networkType);
    static const std::vector<Cause>& connectedCauses();

    // The window of `number`, or null (UI thread).
    static PhoneDialogue* find(const std::string& number);
    // How many windows are open (UI thread).
    static std::size_t openCount();

    ~PhoneDialogue() override;

    // The buttons as the user presses them (UI thread).
    void pressConnect();
    void pressFail();

    const std::string& number() const { return number_; }
    bool isConnected() const { return connected_; }
    std::string status() const;
    std::string connectLabel() const;
    // The causes the list offers, and the one chosen.
    std::vector<std::int32_t> offeredCauses() const;
    void chooseCause(std::size_t index);
    bool controlsEnabled() const;

private:
    friend struct PhoneDialogues;

    PhoneDialogue(std::string number, bool outgoing);
    void build();
    void showConnected();
    void showReason(const std::string& reason);
    void offer(const std::vector<Cause>& causes);
    void close();

    std::string number_;
    bool outgoing_;
    bool connected_ = false;
    // Tells a delayed close this window from a later one of the number.
    std::uint64_t serial_;
    std::vector<Cause> causes_;
    wxStaticText* status_ = nullptr;
    wxButton* connect_ = nullptr;
    wxButton* fail_ = nullptr;
    wxChoice* causeList_ = nullptr;
};

class NewCallDialogue : public DockableDialogue {
public:
    // Opens the dialogue, or raises the open one (UI thread); null when
    // its layout cannot be loaded.
    static NewCallDialogue* open();
    // The open dialogue, or null (UI thread).
    static NewCallDialogue* current();

    ~NewCallDialogue() override;

    // The user's entries and the call button (UI thread).
    void enter(const std::string& number, std::int32_t presentation);
    void call();

private:
    NewCallDialogue();
    void build();

    wxTextCtrl* number_ = nullptr;
    wxChoice* presentation_ = nullptr;
};

void initPhoneDialogues();

} // namespace tarnel
