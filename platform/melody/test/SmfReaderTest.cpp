// The SMF reader against a table of small files written by SmfWriter:
// each format and division, running status, tempo changes, velocity 0,
// skipped meta and system-exclusive events, and the malformed files it
// must refuse.
#include "SmfWriter.h"
#include "platform/melody/SmfReader.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel::platform {
namespace {

using melody_test::Bytes;
using melody_test::smfFile;
using melody_test::SmfTrack;
using melody_test::smpteDivision;

// One expected event, not a note with a duration: `seconds` counts from the start of the song, and
// velocity 0 marks the end of a note.
struct Note {
    double seconds;
    int channel;
    int key;
    int velocity;
};

// A refused file needs just a name, its bytes and an error. The defaults stand in for the rest,
// which ReadsAsExpected does not look at in that case.
struct SmfCase {
    std::string name;
    Bytes file;
    MelodyError error = MelodyError::None;
    std::vector<Note> notes = {};
    double length = 0;
};

// Two quarter notes of A4 at 480 ticks per quarter.
SmfTrack twoQuarters(bool running) {
    // Without a tempo event a quarter lasts half a second, so the strikes fall at 0 and 0.5 s and
    // the song ends at 1 s.
    return SmfTrack(running).noteOn(0, 0, 69, 100).noteOff(480, 0, 69).noteOn(0, 0, 69, 100).noteOff(480, 0, 69).end();
}

// Overwrites a big-endian chunk length without touching the contents. The header's length is at
// offset 4. The first track's is at 18, after the 14 bytes of the header chunk and the four of the
// track's id.
Bytes withLength(Bytes file, std::size_t at, std::uint32_t length) {
    for (int i = 0; i < 4; ++i)
        file[at + i] = std::uint8_t(length >> (8 * (3 - i)));
    return file;
}

// Drops bytes from the end but leaves the length fields as they were, so the track claims more
// than the file holds.
Bytes cut(Bytes file, std::size_t drop) {
    file.resize(file.size() - drop);
    return file;
}

// At 0.5 s the release and the next strike share a time and must keep the order of the file. The
// other way round, the release would end the new note.
const std::vector<Note> kTwoQuarters = {{0, 0, 69, 100}, {0.5, 0, 69, 0}, {0.5, 0, 69, 100}, {1.0, 0, 69, 0}};

std::vector<SmfCase> cases() {
    std::vector<SmfCase> table;
    table.push_back({"Format0TicksPerQuarter", smfFile(0, 480, {twoQuarters(false)}), MelodyError::None, kTwoQuarters, 1.0});
    table.push_back({"RunningStatus", smfFile(0, 480, {twoQuarters(true)}), MelodyError::None, kTwoQuarters, 1.0});
    // The tempo stands in the first track and the notes in the second. At one second per quarter
    // of 96 ticks the note ends at 1 s, and the end event 96 ticks later makes the length 2 s.
    table.push_back({"Format1TempoTrackAppliesToAll",
                     smfFile(1, 96,
                             {SmfTrack().tempo(0, 1000000).end(),
                              SmfTrack().noteOn(0, 2, 60, 90).noteOff(96, 2, 60).end(96)}),
                     MelodyError::None, {{0, 2, 60, 90}, {1.0, 2, 60, 0}}, 2.0});
    // The change takes effect at tick 480: the first 480 ticks last 0.5 s and the next 480 a full
    // second, so the end is at 1.5 s.
    table.push_back({"TempoChangeMidSong",
                     smfFile(0, 480,
                             {SmfTrack().noteOn(0, 0, 69, 100).noteOff(480, 0, 69).tempo(0, 1000000)
                                  .noteOn(0, 0, 72, 100).noteOff(480, 0, 72).end()}),
                     MelodyError::None, {{0, 0, 69, 100}, {0.5, 0, 69, 0}, {0.5, 0, 72, 100}, {1.5, 0, 72, 0}}, 1.5});
    // 25 frames of 40 ticks are 1000 ticks per second, so tick 500 is at 0.5 s. The tempo event
    // must have no effect, since SMPTE time does not depend on it.
    table.push_back({"Smpte25FramesOf40Ticks",
                     smfFile(0, smpteDivision(25, 40), {SmfTrack().tempo(0, 250000).noteOn(0, 0, 64, 80).noteOff(500, 0, 64).end()}),
                     MelodyError::None, {{0, 0, 64, 80}, {0.5, 0, 64, 0}}, 0.5});
    // A rate of 29 means 30000 / 1001 frames per second. At 100 ticks per frame, tick 2997 falls
    // at 0.999999 s; taking 29 literally would give about 1.033 s.
    table.push_back({"Smpte29IsDropFrameRate",
                     smfFile(0, smpteDivision(29, 100), {SmfTrack().noteOn(2997, 0, 64, 80).end()}),
                     MelodyError::None, {{2997 * 1001 / 3e6, 0, 64, 80}}, 2997 * 1001 / 3e6});
    table.push_back({"VelocityZeroEndsNote",
                     smfFile(0, 480, {SmfTrack().noteOn(0, 0, 60, 70).noteOn(240, 0, 60, 0).end()}),
                     MelodyError::None, {{0, 0, 60, 70}, {0.25, 0, 60, 0}}, 0.25});
    // The raw bytes are a control change and a pitch bend, each with a delta of 0. The reader has
    // to consume exactly two data bytes for them but one for the program change, or the note after
    // them would be misread.
    table.push_back({"MetaSysexAndOtherMessagesSkipped",
                     smfFile(0, 480,
                             {SmfTrack().meta(0, 0x03, {'t', 'u', 'n', 'e'}).sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7})
                                  .programChange(0, 0, 5).raw({0x00, 0xB0, 0x07, 0x64, 0x00, 0xE0, 0x00, 0x40})
                                  .noteOn(0, 0, 62, 50).noteOff(480, 0, 62).end()}),
                     MelodyError::None, {{0, 0, 62, 50}, {0.5, 0, 62, 0}}, 0.5});
    // The second track's strike comes first in the result although its track is later in the file.
    // The first track's note runs from tick 240 to 720, which is 0.25 to 0.75 s.
    table.push_back({"TwoTracksMergeInTimeOrder",
                     smfFile(1, 480,
                             {SmfTrack().noteOn(240, 0, 60, 90).noteOff(480, 0, 60).end(),
                              SmfTrack().noteOn(0, 1, 64, 90).noteOff(480, 1, 64).end()}),
                     MelodyError::None, {{0, 1, 64, 90}, {0.25, 0, 60, 90}, {0.5, 1, 64, 0}, {0.75, 0, 60, 0}}, 0.75});
    // With no end event the last event's time becomes the length: 960 ticks are 1 s.
    table.push_back({"TrackWithoutEndEvent",
                     smfFile(0, 480, {SmfTrack().noteOn(0, 0, 60, 90).noteOff(960, 0, 60)}),
                     MelodyError::None, {{0, 0, 60, 90}, {1.0, 0, 60, 0}}, 1.0});
    table.push_back({"UnknownChunkSkipped",
                     [] {
                         Bytes file = smfFile(0, 480, {});
                         // Offset 11 is the low byte of the header's track count. The unknown
                         // chunk put in before the track must not count as that one track.
                         file[11] = 1; // declare one track
                         melody_test::putChunk(file, "XTRA", {1, 2, 3}, 3);
                         const Bytes track = SmfTrack().noteOn(0, 0, 60, 90).end(480).bytes();
                         melody_test::putChunk(file, "MTrk", track, std::uint32_t(track.size()));
                         return file;
                     }(),
                     MelodyError::None, {{0, 0, 60, 90}}, 0.5});

    // Malformed files.
    table.push_back({"NotMidi", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, MelodyError::BadHeader});
    table.push_back({"Empty", Bytes{}, MelodyError::BadHeader});
    // The format, track count and division take six bytes, so a stated length of 4 cannot hold
    // them.
    table.push_back({"HeaderShorterThanSix", withLength(smfFile(0, 96, {twoQuarters(false)}), 4, 4), MelodyError::BadHeader});
    table.push_back({"HeaderPastEnd", withLength(smfFile(0, 96, {}), 4, 100), MelodyError::ChunkPastEnd});
    table.push_back({"TrackChunkPastEnd", withLength(smfFile(0, 96, {twoQuarters(false)}), 18, 0x7FFFFFFF), MelodyError::ChunkPastEnd});
    table.push_back({"Format2", smfFile(2, 96, {twoQuarters(false)}), MelodyError::UnsupportedFormat});
    table.push_back({"NoTracks", smfFile(0, 96, {}), MelodyError::NoTracks});
    // The last argument declares two tracks while one is written.
    table.push_back({"FewerTracksThanDeclared", smfFile(1, 96, {twoQuarters(false)}, 2), MelodyError::MissingTrack});
    // Zero ticks per quarter would leave no way to turn ticks into seconds.
    table.push_back({"ZeroTicksPerQuarter", smfFile(0, 0, {twoQuarters(false)}), MelodyError::BadDivision});
    table.push_back({"SmpteRateUnknown", smfFile(0, smpteDivision(20, 4), {twoQuarters(false)}), MelodyError::BadDivision});
    table.push_back({"TruncatedNote", smfFile(0, 96, {SmfTrack().raw({0x00, 0x90, 0x45})}), MelodyError::TruncatedEvent});
    // The tempo event announces three bytes of data and the track ends after one.
    table.push_back({"TruncatedMeta", smfFile(0, 96, {SmfTrack().raw({0x00, 0xFF, 0x51, 0x03, 0x07})}), MelodyError::TruncatedEvent});
    table.push_back({"TruncatedSysex", smfFile(0, 96, {SmfTrack().raw({0x00, 0xF0, 0x05, 0x01})}), MelodyError::TruncatedEvent});
    // The high bit of 0x81 promises another byte of the delta, and none follows.
    table.push_back({"TruncatedDelta", smfFile(0, 96, {SmfTrack().raw({0x81})}), MelodyError::TruncatedEvent});
    table.push_back({"TrackCutOffByFileEnd", cut(smfFile(0, 96, {twoQuarters(false)}), 3), MelodyError::ChunkPastEnd});
    // A variable-length number has at most four bytes. Here the fourth still has its high bit set
    // and asks for a fifth.
    table.push_back({"DeltaOfFiveBytes", smfFile(0, 96, {SmfTrack().raw({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1})}), MelodyError::BadEvent});
    table.push_back({"DataWithoutRunningStatus", smfFile(0, 96, {SmfTrack().raw({0x00, 0x45, 0x40})}), MelodyError::BadEvent});
    // The bytes 0x3C 0x00 would be a valid note-off under running status, but the meta event in
    // between cancels it and leaves them without a status.
    table.push_back({"RunningStatusCancelledByMeta",
                     smfFile(0, 96, {SmfTrack().noteOn(0, 0, 60, 1).meta(0, 1, {'x'}).raw({0x00, 0x3C, 0x00})}),
                     MelodyError::BadEvent});
    // The second 0x90 stands where the velocity belongs, and a data byte may not have its high bit
    // set.
    table.push_back({"StatusWhereDataBelongs", smfFile(0, 96, {SmfTrack().raw({0x00, 0x90, 0x3C, 0x90})}), MelodyError::BadEvent});
    table.push_back({"RealTimeMessageInFile", smfFile(0, 96, {SmfTrack().raw({0x00, 0xF8})}), MelodyError::BadEvent});
    return table;
}

