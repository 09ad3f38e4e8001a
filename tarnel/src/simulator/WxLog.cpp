#include "WxLog.h"

#include "util/LogPrint.h"

namespace tarnel {

namespace {

const char* const kSource = "src/simulator/WxLog";
OurLog* installed = nullptr;

} // namespace

int OurLog::levelFor(wxLogLevel level) {
    switch (level) {
    case wxLOG_FatalError:
        return 2;
    case wxLOG_Error:
    case wxLOG_Warning:
        return 1;
    default:
        return 0;
    }
}

void OurLog::DoLogTextAtLevel(wxLogLevel level, const wxString& message) {
    LogPrint(levelFor(level), kSource, __LINE__, "%s", message.utf8_str().data());
}

void installOurLog() {
    if (installed != nullptr) {
        return;
    }
    installed = new OurLog;
    // The previous target is kept as it is: neither restored nor deleted.
    (void)wxLog::SetActiveTarget(installed);
    wxLog::SetVerbose(true);
}

} // namespace tarnel
