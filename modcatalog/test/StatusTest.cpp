/*
 * Checks how outcomes become numbers in three interfaces, using the table in detail::kStatusCodes
 * and the code() lookup. The first two tests walk the table for clashes and gaps, and the third
 * pins chosen numbers so that a changed row is noticed.
 */
#include "modcatalog/Libraries/LoaderLib/Status.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace modcatalog {
namespace {

// Within one interface no two outcomes share a number.
TEST(Status, EachInterfaceGivesDistinctNumbers) {
    for (StatusInterface where : {StatusInterface::ModuleFile, StatusInterface::OsImage, StatusInterface::Source}) {
        // Counts the uses of a number: the first raises its count from 0 to 1, a second gives 2
        // and fails. Negative results mean no number in that interface and may repeat, so they are
        // skipped.
        std::map<int, int> seen;
        for (const auto& row : detail::kStatusCodes) {
            int number = code(row.status, where);
            if (number >= 0) {
                EXPECT_EQ(++seen[number], 1) << "number " << number << " twice in interface " << int(where);
            }
        }
        EXPECT_EQ(code(Status::Ok, where), 0);
    }
}

TEST(Status, EveryStatusHasARowAndSomeInterface) {
    std::set<Status> rows;
    for (const auto& row : detail::kStatusCodes) {
        EXPECT_TRUE(rows.insert(row.status).second) << row.status;
        EXPECT_TRUE(row.moduleFile >= 0 || row.osImage >= 0 || row.source >= 0) << row.status;
    }
    // With enumerators running from 0 without gaps up to SourceNoId, this count proves that none
    // lacks a row.
    EXPECT_EQ(rows.size(), std::size_t(Status::SourceNoId) + 1);
}

// The fixed numbers, one case per interface and outcome.
TEST(Status, FixedNumbersOfEachInterface) {
    struct Case {
        Status status;
        StatusInterface where;
        int number;
    };
    // One number differs in meaning between interfaces: 10 is NotModule, BadVersion or
    // SourceMissingModule.
    const Case cases[] = {
        {Status::CannotOpen, StatusInterface::ModuleFile, 8},   {Status::ReadFailed, StatusInterface::ModuleFile, 9},
        {Status::NotModule, StatusInterface::ModuleFile, 10},   {Status::NoMemory, StatusInterface::ModuleFile, 14},
        {Status::SingleModule, StatusInterface::ModuleFile, 27}, {Status::Archive, StatusInterface::ModuleFile, 28},
        {Status::NoMemory, StatusInterface::OsImage, 4},        {Status::BadVersion, StatusInterface::OsImage, 10},
        {Status::NotImage, StatusInterface::OsImage, 16},       {Status::CannotOpen, StatusInterface::OsImage, 17},
        {Status::ReadFailed, StatusInterface::OsImage, 19},     {Status::BadAddress, StatusInterface::OsImage, 26},
        {Status::BadLayout, StatusInterface::OsImage, 2},       {Status::SourceNotOpened, StatusInterface::Source, 2},
        {Status::SourceSyntax, StatusInterface::Source, 5},     {Status::SourceMissingModule, StatusInterface::Source, 10},
        {Status::SourceNoId, StatusInterface::Source, 12},      {Status::NotModule, StatusInterface::Source, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(code(c.status, c.where), c.number) << c.status;
}

} // namespace
} // namespace modcatalog
