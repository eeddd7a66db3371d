// File slots, the request path, the shared handler, the registry and the text layer, on
// real files through the DOS layer.
#include "io_fixture.h"

#include "support/errors.h"
#include "support/names.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using Slots = FilesLibrary;

// Drives numbered file slots and the channels beneath them against real files, then semaphores and
// the driver registry. Opening a slot answers with its number or a negative error code, and
// slot_channel is null while a slot is free. A request goes to the object that the channel's link
// points to, which is the channel itself until a layer is pushed. Failed writes show both as
// return codes and as console text, so tests look at both. The registry hooks record into the
// shared events list, which is cleared before each phase.
TEST_F(Slots, CreateOnAnExistingFileFailsAndTakesNoSlotThenReplaceTruncates) {
    put("OLD.DAT", "old contents");
    EXPECT_EQ(slot_create("OLD.DAT", 1), E_EXISTS);
    EXPECT_EQ(slot_channel(0), nullptr);
    // The failed create left slot 0 free, so the replace gets it.
    const std::int16_t slot = slot_replace("OLD.DAT", 1);
    ASSERT_EQ(slot, 0);
    // The seek moves 0 bytes from the end and stores the resulting position, so 0 means that the
    // file is already empty while the slot is still open.
    std::int32_t position = 0;
    EXPECT_EQ(io_seek(slot_channel(0), seek_mode::from_end, &position), 0);
    EXPECT_EQ(position, 0);
    slot_close(0);
    EXPECT_EQ(get("OLD.DAT"), "");
}

struct OpenFailure {
    const char* name;
    std::int16_t code;
};

