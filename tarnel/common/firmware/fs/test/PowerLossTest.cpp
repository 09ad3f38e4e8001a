// The record file system against power loss: every operation is cut at its
// k-th flash write or erase, for every k, with the halfword at the cut
// whole, untouched or torn and erases stopped part way, and a restart over
// the same flash must give the old or the new state.
//
// TARNEL_POWER_CUT_SEEDS lengthens the runs (more seeds for the torn
// halfwords and the erase cut points).
#include "FsTestSupport.h"

#include <functional>

namespace tarnel::testing {

// Runs record file system operations with the power failing at one flash change after another and
// checks what a restart makes of the flash. A scenario pairs a set-up with an operation; the
// fixture keeps the handles the set-up made, and the test replays the operation from the same
// saved flash bytes for each cut point. The uncut run comes first because it supplies the new
// state against which each recovered state is compared. After a cut the flash is disarmed before
// the restart, so the recovery under test runs to its end. Scenarios about recovery itself make
// the restart their operation.
class PowerLossTest;

namespace {

// How the state after the restart may differ from the old and new ones.
enum class Allow {
    OldOrNew,        // the databases old or new, at most one extra orphan
    WrittenPrefix,   // DbAndRec: the record old with a prefix of the range written
    OrphansEither,   // delete all orphans: each orphan there or gone
};

// An operation reports its result through op(), because the test reads lastResult after the uncut
// run and an operation that skips it would be judged by an older value.
struct Scenario {
    const char* name;
    std::function<void(PowerLossTest&)> setup;
    std::function<void(PowerLossTest&)> operation;
    Allow allow = Allow::OldOrNew;
    // When set, the operation is a restart, so prepare() must leave the interrupted flash as it
    // is; a restart there would finish the recovery before the cut is armed.
    bool recoveryIsTheOperation = false;
    // A log line the uncut operation must write (it takes the path meant).
    const char* mustLog = nullptr;
};

// Removes one occurrence for each value in b and ignores values that a lacks: {x, x, y} minus {x,
// z} is {x, y}. Erasing by iterator matters, since erasing by value would drop both copies of x.
std::multiset<std::string> minus(std::multiset<std::string> a, const std::multiset<std::string>& b) {
    for (const std::string& value : b) {
        auto found = a.find(value);
        if (found != a.end()) {
            a.erase(found);
        }
    }
    return a;
}

} // namespace

// The using declarations make the inherited helpers public, because the scenarios are free
// functions and lambdas rather than members.
class PowerLossTest : public FsTest, public ::testing::WithParamInterface<Scenario> {
public:
    using FsTest::add;
    using FsTest::andRec;
    using FsTest::replace;
    using FsTest::restart;
    // Handles by the names the set-up gave them. The map is not restored with the flash, so
    // replays rely on a handle naming the same record after each restart.
    std::map<std::string, std::uint16_t> h;

