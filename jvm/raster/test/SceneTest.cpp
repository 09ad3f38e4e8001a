// Every scene on every format against its golden picture, and against the
// pixels known by hand. A mismatch leaves the drawn picture and a picture
// of the differing pixels in the test's build folder.
#include "jvm/raster/test/RecordingServices.h"
#include "jvm/raster/test/Scenes.h"

#include <gtest/gtest.h>

#include <string>

#ifndef TARNEL_RASTER_GOLDEN_DIR
#error "TARNEL_RASTER_GOLDEN_DIR names the folder of the golden pictures"
#endif

namespace tarnel::jvm::test {
namespace {

// The pointer refers into the table that sceneTable() keeps for the whole run, so cases can be
// copied freely and stay valid until the last test.
struct SceneCase {
    const Scene* scene;
    SurfaceFormat format;
};

std::vector<SceneCase> allCases() {
    std::vector<SceneCase> cases;
    for (const Scene& scene : sceneTable())
        for (SurfaceFormat f : {SurfaceFormat::Rgb565, SurfaceFormat::Grey, SurfaceFormat::Mono})
            cases.push_back({&scene, f});
    return cases;
}

class SceneGolden : public ::testing::TestWithParam<SceneCase> {
protected:
    RecordingServices services;
};

TEST_P(SceneGolden, MatchesItsPictureAndTheHandPixels) {
    const SceneCase c = GetParam();
    auto surface = renderScene(*c.scene, c.format);
    EXPECT_TRUE(surface->guardsIntact());
    EXPECT_TRUE(services.errors.empty());
    // Reported without ending the test, so the comparison with the golden picture still runs after
    // a wrong hand pixel.
    for (const std::string& problem : checkKnownPixels(*c.scene, *surface))
        ADD_FAILURE() << problem;
    const std::vector<std::uint8_t> drawn = surfacePicture(*surface);
    const std::string name = goldenName(*c.scene, c.format);
    std::int32_t w = 0, h = 0;
    std::vector<std::uint8_t> golden;
    ASSERT_TRUE(readPng(std::string(TARNEL_RASTER_GOLDEN_DIR) + "/" + name, w, h, golden)) << name;
    // Must stop the test on a mismatch: the loop below reads golden at the offsets of drawn, and
    // equal sizes give both 240 * 320 * 3 = 230400 bytes.
    ASSERT_EQ(w, kSceneWidth);
    ASSERT_EQ(h, kSceneHeight);
    if (golden == drawn)
        return;
    // Starts all white; a differing pixel keeps red at 255 and loses green and blue, so it shows
    // as pure red.
    std::vector<std::uint8_t> difference(drawn.size(), 255);
    std::size_t count = 0;
    for (std::size_t i = 0; i < drawn.size(); i += 3)
        if (drawn[i] != golden[i] || drawn[i + 1] != golden[i + 1] || drawn[i + 2] != golden[i + 2]) {
            difference[i] = 255;
            difference[i + 1] = difference[i + 2] = 0;
            ++count;
        }
    writePng("drawn-" + name, kSceneWidth, kSceneHeight, drawn);
    writePng("difference-" + name, kSceneWidth, kSceneHeight, difference);
    ADD_FAILURE() << name << ": " << count << " pixels differ; see drawn-" << name << " and difference-" << name;
}

// Gives names such as lines_rgb565. GoogleTest accepts only letters, digits and underscores here,
// so the hyphens of goldenName cannot be used.
INSTANTIATE_TEST_SUITE_P(Scenes, SceneGolden, ::testing::ValuesIn(allCases()), [](const auto& info) {
    return std::string(info.param.scene->name) + "_" + formatName(info.param.format);
});

} // namespace
} // namespace tarnel::jvm::test
