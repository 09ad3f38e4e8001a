// The record file system against power loss over a long random sequence of
// every kind of record change. Each change is cut at each flash write and
// erase it makes, in each way the cut can leave it: a halfword write whole,
// untouched, and torn into every value that names a record in use (a torn
// link then names another live record; of a link's first write, every such
// value but another orphan's), a longer write stopped at its
// first, middle and last halfword, an erase stopped at each stage. After
// the restart only the old or the new state of the cut change may remain,
// and every other record stays. The sequence then goes on from one of the
// recovered states, so later changes run over what recovery left.
//
// TARNEL_POWER_CUT_WORKLOAD=<changes> runs a longer sequence (several
// seeds); without it a short one runs.
#include "FsTestSupport.h"
#include "FsImageText.h"

#include <cstdlib>
#include <functional>
#include <random>

namespace tarnel::testing {

namespace {

enum class Kind {
    CreateDatabase,
    Add,
    AddOrphan,
    And,
    Replace,
    ReplaceByOrphan,
    Adopt,
    Delete,
    DeleteOrphan,
    DeleteRange,
    DeleteDatabase,
    DeleteAllOrphans,
    CleanOneBlock,
    Compact,
    Count
};

const char* const kKindNames[] = {"create a database", "add a record", "add an orphan", "and bits into a record",
                                  "replace a record", "replace a record by an orphan", "adopt an orphan",
                                  "delete a record", "delete an orphan", "delete a range", "delete a database",
                                  "delete all orphans", "clean one block", "compact"};
static_assert(std::size(kKindNames) == static_cast<std::size_t>(Kind::Count));

// One chosen change, ready to run again over the same flash.
struct Change {
    Kind kind = Kind::Count;
    std::function<void()> run;
    std::string added;                   // data a cut add may leave as an orphan
    std::uint16_t anded = 0xFFFF;        // the record an and changes
};

// One way to cut the k-th flash change.
struct Cut {
    std::uint64_t k;
    std::uint32_t halfword;
    std::uint16_t clears;
    std::uint32_t erased;
};

std::multiset<std::string> without(std::multiset<std::string> a, const std::multiset<std::string>& b) {
    for (const std::string& value : b) {
        auto found = a.find(value);
        if (found != a.end()) {
            a.erase(found);
        }
    }
    return a;
}

// Whether every byte of `now` lies between `old` and `old` ANDed down to
// `fresh` (a torn AND).
bool between(const std::string& now, const std::string& old, const std::string& fresh) {
    if (now.size() != old.size() || fresh.size() != old.size()) {
        return false;
    }
    for (std::size_t i = 0; i < now.size(); ++i) {
        auto n = static_cast<std::uint8_t>(now[i]);
        if ((n & ~static_cast<std::uint8_t>(old[i])) != 0 || (static_cast<std::uint8_t>(fresh[i]) & ~n) != 0) {
            return false;
        }
    }
    return true;
}

// Whether `now` is `added` partly written over erased flash: each byte
// holds at least the bits the written one keeps.
bool partlyWritten(const std::string& now, const std::string& added) {
    if (now.size() != added.size()) {
        return false;
    }
    for (std::size_t i = 0; i < now.size(); ++i) {
        if ((static_cast<std::uint8_t>(added[i]) & ~static_cast<std::uint8_t>(now[i])) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

class PowerCutWorkloadTest : public FsTest {
protected:
    std::mt19937 random_;
    std::uint64_t points_ = 0;
    int names_ = 0;

    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

    std::string someData() {
        std::size_t length = 1 + pick(90);
        std::string data(length, ' ');
        for (char& c : data) {
            c = static_cast<char>('a' + pick(26));
        }
        return data;
    }

    std::vector<std::uint16_t> databases() {
        std::vector<std::uint16_t> handles;
        for (std::uint16_t db = find(0xFFFF, "*"); db < record_fs::kFirstCode && handles.size() < 1000; db = find(db, "*")) {
            handles.push_back(db);
        }
        return handles;
    }

    std::vector<std::uint16_t> liveHandles() {
        std::vector<std::uint16_t> handles;
        std::uint32_t maximum = 0;
        DbMaxHandles(&maximum, nullptr);
        auto* table = static_cast<const std::uint32_t*>(DbPointTable());
        for (std::uint32_t h = 0; table != nullptr && h < maximum; ++h) {
            if (table[h] != 0) {
                handles.push_back(static_cast<std::uint16_t>(h));
            }
        }
        return handles;
    }

    // A change of a random kind that the file system as it stands allows.
    Change choose() {
        std::vector<std::uint16_t> dbs = databases();
        std::vector<std::uint16_t> orphans = orphanHandles();
        std::vector<std::pair<std::uint16_t, std::uint16_t>> records;  // (database, record)
        for (std::uint16_t db : dbs) {
            for (std::uint16_t r : chain(db)) {
                records.emplace_back(db, r);
            }
        }
        for (;;) {
            Change c;
            c.kind = static_cast<Kind>(pick(static_cast<std::size_t>(Kind::Count)));
            // Records are added more often than removed, so that chains grow.
            if (pick(3) == 0) {
                c.kind = dbs.empty() || pick(6) == 0 ? Kind::CreateDatabase : Kind::Add;
            }
            switch (c.kind) {
            case Kind::CreateDatabase: {
                std::string name = "db" + std::to_string(names_++);
                c.run = [name] { DbGetHandle(name.c_str()); };
                return c;
            }
            case Kind::Add:
                if (dbs.empty()) {
                    continue;
                }
                c.added = someData();
                c.run = [this, db = dbs[pick(dbs.size())], data = c.added] { add(db, data); };
                return c;
            case Kind::AddOrphan:
                c.added = someData();
                c.run = [this, data = c.added] { add(0xFFFF, data); };
                return c;
            case Kind::And: {
                if (records.empty()) {
                    continue;
                }
                std::uint16_t r = records[pick(records.size())].second;
                std::uint32_t size = DbRecSize(r, 1);
                std::uint32_t offset = static_cast<std::uint32_t>(pick(size));
                std::uint32_t length = 1 + static_cast<std::uint32_t>(pick(size - offset));
                std::string mask(length, ' ');
                for (char& m : mask) {
                    m = static_cast<char>(random_() & 0xFF);
                }
                c.anded = r;
                c.run = [this, r, mask, offset] {
                    andRec(r, mask.data(), static_cast<std::uint32_t>(mask.size()), offset);
                };
                return c;
            }
            case Kind::Replace:
                if (records.empty()) {
                    continue;
                }
                c.run = [this, r = records[pick(records.size())].second, data = someData()] { replace(r, data); };
                return c;
            case Kind::ReplaceByOrphan:
                if (records.empty() || orphans.empty()) {
                    continue;
                }
                c.run = [r = records[pick(records.size())].second, o = orphans[pick(orphans.size())]] {
                    DbReplaceOrphan(r, o);
                };
                return c;
            case Kind::Adopt:
                if (dbs.empty() || orphans.empty()) {
                    continue;
                }
                c.run = [db = dbs[pick(dbs.size())], o = orphans[pick(orphans.size())]] { DbAddOrphan(db, o); };
                return c;
            case Kind::Delete: {
                if (records.empty()) {
                    continue;
                }
                auto [db, r] = records[pick(records.size())];
                c.run = [db, r] { DbDeleteRec(db, r); };
                return c;
            }
            case Kind::DeleteOrphan:
                if (orphans.empty()) {
                    continue;
                }
                c.run = [o = orphans[pick(orphans.size())]] { DbDeleteRec(0xFFFF, o); };
                return c;
            case Kind::DeleteRange: {
                if (records.empty()) {
                    continue;
                }
                std::uint16_t db = records[pick(records.size())].first;
                std::vector<std::uint16_t> list = chain(db);
                std::size_t last = pick(list.size());
                std::size_t first = pick(last + 1);  // first == last: from the database's head
                std::uint16_t from = first == last ? db : list[first];
                c.run = [db, from, to = list[last]] { DbDeleteRecRange(db, from, to); };
                return c;
            }
            case Kind::DeleteDatabase: {
                if (dbs.empty() || pick(3) != 0) {
                    continue;
                }
                std::string name = static_cast<const char*>(DbName(dbs[pick(dbs.size())]));
                c.run = [name] { DbDelete(name.c_str()); };
                return c;
            }
            case Kind::DeleteAllOrphans:
                if (pick(4) != 0) {
                    continue;
                }
                c.run = [] { DbDeleteAllOrphans(); };
                return c;
            case Kind::CleanOneBlock:
                c.run = [] { DbCleanOneSector(); };
                return c;
            case Kind::Compact:
                if (pick(4) != 0) {
                    continue;
                }
                c.run = [] { DbCompact(); };
                return c;
            case Kind::Count:
                break;
            }
        }
    }

    // Every way to cut the changes an uncut run made.
    // A torn first write of a link (into erased flash) that names another
    // orphan is left out: the flash then reads exactly as that orphan's
    // completed linking, so no recovery can tell them apart.
    std::vector<Cut> cuts(const std::vector<PowerCutFlash::Change>& changes, const std::vector<std::uint16_t>& live,
                          const std::vector<std::uint16_t>& orphans) {
        std::vector<Cut> result;
        for (std::size_t i = 0; i < changes.size(); ++i) {
            const PowerCutFlash::Change& change = changes[i];
            std::uint64_t k = i + 1;
            if (change.erase) {
                for (std::uint32_t erased : {0u, 4u, change.length / 2, change.length - 2}) {
                    result.push_back({k, 0, 0, erased});
                }
            } else if (change.length == 1) {
                result.push_back({k, 0, change.cleared, 0});
                result.push_back({k, 0, 0, 0});
                std::uint16_t kept = static_cast<std::uint16_t>(change.first & ~change.cleared);
                for (std::uint16_t v : live) {
                    bool torn = (v & ~change.first) == 0 && (kept & ~v) == 0 && v != change.first && v != kept &&
                                !(change.first == 0xFFFF &&
                                  std::find(orphans.begin(), orphans.end(), v) != orphans.end());
                    if (torn) {
                        result.push_back({k, 0, static_cast<std::uint16_t>(change.first & ~v), 0});
                    }
                }
            } else {
                for (std::uint32_t at : {0u, change.length / 2, change.length - 1}) {
                    result.push_back({k, at, 0xFFFF, 0});
                    result.push_back({k, at, 0, 0});
                    result.push_back({k, at, static_cast<std::uint16_t>(random_()), 0});
                }
            }
        }
        return result;
    }

    void check(const Change& change, const FsContents& old, const FsContents& fresh) {
        ASSERT_TRUE(record_fs::isReady());
        ASSERT_EQ(assertions(), 0u);
        FsContents now = contents();
        SCOPED_TRACE(cutRegion_);
        SCOPED_TRACE("after the restart:\n" + describe(now) + "\nold:\n" + describe(old) + "\nnew:\n" +
                     describe(fresh));
        if (change.kind == Kind::And) {
            // The one record changed holds each byte between old and new.
            ASSERT_EQ(now.orphans, old.orphans);
            ASSERT_EQ(now.databases.size(), old.databases.size());
            for (const auto& [name, records] : now.databases) {
                const std::vector<std::string>& was = old.databases.at(name);
                const std::vector<std::string>& will = fresh.databases.at(name);
                ASSERT_EQ(records.size(), was.size());
                for (std::size_t i = 0; i < records.size(); ++i) {
                    EXPECT_TRUE(between(records[i], was[i], will[i])) << name << " record " << i;
                }
            }
        } else {
            EXPECT_TRUE(now.databases == old.databases || now.databases == fresh.databases);
            std::multiset<std::string> allowed = old.orphans;
            allowed.insert(fresh.orphans.begin(), fresh.orphans.end());
            // Beyond them only the record being added, as far as it was written.
            std::multiset<std::string> extra = without(now.orphans, allowed);
            EXPECT_TRUE(extra.empty() || (extra.size() == 1 && partlyWritten(*extra.begin(), change.added)))
                << "an orphan appeared";
            std::multiset<std::string> untouched;
            std::set_intersection(old.orphans.begin(), old.orphans.end(), fresh.orphans.begin(), fresh.orphans.end(),
                                  std::inserter(untouched, untouched.begin()));
            EXPECT_TRUE(without(untouched, now.orphans).empty()) << "an orphan the change kept is lost";
            if (change.kind != Kind::DeleteAllOrphans && change.kind != Kind::ReplaceByOrphan &&
                now != fresh && now.databases == old.databases && now.orphans != old.orphans) {
                // Besides the old orphans only the record being added.
                std::multiset<std::string> added = without(now.orphans, old.orphans);
                EXPECT_TRUE(added.size() == 1 && partlyWritten(*added.begin(), change.added)) << "a mixed state";
                EXPECT_TRUE(without(old.orphans, now.orphans).empty()) << "an orphan is lost";
            }
        }
        std::string recovered = fsBytes();
        restart();
        EXPECT_EQ(fsBytes(), recovered) << "a second recovery changed the flash";
    }

    // Runs `change` over `before`, cut as `cut` says (k 0: uncut), and
    // restarts over what it left.
    void runCut(const Change& change, const std::string& before, const Cut& cut) {
        flash.disarm();
        restoreFs(before);
        restart();
        flash.armChosen(cut.k, cut.halfword, cut.clears, cut.erased);
        try {
            change.run();
        } catch (const PowerCut&) {
        }
        flash.disarm();
        // With TARNEL_POWER_CUT_DUMP set a failure shows the region the cut left.
        if (std::getenv("TARNEL_POWER_CUT_DUMP") != nullptr) {
            cutRegion_ = fs_image::dumpRegion(fsBytes(), blockSize());
        }
        restart();
    }
    std::string cutRegion_;

    void workload(std::uint32_t seed, int steps) {
        random_.seed(seed);
        for (int step = 0; step < steps; ++step) {
            std::string before = fsBytes();
            FsContents old = contents();
            std::vector<std::uint16_t> live = liveHandles();
            std::vector<std::uint16_t> orphans = orphanHandles();
            Change change = choose();
            SCOPED_TRACE("seed " + std::to_string(seed) + ", change " + std::to_string(step) + ": " +
                         kKindNames[static_cast<int>(change.kind)]);
            flash.disarm();
            restoreFs(before);
            restart();
            flash.record(true);
            change.run();
            flash.record(false);
            std::vector<PowerCutFlash::Change> changes = flash.changes();
            ASSERT_EQ(assertions(), 0u);
            FsContents fresh = contents();
            std::string after = fsBytes();
            std::vector<Cut> all = cuts(changes, live, orphans);
            for (const Cut& cut : all) {
                SCOPED_TRACE("cut at flash change " + std::to_string(cut.k) + " halfword " +
                             std::to_string(cut.halfword) + " clearing " + std::to_string(cut.clears) +
                             " erased " + std::to_string(cut.erased));
                runCut(change, before, cut);
                check(change, old, fresh);
                if (::testing::Test::HasFailure()) {
                    return;
                }
                ++points_;
            }
            // Go on from a recovered cut state now and then, else from the
            // change's new state.
            if (!all.empty() && pick(3) == 0) {
                runCut(change, before, all[pick(all.size())]);
            } else {
                flash.disarm();
                restoreFs(after);
                restart();
            }
        }
    }
};

TEST_F(PowerCutWorkloadTest, EveryCutOfEveryChangeKeepsTheOldOrTheNewStateAndEveryOtherRecord) {
    const char* text = std::getenv("TARNEL_POWER_CUT_WORKLOAD");
    int steps = text != nullptr ? std::atoi(text) : 0;
    int seeds = steps > 0 ? 8 : 1;
    steps = steps > 0 ? steps : 45;
    for (int seed = 1; seed <= seeds && !::testing::Test::HasFailure(); ++seed) {
        restoreFs(std::string(fsBytes().size(), '\xFF'));
        restart();
        workload(static_cast<std::uint32_t>(seed), steps);
    }
    EXPECT_GE(points_, 2000u);
    std::printf("%llu cut points\n", static_cast<unsigned long long>(points_));
}

} // namespace tarnel::testing