TEST_F(Slots, OpenFailuresAreReturnedAndTakeNoSlot) {
    put("RO.DAT", "r");
    // Attribute bit 0x01 marks the file read-only, which is what makes the open for writing fail.
    ASSERT_TRUE(dos::set_file_attributes("C:\\RO.DAT", 0x01));
    const OpenFailure cases[] = {
        {"MISSING.DAT", E_NOT_FOUND},  {"C:\\NODIR\\FILE.DAT", E_BAD_PATH},
        {"RO.DAT", E_ACCESS},  // slot_open asks for write access
        {"Q:\\FILE.DAT", E_BAD_DRIVE}, {"TOOLONGNAME.DAT", E_BAD_NAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(slot_open(c.name, 1), c.code);
        // Mode 1 writes bytes as they are and mode 0 is text; the error must not depend on the
        // mode.
        EXPECT_EQ(slot_open(c.name, 0), c.code);
    }
    // Looked at after all ten opens: a failed open that kept its slot would leave a channel here.
    for (int i = 0; i < slot_count; ++i) EXPECT_EQ(slot_channel(std::uint16_t(i)), nullptr);
}

TEST_F(Slots, TwentyOneSlotsCreateTheLastFileAndEndWithNoSlotFree) {
    for (int i = 0; i < slot_count; ++i) {
        const std::string name = "F" + std::to_string(i) + ".DAT";
        // The lowest free number is handed out first, so the replace number i must return i, and
        // the loop ends with no slot free.
        ASSERT_EQ(slot_replace(name.c_str(), 1), i);
    }
    // The file is created before the lack of a slot ends the program, so LAST.DAT is on the disk
    // although the call never returns.
    const int code = exit_code_of([] { slot_replace("LAST.DAT", 1); });
    EXPECT_EQ(code, 4);
    EXPECT_TRUE(exists("LAST.DAT"));
    EXPECT_NE(console().find("NO SLOT FREE"), std::string::npos);
    EXPECT_NE(console().find("ABANDONED"), std::string::npos);
}

TEST_F(Slots, ReadReturnsTheBytesThenEndOfFileAndSeekStopsAtTheEnd) {
    put("DATA.BIN", std::string(100, 'x') + "");
    const std::int16_t slot = slot_open("DATA.BIN", 1);
    ASSERT_GE(slot, 0);
    char buffer[300];
    // A read gives the bytes there are, here 100 of the 200 asked for. E_EOF comes only from a
    // read that finds nothing left.
    EXPECT_EQ(slot_read(std::uint16_t(slot), buffer, 200), 100);
    EXPECT_EQ(slot_read(std::uint16_t(slot), buffer, 200), E_EOF);
    // Seeking beyond the last byte is no error; it is the read after it that finds no data.
    EXPECT_EQ(slot_seek(std::uint16_t(slot), 500), 0);
    EXPECT_EQ(slot_read(std::uint16_t(slot), buffer, 1), E_EOF);
    // 100 bytes less the 60 skipped leave 40, however many the read asks for.
    EXPECT_EQ(slot_seek(std::uint16_t(slot), 60), 0);
    EXPECT_EQ(slot_read(std::uint16_t(slot), buffer, 200), 40);
}

TEST_F(Slots, WritesReachTheFileAtTheSlotsPosition) {
    const std::int16_t slot = slot_replace("OUT.BIN", 1);
    slot_write(std::uint16_t(slot), "0123456789", 10);
    // Overwrites in the middle: bytes 4 and 5 change and the eight others stay, since a write does
    // not cut the file behind it.
    EXPECT_EQ(slot_seek(std::uint16_t(slot), 4), 0);
    slot_write(std::uint16_t(slot), "ab", 2);
    slot_close(std::uint16_t(slot));
    EXPECT_EQ(get("OUT.BIN"), "0123ab6789");
    EXPECT_EQ(console(), "");
}

TEST_F(Slots, TextLineOf256BytesAddsCrLfAnd257IsRefusedAndReported) {
    const std::int16_t slot = slot_replace("TEXT.TXT", 0);
    ASSERT_GE(slot, 0);
    const std::string line(256, 'a');
    // 256 bytes is the longest line that one text write takes. Success is 0 here, not a byte
    // count.
    EXPECT_EQ(slot_write(std::uint16_t(slot), line.data(), 256), 0);
    EXPECT_EQ(console(), "");
    const std::string longer(257, 'b');
    EXPECT_EQ(slot_write(std::uint16_t(slot), longer.data(), 257), E_ARGUMENT);
    EXPECT_NE(console().find("WRITE FILE TO DISK FAILED"), std::string::npos);
    // An empty text line writes CR LF alone. The file therefore ends in two line ends, and no byte
    // of the refused line is between them.
    slot_write(std::uint16_t(slot), "", 0);
    slot_close(std::uint16_t(slot));
    EXPECT_EQ(get("TEXT.TXT"), line + "\r\n\r\n");
}

// A text-mode line too long for one write goes out in parts without line ends; the next
// write ends it with its own bytes and CR LF. Lines around it stay one write each.
TEST_F(Slots, TextLineWrittenInPartsIsEndedOnceByTheNextWrite) {
    const struct {
        const char* what;
        std::vector<std::string> parts;
        std::string end;
    } cases[] = {
        {"one long part, empty end", {std::string(1000, 'a')}, ""},
        {"parts of a 600-byte line", {std::string(512, 'b'), std::string(88, 'c')}, ""},
        {"part, then the end's bytes", {std::string(300, 'd')}, "tail"},
        {"empty part", {""}, "x"},
        {"end of 256 after parts", {std::string(5000, 'e')}, std::string(256, 'f')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases use the same file; slot_replace empties what the case before left in it.
        const std::int16_t slot = slot_replace("PARTS.TXT", 0);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(slot_write(std::uint16_t(slot), "first", 5), 0);
        std::string line;
        for (const std::string& p : c.parts) {
            EXPECT_EQ(slot_write_part(std::uint16_t(slot), p.data(), std::uint16_t(p.size())), 0);
            line += p;
        }
        // This write ends the open line: 300 d's and "tail" become one line of 304 bytes with a
        // single CR LF. The limit of 256 counts only the bytes of this write, so 5000 bytes in
        // parts and then 256 more still pass.
        EXPECT_EQ(slot_write(std::uint16_t(slot), c.end.data(), std::uint16_t(c.end.size())), 0);
        // Shows that the slot is back to whole lines: "last" gets a line end of its own.
        EXPECT_EQ(slot_write(std::uint16_t(slot), "last", 4), 0);
        slot_close(std::uint16_t(slot));
        EXPECT_EQ(get("PARTS.TXT"), "first\r\n" + line + c.end + "\r\nlast\r\n");
    }
    EXPECT_EQ(console(), "");
}

TEST_F(Slots, PartOfALineOnAnUntranslatedSlotIsRefusedAndReported) {
    const std::int16_t slot = slot_replace("RAW.BIN", 1);
    ASSERT_GE(slot, 0);
    // A slot opened with mode 1 adds no line ends, so there is no line to leave open; the call is
    // refused before a byte reaches the file.
    EXPECT_EQ(slot_write_part(std::uint16_t(slot), "abc", 3), E_NOT_SUPPORTED);
    EXPECT_NE(console().find("WRITE FILE TO DISK FAILED"), std::string::npos);
    slot_close(std::uint16_t(slot));
    EXPECT_EQ(get("RAW.BIN"), "");
}

TEST_F(Slots, PartOfALineOnAFullDiskIsReported) {
    const std::int16_t slot = slot_replace("FULL.TXT", 0);
    dos::set_disk_space(10);
    const std::string part(300, 'g');
    // The part needs 300 bytes and the disk has room for 10. Any negative code passes; which one
    // is left open.
    EXPECT_LT(slot_write_part(std::uint16_t(slot), part.data(), 300), 0);
    EXPECT_NE(console().find("WRITE FILE TO DISK FAILED"), std::string::npos);
    dos::set_disk_space(-1);
    slot_close(std::uint16_t(slot));
}

TEST_F(Slots, ReportsGoToTheConsoleNeverIntoAnOpenFile) {
    const std::int16_t text = slot_replace("LOG.TXT", 0);
    const std::string longer(300, 'z');
    // 300 bytes are over the limit of a text line, so this write is refused and reported while
    // LOG.TXT is the open text file. The empty file at the end proves that the report did not go
    // through its slot.
    slot_write(std::uint16_t(text), longer.data(), 300);
    slot_close(20);
    slot_close(std::uint16_t(text));
    EXPECT_EQ(get("LOG.TXT"), "");
    EXPECT_NE(console().find("WRITE FILE TO DISK FAILED"), std::string::npos);
    EXPECT_NE(console().find("SLOT ERROR IN CLOSE"), std::string::npos);
}

TEST_F(Slots, WriteToAFullDiskIsReportedAndTheCallerCarriesOn) {
    const std::int16_t slot = slot_replace("FULL.BIN", 1);
    dos::set_disk_space(0);
    // The room left decides the code: none for 6 bytes gives E_DISK_FULL, while 3 for 6 gives
    // E_WRITE_FAULT.
    EXPECT_EQ(slot_write(std::uint16_t(slot), "abcdef", 6), E_DISK_FULL);
    dos::set_disk_space(3);
    EXPECT_EQ(slot_write(std::uint16_t(slot), "abcdef", 6), E_WRITE_FAULT);
    EXPECT_NE(console().find("WRITE FILE TO DISK FAILED"), std::string::npos);
    // The position stayed at the start: with room again the next write lands there.
    dos::set_disk_space(-1);
    EXPECT_EQ(slot_write(std::uint16_t(slot), "ABCDEF", 6), 0);
    slot_close(std::uint16_t(slot));
    EXPECT_EQ(get("FULL.BIN"), "ABCDEF");
}

TEST_F(Slots, CloseOfAFreeSlotDoesNothingAndTwentyIsReported) {
    // Slot 3 is a valid number that was never opened, so the close is silent.
    slot_close(3);
    EXPECT_EQ(console(), "");
    slot_close(20);
    EXPECT_NE(console().find("SLOT ERROR IN CLOSE"), std::string::npos);
}

TEST_F(Slots, BadSlotNumbersTouchNoFileAndReturnAnError) {
    put("KEEP.DAT", "keep");
    const std::int16_t slot = slot_open("KEEP.DAT", 1);
    ASSERT_EQ(slot, 0);
    char buffer[8];
    // Only slot 0 is in use. Slots 1 and 19 are free, and 0xFFFF is what -1 becomes when it is
    // passed as a slot number.
    for (std::uint16_t bad :
         {std::uint16_t(1), std::uint16_t(19), std::uint16_t(20), std::uint16_t(0xFFFF)}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(slot_read(bad, buffer, 4), E_ARGUMENT);
        EXPECT_EQ(slot_write(bad, "xxxx", 4), E_ARGUMENT);
        EXPECT_EQ(slot_seek(bad, 2), E_ARGUMENT);
    }
    // All 4 bytes still come, from the start of the file: the bad calls did not move the position
    // of slot 0.
    EXPECT_EQ(slot_read(0, buffer, 8), 4);
    slot_close(0);
    EXPECT_EQ(get("KEEP.DAT"), "keep");
}

TEST_F(Slots, RequestsCompleteAtOnceAndLeaveTheSemaphoreAtZero) {
    const std::int16_t slot = slot_replace("S.DAT", 1);
    const Channel channel = slot_channel(std::uint16_t(slot));
    EXPECT_EQ(io_request(channel, service::nothing, nullptr, nullptr), 0);
    EXPECT_EQ(io_request(channel, 7, nullptr, nullptr), E_NOT_SUPPORTED);
    EXPECT_EQ(io_request(channel, 8, nullptr, nullptr), E_NOT_SUPPORTED);
    EXPECT_EQ(io_request(channel, 12, nullptr, nullptr), E_NOT_SUPPORTED);
    EXPECT_EQ(io_write(channel, "abc", 3), 0);
    // Five requests have run, three of them refused, and the count must be 0. A leftover signal
    // would let a later wait pass before its own request is done.
    EXPECT_EQ(sem_count(io_semaphore), 0);
}

TEST_F(Slots, ServiceZeroStopsTheProgram) {
    const std::int16_t slot = slot_replace("S.DAT", 1);
    const Channel channel = slot_channel(std::uint16_t(slot));
    // Any exit code will do; -1 would mean that the request returned.
    EXPECT_NE(exit_code_of([channel] { io_request(channel, service::invalid, nullptr, nullptr); }),
              -1);
    EXPECT_NE(console().find("QLIB UNRECOVERABLE ERROR"), std::string::npos);
}

// A layer that counts the requests passing through it and hands every one down.
struct CountingLayer {
    // Must stay the first member: counting_handler receives a pointer to the head and casts it to
    // the whole layer.
    ChannelObject head;
    int passed;
};

std::int16_t counting_handler(ChannelObject* object, Request* request) {
    reinterpret_cast<CountingLayer*>(object)->passed++;
    // The next handler gets its own object as first argument, not the layer, since a handler works
    // on the object it is given.
    return object->link->handler(object->link, request);
}

TEST_F(Slots, PushedLayerSeesRequestsUntilItIsPopped) {
    const std::int16_t slot = slot_replace("L.DAT", 1);
    const Channel channel = slot_channel(std::uint16_t(slot));
    // The link starts null and is filled in by the push. The layer lives on the stack, so it has
    // to be popped before the test ends.
    CountingLayer layer{{nullptr, counting_handler}, 0};
    ASSERT_EQ(io_request(channel, service::push, &layer, nullptr), 0);
    // The channel was linked to itself, so the push makes a ring: channel to layer, layer back to
    // channel.
    EXPECT_EQ(channel->link, &layer.head);
    EXPECT_EQ(layer.head.link, channel);
    EXPECT_EQ(io_write(channel, "ab", 2), 0);
    // Only the write counts: the push went to the channel before the layer was linked.
    EXPECT_EQ(layer.passed, 1);
    ASSERT_EQ(io_request(channel, service::pop, nullptr, nullptr), 0);
    EXPECT_EQ(channel->link, channel);
    EXPECT_EQ(io_write(channel, "cd", 2), 0);
    EXPECT_EQ(layer.passed, 2);  // the pop itself passed through the layer
    slot_close(std::uint16_t(slot));
    EXPECT_EQ(get("L.DAT"), "abcd");
}

TEST_F(Slots, ChannelNewClearsTheObjectAndLinksItToItself) {
    Channel channel = nullptr;
    ASSERT_EQ(channel_new(&channel, 64, common_handler), 0);
    EXPECT_EQ(channel->link, channel);
    EXPECT_EQ(channel->handler, common_handler);
    // The size of 64 includes the ChannelObject at the front, so the extra bytes that must be zero
    // run from channel + 1 to the end of the 64.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(channel + 1);
    for (std::size_t i = 0; i < 64 - sizeof(ChannelObject); ++i) EXPECT_EQ(bytes[i], 0);
    EXPECT_EQ(io_request(channel, service::read, nullptr, nullptr), E_NOT_SUPPORTED);
    EXPECT_EQ(io_close(channel), 0);
    EXPECT_EQ(io_close(nullptr), 0);
}

TEST_F(Slots, SemaphoresRunOutAfterFourAndRefuseBadNumbers) {
    // io_init took one already.
    EXPECT_EQ(sem_create(0), 1);
    // The argument is the starting count and the result is the number of the new semaphore.
    EXPECT_EQ(sem_create(2), 2);
    EXPECT_EQ(sem_create(0), 3);
    // Numbers 0 to 3 are taken, so a fifth request gets -1 and the program goes on.
    EXPECT_EQ(sem_create(0), -1);
    // From its starting count of 2 the semaphore goes to 3 with the signal, back to 2 with the
    // wait and to 7 with the add.
    sem_signal(2);
    sem_wait(2);
    sem_add(2, 5);
    EXPECT_EQ(sem_count(2), 7);
    EXPECT_NE(exit_code_of([] { sem_signal(4); }), -1);
    EXPECT_NE(console().find("UNRECOVERABLE"), std::string::npos);
    // No semaphore is free by now, yet this ends the program instead of returning -1: a negative
    // starting count is refused first.
    EXPECT_NE(exit_code_of([] { sem_create(-1); }), -1);
}

// ---- The registry -----------------------------------------------------------------------------
std::vector<std::string> events;

void init_a() { events.push_back("init A"); }
void exit_a() { events.push_back("exit A"); }
void exit_b() { events.push_back("exit B"); }
void init_dup() { events.push_back("init dup"); }
std::int16_t open_a(Channel*, char* name, std::uint16_t) {
    events.push_back(std::string("open A ") + name);
    // An error, so io_open has no channel to hand on; the test looks only at which driver was
    // called and with what name.
    return E_GENERAL;
}
std::int16_t open_fil(Channel*, char* name, std::uint16_t) {
    events.push_back(std::string("open FIL ") + name);
    return E_GENERAL;
}

TEST_F(Slots, RegistryKeepsTheFirstOfANameRunsExitHooksFromItsHeadAndPicksByPrefix) {
    // SetUp has already registered the library's drivers; they must go before io_init can build a
    // registry of just these nodes.
    io_reset_for_tests();
    events.clear();
    DriverNode fil{nullptr, "FIL", nullptr, nullptr, open_fil};
    DriverNode a{nullptr, "AAA", init_a, exit_a, open_a};
    DriverNode b{nullptr, "BBB", nullptr, exit_b, nullptr};
    DriverNode dup{nullptr, "aaa", init_dup, exit_b, nullptr};
    fil.next = &a;
    a.next = &b;
    // The first chain is FIL, AAA, BBB and the second holds only dup; a null pointer ends the
    // array.
    DriverNode* chains[] = {&fil, &dup, nullptr};
    io_init(chains);
    // "init dup" is missing because names are compared without regard to case and the first AAA
    // stays. FIL and BBB have no init hook.
    EXPECT_EQ(events, (std::vector<std::string>{"init A"}));

    events.clear();
    Channel h = nullptr;
    char n1[] = "aaa:REST";
    char n2[] = "AAA:";
    char n3[] = "XYZ:NAME";
    char n4[] = "LOC::C:\\X";
    char n5[] = "C:\\X";
    // A known prefix picks its driver and is cut off, so "aaa:REST" reaches AAA as "REST". XYZ,
    // LOC and C name no driver, so FIL gets those names whole.
    for (char* n : {n1, n2, n3, n4, n5}) io_open(&h, n, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"open A REST", "open A ", "open FIL XYZ:NAME",
                                                "open FIL LOC::C:\\X", "open FIL C:\\X"}));
    events.clear();
    run_exit_handlers();
    // The hooks run in the reverse of the order of registration. A single "exit B" also shows that
    // dup, which has the same hook, was never linked.
    EXPECT_EQ(events, (std::vector<std::string>{"exit B", "exit A"}));
}

TEST_F(Slots, DriverNameInLowerCaseWithAColonOpensADirectoryListing) {
    put("LIST/ONE.TXT", "1");
    char name[128] = "dfl:C:\\LIST\\";
    Channel listing = nullptr;
    ASSERT_EQ(io_open(&listing, name, 0), 0);
    // An 8.3 name takes at most 12 characters and its zero byte, so 16 bytes are enough.
    char entry[16];
    std::vector<std::string> names;
    while (io_request(listing, service::read, entry, nullptr) == 0) names.push_back(entry);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "ONE.TXT"}));
    EXPECT_EQ(io_close(listing), 0);
}

}  // namespace