    // Results from 0xFFD0 up are error codes, lower ones are handles or success. The check is not
    // fatal, so a bad result is still returned and stored.
    std::uint16_t must(std::uint16_t result) {
        EXPECT_LT(result, 0xFFD0);
        return result;
    }
    // Each value ends in its own key, so no two records are equal even when the fill letter is the
    // same: alpha0 holds 40 letters a followed by "alpha0".
    void database(const std::string& name, int records, int size) {
        std::uint16_t db = must(DbGetHandle(name.c_str()));
        h[name] = db;
        for (int i = 0; i < records; ++i) {
            std::string key = name + std::to_string(i);
            h[key] = must(add(db, std::string(static_cast<std::size_t>(size), static_cast<char>('a' + i % 26)) + key));
        }
    }
    std::uint16_t orphan(const std::string& name, const std::string& value) {
        return h[name] = must(add(0xFFFF, value));
    }
    void op(std::uint32_t result) { lastResult = result; }
    // Runs `operation` with the power cut in the erase that follows the
    // first copy marker it writes, and leaves the flash so.
    void cutInTheEraseAfterTheMarker(const std::function<void()>& operation) {
        std::string before = fsBytes();
        for (std::uint64_t k = 1; k < 10000; ++k) {
            restoreFs(before);
            restart();
            flash.arm(k, 1, PowerCutFlash::Tear::Whole);
            try {
                operation();
            } catch (const PowerCut&) {
            }
            flash.disarm();
            for (std::uint32_t b = 0; b < 8; ++b) {
                std::uint32_t value = header(b);
                // A marker is recognised as a multiple of 255. Zero and 0xFFFFFFFF are multiples
                // of 255 too, but they are the headers of a block in use and of an erased one, so
                // they are excluded first.
                if (value != 0 && value != 0xFFFFFFFF && value % 255 == 0) {
                    restoreFs(before);
                    restart();
                    flash.arm(k + 1, 1, PowerCutFlash::Tear::Whole);
                    try {
                        operation();
                    } catch (const PowerCut&) {
                    }
                    flash.disarm();
                    return;
                }
            }
        }
        // Reached also when the operation finishes before the cut point for the remaining values
        // of k, so a set-up that needs no cleaning shows up as a failure.
        ADD_FAILURE() << "the operation writes no copy marker";
    }
    std::uint32_t lastResult = 0;

protected:
    // Log lines that start with `prefix`.
    std::size_t logCount(const std::string& prefix) {
        std::size_t count = 0;
        for (const auto& entry : log.entries()) {
            // Searching backwards from position 0 can only match at the start, which makes this a
            // prefix test that does not scan the line.
            count += entry.text.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }

    static int seeds() {
        const char* text = std::getenv("TARNEL_POWER_CUT_SEEDS");
        int value = text != nullptr ? std::atoi(text) : 0;
        // An unset variable, text that is no number, zero and negative values all give one seed.
        return value > 0 ? value : 1;
    }

    void prepare(const Scenario& scenario, const std::string& before) {
        restoreFs(before);
        if (!scenario.recoveryIsTheOperation) {
            restart();
        }
    }

    void checkRecovered(const Scenario& scenario, const FsContents& old, const FsContents& fresh, bool completed,
                        const std::string& before) {
        // A fatal check here leaves only this helper, not the test, which is why the caller asks
        // for failures afterwards.
        ASSERT_TRUE(record_fs::isReady());
        ASSERT_EQ(assertions(), 0u);
        EXPECT_EQ(DbPointTableEdition(), 0u);
        auto state = record_fs::snapshot();
        // Whatever the cut interrupted, recovery must end with a spare block that is erased
        // throughout, header included, ready for the next cleaning.
        EXPECT_EQ(header(state.segForClean), 0xFFFFFFFFu);
        EXPECT_TRUE(blank(state.segForClean));
        FsContents now = contents();
        SCOPED_TRACE("after the restart:\n" + describe(now) + "\nold:\n" + describe(old) + "\nnew:\n" +
                     describe(fresh));
        switch (scenario.allow) {
        case Allow::OldOrNew: {
            // The databases are compared as a whole, so a mixture of old and new records fails
            // even if each record is valid alone.
            EXPECT_TRUE(now.databases == old.databases || now.databases == fresh.databases);
            std::multiset<std::string> allowed = old.orphans;
            allowed.insert(fresh.orphans.begin(), fresh.orphans.end());
            // One orphan beyond the two states is accepted: a record may be complete on flash
            // while the cut came before it was linked into its database.
            EXPECT_LE(minus(now.orphans, allowed).size(), 1u);
            std::multiset<std::string> untouched;
            std::set_intersection(old.orphans.begin(), old.orphans.end(), fresh.orphans.begin(), fresh.orphans.end(),
                                  std::inserter(untouched, untouched.begin()));
            // Orphans present in both states have nothing to do with the operation, so none of
            // them may be lost.
            EXPECT_TRUE(minus(untouched, now.orphans).empty());
            break;
        }
        case Allow::OrphansEither:
            EXPECT_EQ(now.databases, old.databases);
            EXPECT_TRUE(minus(now.orphans, old.orphans).empty());
            break;
        case Allow::WrittenPrefix: {
            EXPECT_EQ(now.databases, old.databases);
            ASSERT_EQ(now.orphans.size(), old.orphans.size());
            // The operation changes exactly one orphan, so each difference holds one string: its
            // old value, its new value and, once the other orphans are removed, its value now.
            std::string was = *minus(old.orphans, fresh.orphans).begin();
            std::string will = *minus(fresh.orphans, old.orphans).begin();
            std::string is = *minus(now.orphans, minus(old.orphans, {was})).begin();
            std::size_t first = 0;
            while (first < is.size() && is[first] == will[first]) {
                ++first;
            }
            // The two bytes from the first mismatch on are left unchecked, as the halfword at the
            // cut may be torn. With a mismatch at byte 4, bytes 0 to 3 are new, 4 and 5 may be
            // anything, and from byte 6 on the old value must stand.
            for (std::size_t i = first + 2; i < is.size(); ++i) {
                EXPECT_EQ(is[i], was[i]) << "byte " << i << " written beyond the cut";
            }
            break;
        }
        }
        // A second recovery changes nothing.
        std::string recovered = fsBytes();
        restart();
        EXPECT_EQ(fsBytes(), recovered);
        EXPECT_EQ(contents(), now);
        // The interrupted operation, repeated, succeeds.
        if (!completed && now == old && !scenario.recoveryIsTheOperation) {
            scenario.operation(*this);
            EXPECT_LT(lastResult, 0xFFD0u);
            EXPECT_EQ(contents(), fresh);
        }
        (void)before;
    }
};

TEST_P(PowerLossTest, EveryCutGivesTheOldOrTheNewState) {
    const Scenario& scenario = GetParam();
    scenario.setup(*this);
    ASSERT_EQ(assertions(), 0u);
    std::string before = fsBytes();
    FsContents old = contents();
    // The operation without a cut gives the new state.
    prepare(scenario, before);
    // The set-up may have logged the same line already, so only an increase during the operation
    // counts.
    std::size_t logged = scenario.mustLog != nullptr ? logCount(scenario.mustLog) : 0;
    scenario.operation(*this);
    ASSERT_LT(lastResult, 0xFFD0u) << "the operation fails without a cut";
    if (scenario.mustLog != nullptr) {
        ASSERT_GT(logCount(scenario.mustLog), logged) << scenario.mustLog;
    }
    if (scenario.recoveryIsTheOperation) {
        restart();
    }
    FsContents fresh = contents();
    int points = 0;
    for (PowerCutFlash::Tear tear :
         {PowerCutFlash::Tear::Whole, PowerCutFlash::Tear::Untouched, PowerCutFlash::Tear::Torn}) {
        for (int seed = 1; seed <= seeds(); ++seed) {
            // The loop has no upper bound; it ends at the first k the operation does not reach. An
            // operation of 12 flash changes is cut at k = 1 to 12 and runs whole at k = 13, which
            // is checked as well but not counted as a point.
            for (std::uint64_t k = 1;; ++k) {
                SCOPED_TRACE(std::string(scenario.name) + ": cut at flash change " + std::to_string(k) + ", tear " +
                             std::to_string(static_cast<int>(tear)) + ", seed " + std::to_string(seed));
                flash.disarm();
                prepare(scenario, before);
                // The seed depends on k, so torn halfwords differ from cut to cut, yet a failure
                // can be repeated from the numbers in the trace.
                flash.arm(k, static_cast<std::uint32_t>(k * 7919 + seed), tear);
                bool completed = true;
                try {
                    scenario.operation(*this);
                } catch (const PowerCut&) {
                    completed = false;
                }
                bool reached = flash.wasCut();
                flash.disarm();
                restart();
                checkRecovered(scenario, old, fresh, completed, before);
                // Stops at the first bad cut point, so that its trace is not buried under the
                // failures of the following ones.
                if (::testing::Test::HasFailure()) {
                    return;
                }
                if (!reached) {
                    break;
                }
                ++points;
            }
        }
    }
    EXPECT_GT(points, 0);
}

namespace {

void twoDatabases(PowerLossTest& t) {
    t.database("alpha", 4, 40);
    t.database("beta", 3, 30);
    t.orphan("o1", "first orphan");
    t.orphan("o2", "second orphan");
}

// Records added and deleted until the blocks hold deleted records, so that
// new records need cleanings.
void crowded(PowerLossTest& t) {
    // Each record takes 16 + 152 = 168 bytes, six to a block of 1020 usable bytes. The 48 records
    // would need eight blocks, but only seven hold records beside the spare, so the set-up itself
    // already cleans. Every third record stays, 16 in all.
    std::uint16_t db = t.must(DbGetHandle("crowd"));
    t.h["crowd"] = db;
    for (int i = 0; i < 48; ++i) {
        std::uint16_t r = t.must(t.add(db, std::string(150, static_cast<char>('A' + i % 26))));
        if (i % 3 != 0) {
            // must() accepts anything below 0xFFD0, so the result is mapped first: only 0 counts
            // as success.
            t.must(DbDeleteRec(db, r) == 0 ? 0 : 0xFFFF);
        } else {
            t.h["crowd" + std::to_string(i)] = r;
        }
    }
    t.orphan("o1", std::string(120, 'o'));
}

// Every block holds live records with small erased tails, and no block has
// room for a record of 600 bytes: making room needs the greedy moves.
void nearlyFull(PowerLossTest& t) {
    std::uint16_t db = t.must(DbGetHandle("full"));
    t.h["full"] = db;
    // Each round leaves 296 + 296 + 168 = 760 live bytes, 5320 after seven, out of 7 * 1020 =
    // 7140. The 616 bytes for the later record exist in total, but scattered over the blocks.
    for (int block = 0; block < 7; ++block) {
        t.must(t.add(db, std::string(280, static_cast<char>('a' + block))));
        t.must(t.add(db, std::string(280, static_cast<char>('A' + block))));
        t.must(t.add(db, std::string(150, static_cast<char>('0' + block))));
        std::uint16_t filler = t.must(t.add(db, std::string(420, '#')));
        t.must(DbDeleteRec(db, filler) == 0 ? 0 : 0xFFFF);
    }
}

const Scenario kScenarios[] = {
    {"create a database", twoDatabases, [](PowerLossTest& t) { t.op(DbGetHandle("gamma")); }},
    {"add a record to a database", twoDatabases,
     [](PowerLossTest& t) { t.op(t.add(t.h["alpha"], "a new record")); }},
    {"add an orphan", twoDatabases, [](PowerLossTest& t) { t.op(t.add(0xFFFF, "a new orphan")); }},
    {"and bits into a record", twoDatabases,
     [](PowerLossTest& t) {
         t.op(t.andRec(t.h["o2"], "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A", 10, 2));
     },
     Allow::WrittenPrefix},
    {"replace a record", twoDatabases,
     [](PowerLossTest& t) { t.op(t.replace(t.h["alpha2"], "the record's new version")); }},
    {"delete a record whose predecessor's link is full",
     [](PowerLossTest& t) {
         // The link of beta1 took beta2 as its first value and, after the deletion, this record as
         // its second, so the delete under test finds no erased slot in it.
         twoDatabases(t);
         std::uint16_t db = t.h["beta"];
         t.must(DbDeleteRec(db, t.h["beta2"]) == 0 ? 0 : 0xFFFF);
         t.h["last"] = t.must(t.add(db, "last one"));
     },
     [](PowerLossTest& t) { t.op(DbDeleteRec(t.h["beta"], t.h["last"])); }},
    {"replace a record by an orphan", twoDatabases,
     [](PowerLossTest& t) { t.op(DbReplaceOrphan(t.h["beta1"], t.h["o1"])); }},
    {"adopt an orphan", twoDatabases, [](PowerLossTest& t) { t.op(DbAddOrphan(t.h["beta"], t.h["o2"])); }},
    {"delete a record", twoDatabases, [](PowerLossTest& t) { t.op(DbDeleteRec(t.h["alpha"], t.h["alpha1"])); }},
    {"delete a range", twoDatabases,
     [](PowerLossTest& t) { t.op(DbDeleteRecRange(t.h["alpha"], t.h["alpha0"], t.h["alpha2"])); }},
    {"delete a database", twoDatabases, [](PowerLossTest& t) { t.op(DbDelete("alpha")); }},
    {"delete all orphans", twoDatabases, [](PowerLossTest& t) { t.op(DbDeleteAllOrphans()); },
     Allow::OrphansEither},
    {"add into a crowded file system", crowded,
     [](PowerLossTest& t) { t.op(t.add(t.h["crowd"], std::string(800, 'n'))); }, Allow::OldOrNew, false,
     "Produced "},
    {"clean one block", crowded,
     [](PowerLossTest& t) { t.op(DbCleanOneSector() == 1 ? 0 : 0xFFFF); }},
    {"add a record that needs the greedy moves", nearlyFull,
     [](PowerLossTest& t) { t.op(t.add(t.h["full"], std::string(600, 'g'))); }, Allow::OldOrNew, false,
     "Not enough free space, calling optimise"},
    {"compact", crowded, [](PowerLossTest& t) { t.op(DbCompact() != 0 ? 0 : 0xFFFF); }},
    {"recover from a cleaning cut at its erase",
     [](PowerLossTest& t) {
         crowded(t);
         t.cutInTheEraseAfterTheMarker([&t] { t.add(t.h["crowd"], std::string(800, 'n')); });
     },
     [](PowerLossTest& t) {
         t.restart();
         // A restart has no result code; 0 satisfies the check on lastResult.
         t.op(0);
     },
     Allow::OldOrNew, true},
    {"secure", crowded,
     [](PowerLossTest& t) {
         DbSecure();
         t.op(0);
     }},
};

std::string scenarioName(const ::testing::TestParamInfo<Scenario>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c) {
        // GoogleTest allows only letters, digits and underscores here, so spaces and the
        // apostrophe are replaced. Scenario names must stay distinct after that. The cast keeps
        // negative characters out of isalnum, where they would be undefined behaviour.
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Operations, PowerLossTest, ::testing::ValuesIn(kScenarios), scenarioName);

} // namespace tarnel::testing
