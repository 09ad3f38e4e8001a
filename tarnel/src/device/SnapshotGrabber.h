// SnapshotGrabber: the four picture commands of the menus.
//
// A global module without interface. Its constructor finds the menu items
// "snapshot-lcd", "snapshot-device", "copy-lcd" and "copy-device" (a
// missing one throws MenuItemNotFoundException, which fails the module),
// shows them and connects their selections at priority 50 for the rest of
// the process: the snapshot items open a SnapshotDialogue of the screen or
// of the whole device, the copy items put the same picture on the host
// clipboard. The handlers run on the event thread and never touch windows:
// they hand their work to the UI thread without waiting. A missing picture
// source (no Lcd or Plastics implementation) ends the action with
// NoInstanceSetException: no dialogue opens and nothing is copied.
#pragma once

#include "module/Module.h"

namespace tarnel {

class SnapshotGrabber : public GlobalModule<SnapshotGrabber> {
public:
    explicit SnapshotGrabber(OptionSet& options);

    // Any thread: opens a snapshot dialogue on the UI thread.
    static void openDialogue(bool lcdOnly);
    // Puts the picture on the host clipboard as a bitmap, flushed so that it
    // stays after the simulator ends; off the UI thread the call is handed
    // to the UI thread. A clipboard that does not open is skipped silently.
    static void copyToClipboard(bool lcdOnly);
};

} // namespace tarnel
