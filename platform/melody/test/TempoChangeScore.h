// The score that the pitch and timing tests play: two staccato A4 quarter
// notes at 120 beats per minute, then the tempo drops to 60 and a C5
// quarter note follows, so the onsets fall at 0, 0.5 and 1.0 s. And what a
// rendering of it must show: the pitches within 1 % and the onsets within
// 5 ms of the score. Header only, for GoogleTest programs.
#pragma once

#include "MelodyMeasures.h"
#include "SmfWriter.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnel::melody_test {

inline Bytes tempoChangeScore() {
    return smfFile(0, 480,
                   {SmfTrack(true)
                        .tempo(0, 500000)
                        .noteOn(0, 0, 69, 100)
                        .noteOff(240, 0, 69)
                        .noteOn(240, 0, 69, 100)
                        .noteOff(240, 0, 69)
                        .tempo(240, 1000000)
                        .noteOn(0, 0, 72, 100)
                        .noteOff(480, 0, 72)
                        .end()});
}

inline void expectTempoChangeScore(const std::vector<float>& played) {
    EXPECT_NEAR(strongestFrequency(between(played, 0.02, 0.24), 300, 700), 440.0, 4.4);
    EXPECT_NEAR(strongestFrequency(between(played, 0.52, 0.74), 300, 700), 440.0, 4.4);
    EXPECT_NEAR(strongestFrequency(between(played, 1.05, 1.9), 300, 700), 523.25, 5.23);
    const auto found = onsets(played);
    ASSERT_EQ(found.size(), 3u);
    const double score[] = {0.0, 0.5, 1.0};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(double(found[i]) / kRate, score[i], 0.005) << i;
}

} // namespace tarnel::melody_test
