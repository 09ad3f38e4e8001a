// Where tool dialogues dock beside the main window.
#include "simulator/DockPlacement.h"

#include <gtest/gtest.h>

namespace tarnel {
namespace {

// Offsets in these tests count from the main window's corner, so with this pair the right edge is
// offset 300 and display x 400.
const DockRect kDisplay {0, 0, 1920, 1080};
const DockRect kMain {100, 100, 300, 400};

struct Expect {
    DockSide side;
    int offsetX;
    int offsetY;
};

void expectPlacement(DockLists::Placement got, Expect want, int step) {
    EXPECT_EQ(got.side, want.side) << "dialogue " << step;
    // For None the offsets go unchecked, so the zeros in the expectations carry no claim.
    if (want.side != DockSide::None) {
        EXPECT_EQ(got.offsetX, want.offsetX) << "dialogue " << step;
        EXPECT_EQ(got.offsetY, want.offsetY) << "dialogue " << step;
    }
}

TEST(DockPlacement, FillsTheRightEdgeThenTheBottomAndGivesUpWhenNoSideHasRoom) {
    DockLists docks;
    // The addresses identify the dialogues; the values are not used.
    int keys[5] = {};
    const Expect expected[] = {
        {DockSide::Right, 300, 0},   {DockSide::Right, 300, 150}, {DockSide::Right, 300, 300},
        {DockSide::Bottom, 0, 400},  {DockSide::None, 0, 0},
    };
    // Right fills at 0, 150 and 300; the next offset, 450, lies past the window's height of 400.
    // Left would need x 100 - 200 and top y 100 - 150, both negative.
    for (int i = 0; i < 5; ++i)
        expectPlacement(docks.dock(&keys[i], kMain, {0, 0, 200, 150}, kDisplay), expected[i], i);
    EXPECT_EQ(docks.list(DockSide::Right).size(), 3u);
    EXPECT_EQ(docks.list(DockSide::None).size(), 1u);
}

TEST(DockPlacement, AGapLeftByAClosedDialogueIsReused) {
    DockLists docks;
    int a = 0, b = 0, c = 0, d = 0;
    docks.dock(&a, kMain, {0, 0, 200, 150}, kDisplay);
    docks.dock(&b, kMain, {0, 0, 200, 150}, kDisplay);
    docks.dock(&c, kMain, {0, 0, 200, 150}, kDisplay);
    docks.remove(&b);
    // The gap runs from 150 to 300, so a height of 100 fits.
    expectPlacement(docks.dock(&d, kMain, {0, 0, 200, 100}, kDisplay), {DockSide::Right, 300, 150}, 0);
}

TEST(DockPlacement, GoesAboveTheFirstWhenHalfOfItFitsThere) {
    DockLists docks;
    int a = 0, b = 0, c = 0;
    docks.dock(&a, kMain, {0, 0, 200, 150}, kDisplay);
    docks.dock(&b, kMain, {0, 0, 200, 150}, kDisplay);
    docks.remove(&a);
    // The remaining dialogue starts at 150, and 150 - 300 gives -150: the new one ends where that
    // one begins.
    expectPlacement(docks.dock(&c, kMain, {0, 0, 200, 300}, kDisplay), {DockSide::Right, 300, -150}, 0);
}

TEST(DockPlacement, TriesTheLeftWhenTheRightHasNoRoom) {
    DockLists docks;
    int a = 0, b = 0;
    DockRect main {1700, 100, 300, 400};
    // Right would end at 2000 + 200, past 1920.
    expectPlacement(docks.dock(&a, main, {0, 0, 200, 150}, kDisplay), {DockSide::Left, -200, 0}, 0);
    // At least as wide as the main window's x: never on the left.
    DockRect nearLeft {150, 100, 1700, 400};
    expectPlacement(docks.dock(&b, nearLeft, {0, 0, 150, 150}, kDisplay), {DockSide::Bottom, 0, 400}, 1);
}

TEST(DockPlacement, TopTakesOneDialogueOnly) {
    DockLists docks;
    int a = 0, b = 0;
    DockRect main {100, 500, 1800, 580};  // no room right, left or below
    // 500 - 150 leaves y 350.
    expectPlacement(docks.dock(&a, main, {0, 0, 200, 150}, kDisplay), {DockSide::Top, 0, -150}, 0);
    expectPlacement(docks.dock(&b, main, {0, 0, 200, 150}, kDisplay), {DockSide::None, 0, 0}, 1);
}

} // namespace
} // namespace tarnel
