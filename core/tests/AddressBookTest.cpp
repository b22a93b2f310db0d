#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "core/AddressBook.h"
#include "core/aircraft/AircraftTable.h"
#include "core/decode/Cpr.h"
#include "core/filter/AddressTable.h"
#include "core/filter/SameDBFilter.h"
#include "core/model/ModesData.h"
#include "core/tests/AircraftFixture.h"

namespace {

constexpr uint32_t kT0 = 1700000000;
constexpr uint32_t kAddress = 0x4CA123;

AddressRecord& hold(AddressBook& book, uint32_t address, AddressRecord::User user) {
    bool created = false;
    return book.hold(address, user, created);
}

TEST(AddressBookTest, KeepsEachUsersPartOfARecordAndFreesTheRecordWithTheLastPart) {
    AddressBook book;
    bool created = false;
    AddressRecord& first = book.hold(kAddress, AddressRecord::FILTER, created);
    EXPECT_TRUE(created);
    first.filter.cleanCount = 3;
    AddressRecord& again = book.hold(kAddress, AddressRecord::FILTER, created);
    EXPECT_FALSE(created);
    EXPECT_EQ(&again, &first);
    AddressRecord& withPosition = book.hold(kAddress, AddressRecord::POSITION, created);
    EXPECT_TRUE(created);
    EXPECT_EQ(&withPosition, &first);  // one record, two parts
    withPosition.position.lastUpdate = kT0;
    EXPECT_EQ(book.size(), 1u);
    EXPECT_EQ(book.held(AddressRecord::FILTER), 1u);
    EXPECT_EQ(book.held(AddressRecord::POSITION), 1u);
    EXPECT_EQ(book.held(AddressRecord::TWIN), 0u);

    // The filter's part goes; the record stays for the CPR part, which keeps its values.
    book.sweep(AddressRecord::FILTER, [](const AddressRecord&) { return true; });
    ASSERT_EQ(book.find(kAddress), &first);
    EXPECT_EQ(book.held(AddressRecord::FILTER), 0u);
    EXPECT_EQ(first.position.lastUpdate, kT0);
    // Taken again, the filter's part starts from its defaults.
    EXPECT_EQ(book.hold(kAddress, AddressRecord::FILTER, created).filter.cleanCount, 0u);
    EXPECT_TRUE(created);

    book.sweep(AddressRecord::FILTER, [](const AddressRecord&) { return true; });
    book.sweep(AddressRecord::POSITION, [](const AddressRecord&) { return true; });
    EXPECT_EQ(book.size(), 0u);
    EXPECT_EQ(book.find(kAddress), nullptr);
    EXPECT_EQ(book.latest(), nullptr);
}

// A burst of many addresses that has gone leaves no storage behind but what a record still held
// needs; the records that stay keep their place and values.
TEST(AddressBookTest, FreesTheStorageOfABurstOnceItHasGone) {
    AddressBook book;
    for (uint32_t i = 0; i < 100; ++i)
        hold(book, kAddress + i, AddressRecord::POSITION).position.lastUpdate = kT0 + i;
    AddressRecord* early = book.find(kAddress + 7);
    for (uint32_t i = 0; i < 100000; ++i) hold(book, 0x400000 + i, AddressRecord::FILTER);
    EXPECT_GE(book.capacity(), 100100u);
    book.sweep(AddressRecord::FILTER, [](const AddressRecord&) { return true; });
    EXPECT_EQ(book.size(), 100u);
    EXPECT_LE(book.capacity(), 128u);
    EXPECT_EQ(book.find(kAddress + 7), early);
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(book.find(kAddress + i)->position.lastUpdate, kT0 + i);
    // New addresses are taken in again, in the storage left or in new.
    for (uint32_t i = 0; i < 1000; ++i) hold(book, 0x500000 + i, AddressRecord::TWIN).twin.hits = i;
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(book.find(0x500000 + i)->twin.hits, i);
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(book.find(kAddress + i)->position.lastUpdate, kT0 + i);
    book.sweep(AddressRecord::TWIN, [](const AddressRecord&) { return true; });
    book.sweep(AddressRecord::POSITION, [](const AddressRecord&) { return true; });
    EXPECT_EQ(book.size(), 0u);
    EXPECT_EQ(book.capacity(), 0u);
}

// With traffic going on: the addresses heard after a burst take the storage at the front, so the
// burst's storage goes once the last of its addresses has.
TEST(AddressBookTest, FreesTheStorageOfABurstWhileTrafficGoesOn) {
    AddressBook book;
    for (uint32_t i = 0; i < 10000; ++i) hold(book, 0x400000 + i, AddressRecord::FILTER);
    // The burst goes but for its last few addresses, which hold the storage at the end.
    book.sweep(AddressRecord::FILTER, [](const AddressRecord& r) { return r.address < 0x400000 + 9990; });
    EXPECT_GE(book.capacity(), 10000u);
    for (uint32_t i = 0; i < 20; ++i) hold(book, 0x500000 + i, AddressRecord::FILTER);
    book.sweep(AddressRecord::FILTER, [](const AddressRecord& r) { return r.address < 0x500000; });
    EXPECT_EQ(book.size(), 20u);
    EXPECT_LE(book.capacity(), 64u);
    for (uint32_t i = 0; i < 20; ++i) EXPECT_NE(book.find(0x500000 + i), nullptr) << i;
}

TEST(AddressBookTest, RecordsStayPutWhileOthersComeAndGo) {
    AddressBook book;
    AddressRecord* kept = &hold(book, kAddress, AddressRecord::TWIN);
    kept->twin.hits = 7;
    // Enough newcomers to grow the index and the record store many times over.
    for (uint32_t i = 0; i < 5000; ++i) hold(book, 0x400000 + i, AddressRecord::FILTER);
    book.sweep(AddressRecord::FILTER, [](const AddressRecord& r) { return r.address % 2 == 0; });
    for (uint32_t i = 0; i < 5000; ++i) hold(book, 0x500000 + i, AddressRecord::POSITION);
    EXPECT_EQ(book.find(kAddress), kept);
    EXPECT_EQ(kept->twin.hits, 7u);
    EXPECT_EQ(book.size(), 1u + 2500u + 5000u);
    for (uint32_t i = 0; i < 5000; ++i) {
        const AddressRecord* record = book.find(0x400000 + i);
        EXPECT_EQ(record != nullptr, i % 2 == 1) << i;
    }
    // A freed record serves a new address with nothing left of the old one.
    book.sweep(AddressRecord::TWIN, [](const AddressRecord&) { return true; });
    AddressRecord& reused = hold(book, 0x700000, AddressRecord::TWIN);
    EXPECT_EQ(reused.twin.hits, 0u);
    EXPECT_EQ(reused.aircraft, nullptr);
    EXPECT_EQ(reused.address, 0x700000u);
}

// The filter, the CPR cache and the twin check of one application keep one record per address,
// each part living by its own expiry.
TEST(AddressBookTest, FilterPositionsAndTwinCheckShareOneRecordPerAddress) {
    auto book = std::make_shared<AddressBook>();
    AddressTable filter(book);
    CprCache positions(book);
    SameDBFilter twins(book);
    auto reply = std::make_shared<ModesData>();
    reply->DF = 5;
    reply->ICAO = kAddress;
    reply->TIMESTAMP = kT0;

    filter.touch(kAddress, kT0).cleanCount = 3;
    double lat = 0, lon = 0;
    EXPECT_FALSE(positions.decodePosition(kAddress, false, 1000, 2000, kT0, 0, 0, false, false, lat, lon));
    EXPECT_TRUE(twins.accept(reply));
    EXPECT_EQ(book->size(), 1u);
    EXPECT_EQ(filter.size(), 1u);
    EXPECT_EQ(positions.size(), 1u);
    EXPECT_EQ(twins.size(), 1u);

    // 11 s later the CPR state is gone (10 s), the filter's entry (20 s) and the twin record stay.
    filter.touch(0x400001, kT0 + 11);
    positions.decodePosition(0x400001, false, 1000, 2000, kT0 + 11, 0, 0, false, false, lat, lon);
    EXPECT_EQ(positions.find(kAddress), nullptr);
    EXPECT_EQ(filter.touch(kAddress, kT0 + 11).cleanCount, 3u);
    EXPECT_EQ(twins.size(), 1u);

    // A copy of the filter's table takes its entries into a book of its own.
    const AddressTable copy = filter;
    EXPECT_EQ(copy.size(), filter.size());
    EXPECT_EQ(book->size(), 2u);
}

class AircraftShortcutTest : public ::testing::Test, public AircraftFixture {
  protected:
    AircraftTable table{&context};
    Message msg;

