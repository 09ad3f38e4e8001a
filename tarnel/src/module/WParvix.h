// WParvix: the Log implementation that writes the debug-print channel.
//
// Built once per run (it survives device restarts), it reads its settings
// from the options: the session name (global "session-name") names the log
// file "<start directory><session>.log" and the viewer's shared memory
// "parvix-<session>"; the debug-print definition files listed in the set
// "parvix-files" give, through their "BEGIN FILE" lines and the enumeration
// "fileid", the file id of each source path; "auto-connect" links to a
// running viewer at start-up even when "show" is off. The channel itself
// (records, log file, viewer link) is ParvixChannel.
#pragma once

#include "Log.h"
#include "Module.h"

#include "util/ParvixChannel.h"

#include <istream>
#include <map>
#include <memory>
#include <string>

namespace tarnel {

class WParvix : public Implementation<WParvix, Log>, public RestartableModule {
public:
    // `options` is the implementation's own option set.
    explicit WParvix(OptionSet& options);
    ~WParvix() override;

    void connect(bool on) override;
    void flush() override;
    void showMemory(const char* file, int line, const char* text, const void* address, unsigned length) override;
    int getParvixLog(int a, int b, int c, int d) override;
    void setEnabled(bool enabled) override;
    void print(int level, const std::string& file, int line, const std::string& format, va_list args) override;

    // The log file and the link go on across a device restart.
    void prepareRestart() override {}
    void restart() override {}

    ParvixChannel& channel() { return *channel_; }

    // Source path -> file id from the "BEGIN FILE" lines of one definition
    // file, added to `ids` (a later line for a path replaces the earlier
    // id). Throws BadEnumeration...Exception for a name "fileid" lacks.
    static void readFileIds(std::istream& in, std::map<std::string, int>& ids);

private:
    std::unique_ptr<ParvixChannel> channel_;
};

} // namespace tarnel
