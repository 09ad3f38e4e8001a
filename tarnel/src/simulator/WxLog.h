// OurLog: the window library's log messages in the simulator's log.
//
// installOurLog makes an OurLog the window library's active log target
// (once; a second call does nothing) and switches verbose logging on. Each
// message goes to LogPrint from "src/simulator/WxLog": fatal errors at
// level 2, errors and warnings at level 1, everything else at level 0.
#pragma once

#include <wx/log.h>

namespace tarnel {

class OurLog : public wxLog {
public:
    // The LogPrint level of a window-library level.
    static int levelFor(wxLogLevel level);

protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& message) override;
};

void installOurLog();

} // namespace tarnel