    void hear(uint32_t icao, uint32_t t) {
        // The filter looks every frame's address up first.
        hold(*context.addressBook, icao, AddressRecord::FILTER);
        table.update(msg, message(icao, t));
    }
    Aircraft* inTable(uint32_t icao) {
        auto it = table.aircraft.find(icao);
        return it == table.aircraft.end() ? nullptr : it->second.get();
    }
};

TEST_F(AircraftShortcutTest, LeadsToTheAircraftOnlyWhileTheTableKeepsIt) {
    hear(kAddress, kT0);
    ASSERT_NE(inTable(kAddress), nullptr);
    const AddressRecord* record = context.addressBook->find(kAddress);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->aircraft, inTable(kAddress));
    hear(kAddress, kT0 + 1);
    EXPECT_EQ(inTable(kAddress)->count.value, 2);

    // Erased behind the shortcut's back (as the expiry pass of another thread does): the next
    // message makes a new aircraft and never reaches the old one.
    {
        std::lock_guard<std::mutex> guard(table.lock);
        table.aircraft.erase(kAddress);
    }
    hear(kAddress, kT0 + 2);
    ASSERT_NE(inTable(kAddress), nullptr);
    EXPECT_EQ(inTable(kAddress)->count.value, 1);
    EXPECT_EQ(inTable(kAddress)->firstSeen, kT0 + 2);
    EXPECT_EQ(context.addressBook->find(kAddress)->aircraft, inTable(kAddress));