class SmfReaderCase : public ::testing::TestWithParam<SmfCase> {};

TEST_P(SmfReaderCase, ReadsAsExpected) {
    const SmfCase& c = GetParam();
    MidiSong song;
    // The file is read a second time just for the failure message, which is built when the
    // assertion fails.
    ASSERT_EQ(readSmf(c.file, song), c.error) << melodyErrorText(readSmf(c.file, song));
    if (c.error != MelodyError::None) {
        EXPECT_TRUE(song.events.empty());
        return;
    }
    ASSERT_EQ(song.events.size(), c.notes.size());
    for (std::size_t i = 0; i < c.notes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(song.events[i].seconds, c.notes[i].seconds, 1e-9);
        EXPECT_EQ(song.events[i].channel, c.notes[i].channel);
        EXPECT_EQ(song.events[i].key, c.notes[i].key);
        EXPECT_EQ(song.events[i].velocity, c.notes[i].velocity);
    }
    EXPECT_NEAR(song.length, c.length, 1e-9);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, SmfReaderCase, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// Nothing past the given size is read: every prefix of a valid file is
// either refused or read as a song that ends no later than the whole one.
TEST(SmfReader, EveryPrefixOfAFileIsReadWithinItsBounds) {
    const Bytes file = smfFile(1, 480,
                               {SmfTrack().tempo(0, 600000).end(),
                                SmfTrack(true).noteOn(0, 0, 69, 100).noteOn(0, 0, 73, 100).noteOff(480, 0, 69).noteOff(0, 0, 73).end()});
    // The loop stops short of the full size, so each prefix lacks at least one byte. Because the
    // header declares two tracks and each track states its length, every such cut must be refused,
    // even one that falls exactly between the tracks.
    for (std::size_t size = 0; size < file.size(); ++size) {
        // Copies the prefix into a buffer of its own, so that reading too far would leave that
        // buffer instead of finding the rest of the file.
        const Bytes prefix(file.begin(), file.begin() + std::ptrdiff_t(size));
        MidiSong song;
        EXPECT_NE(readSmf(prefix, song), MelodyError::None) << size;
    }
}

} // namespace
} // namespace tarnel::platform
