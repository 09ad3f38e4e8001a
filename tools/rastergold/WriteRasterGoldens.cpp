// Writes the golden pictures of the raster scenes:
//   raster_goldens <folder> [scene ...]
// Each scene is drawn on the three formats; its hand-computed pixels are
// checked first, and a scene that fails them gets no picture.
#include "jvm/raster/test/RecordingServices.h"
#include "jvm/raster/test/Scenes.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace tarnel::jvm::test;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: raster_goldens <folder> [scene ...]\n");
        return 2;
    }
    RecordingServices services;
    int failures = 0;
    for (const Scene& scene : sceneTable()) {
        bool wanted = argc == 2;
        for (int i = 2; i < argc; ++i)
            wanted |= std::strcmp(argv[i], scene.name) == 0;
        if (!wanted)
            continue;
        for (SurfaceFormat format : {SurfaceFormat::Rgb565, SurfaceFormat::Grey, SurfaceFormat::Mono}) {
            auto surface = renderScene(scene, format);
            const auto problems = checkKnownPixels(scene, *surface);
            if (!problems.empty() || !surface->guardsIntact()) {
                for (const std::string& p : problems)
                    std::fprintf(stderr, "%s\n", p.c_str());
                ++failures;
                continue;
            }
            const std::string path = std::string(argv[1]) + "/" + goldenName(scene, format);
            if (!writePng(path, kSceneWidth, kSceneHeight, surfacePicture(*surface))) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                ++failures;
            }
        }
    }
    return failures ? 1 : 0;
}