    // Emptied at shutdown, then heard again.
    table.clear();
    hear(kAddress, kT0 + 3);
    EXPECT_EQ(inTable(kAddress)->count.value, 1);
}

TEST_F(AircraftShortcutTest, AnAircraftWithoutARecordIsStillFoundInTheTable) {
    table.update(msg, message(kAddress, kT0));
    table.update(msg, message(kAddress, kT0 + 1));
    EXPECT_EQ(table.aircraft.size(), 1u);
    EXPECT_EQ(inTable(kAddress)->count.value, 2);
    EXPECT_EQ(context.addressBook->find(kAddress), nullptr);
}

TEST(AddressBookTest, ATableThatGoesLeavesNoShortcutsBehind) {
    AircraftFixture fixture;
    Message msg;
    {
        AircraftTable table(&fixture.context);
        hold(*fixture.context.addressBook, kAddress, AddressRecord::FILTER);
        table.update(msg, AircraftFixture::message(kAddress, kT0));
        EXPECT_NE(fixture.context.addressBook->find(kAddress)->aircraft, nullptr);
    }
    EXPECT_EQ(fixture.context.addressBook->find(kAddress)->aircraft, nullptr);
    // A new table starts with nothing to be led to.
    AircraftTable table(&fixture.context);
    table.update(msg, AircraftFixture::message(kAddress, kT0 + 1));
    EXPECT_EQ(table.aircraft.size(), 1u);
    EXPECT_EQ(table.aircraft.find(kAddress)->second->count.value, 1);
}

}  // namespace
