// Loading a settings file costs time linear in its size. The benchmark
// writes settings files of 1x, 4x and 16x a base size (many option
// elements, groups, comments and long values of many lines with entities:
// the shapes of a large hand-kept file) and loads each with its includes as
// the configuration load does. After the runs it prints the growth of the
// time per load against the 1x file: linear loading gives about 4 and 16.
#include "module/OptionValues.h"
#include "util/test/TemporaryFolder.h"

#include <benchmark/benchmark.h>

#include <wx/init.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

using namespace tarnel;

// About 220 KB per unit of scale.
std::string settingsText(int scale) {
    std::string text = "<tarnel-configuration>\n";
    for (int i = 0; i < 1500 * scale; ++i) {
        text += "  <global::option-" + std::to_string(i) + ">value " + std::to_string(i) + "</global::option-" +
                std::to_string(i) + ">\n";
        if (i % 50 == 0) {
            text += "  <!-- group " + std::to_string(i) + " -->\n  <global>\n    <zoom>2</zoom>\n  </global>\n";
        }
    }
    text += "  <global::notes>\n";
    for (int i = 0; i < 2000 * scale; ++i) {
        text += "    line " + std::to_string(i) + " &amp; &lt;more&gt;\n";
    }
    text += "  </global::notes>\n</tarnel-configuration>\n";
    return text;
}

class Files {
public:
    const std::string& path(int scale) {
        auto found = paths_.find(scale);
        if (found == paths_.end()) {
            found = paths_.emplace(scale, folder_.write("settings-" + std::to_string(scale) + ".conf",
                                                         settingsText(scale)))
                        .first;
        }
        return found->second;
    }

private:
    testing::TemporaryFolder folder_{"tarnel-bench-"};
    std::map<int, std::string> paths_;
};

void BM_LoadSettingsFile(benchmark::State& state) {
    static wxInitializer initializer;
    static Files files;
    const int scale = static_cast<int>(state.range(0));
    const std::string& path = files.path(scale);
    for (auto _ : state) {
        std::vector<NodeInfoPtr> loaded = loadSettingsFile(path, true, settingsDocuments().end());
        benchmark::DoNotOptimize(loaded);
        settingsDocuments().clear();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(settingsText(scale).size()));
}
BENCHMARK(BM_LoadSettingsFile)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

// Prints the runs as usual and keeps each scale's time per load.
class GrowthReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                const std::string name = run.benchmark_name();
                const int scale = std::stoi(name.substr(name.rfind('/') + 1));
                seconds[scale] = run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
    }
    std::map<int, double> seconds;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    GrowthReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.seconds.count(1) != 0 && reporter.seconds[1] > 0) {
        for (const auto& [scale, time] : reporter.seconds) {
            std::printf("settings load growth at %dx: %.2f (linear: %d)\n", scale, time / reporter.seconds[1], scale);
        }
    }
    benchmark::Shutdown();
    return 0;
}
