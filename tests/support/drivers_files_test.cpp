// The FIL and BFL drivers, the listing drivers, the handle limit and the critical-error
// handler, on real files through the DOS layer.
#include "io_fixture.h"

#include "support/dos_call.h"
#include "support/errors.h"
#include "support/names.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Drivers : FilesLibrary {
    Channel open_file(const char* name, std::uint16_t mode, std::int16_t* result = nullptr) {
        char buffer[parsed_name_size];
        std::snprintf(buffer, sizeof buffer, "%s", name);
        Channel handle = nullptr;
        const std::int16_t r = io_open(&handle, buffer, mode);
        if (result != nullptr) *result = r;
        return r == 0 ? handle : nullptr;
    }
    static std::int32_t seek(Channel c, std::uint16_t mode, std::int32_t offset,
                             std::int16_t* result = nullptr) {
        std::int32_t position = offset;
        const std::int16_t r = io_seek(c, mode, &position);
        if (result != nullptr) *result = r;
        return position;
    }
    static std::int16_t set_size(Channel c, std::int32_t size) {
        return io_request(c, service::set_size, &size, nullptr);
    }
    // Starts the library again on the current configuration.
    void restart() {
        start();
        io_reset_for_tests();
        DriverNode* chains[] = {file_driver_chain(), nullptr};
        io_init(chains);
        dos::console_output().clear();
    }
};

constexpr std::uint16_t read_write = 0x100;

TEST_F(Drivers, OpenOfAHundredByteFileStartsAtZeroAndReadsStopAtTheSize) {
    put("HUNDRED.BIN", std::string(100, 'h'));
    const Channel c = open_file("HUNDRED.BIN", 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(seek(c, seek_mode::from_current, 0), 0);
    EXPECT_EQ(seek(c, seek_mode::from_end, 0), 100);
    seek(c, seek_mode::from_start, 0);
    char buffer[200];
    EXPECT_EQ(io_read(c, buffer, 200), 100);
    EXPECT_EQ(io_read(c, buffer, 200), E_EOF);
    EXPECT_EQ(io_close(c), 0);
}

TEST_F(Drivers, SeekTargetsAreClampedToTheFile) {
    put("HUNDRED.BIN", std::string(100, 'h'));
    const Channel c = open_file("HUNDRED.BIN", 0);
    struct Case {
        std::int32_t start;
        std::uint16_t mode;
        std::int32_t offset;
        std::int32_t expected;
    };
    const Case cases[] = {
        {0, seek_mode::from_start, 200, 100},  {0, seek_mode::from_end, -10, 90},
        {50, seek_mode::from_current, -60, 0}, {50, seek_mode::from_current, 20, 70},
        {10, seek_mode::from_start, -5, 0},    {0, seek_mode::from_end, 5, 100},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.expected);
        seek(c, seek_mode::from_start, k.start);
        std::int16_t r = 1;
        EXPECT_EQ(seek(c, k.mode, k.offset, &r), k.expected);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(seek(c, seek_mode::from_current, 0), k.expected);
    }
    std::int16_t r = 0;
    seek(c, 4, 0, &r);
    EXPECT_EQ(r, E_NOT_SUPPORTED);
    char one;
    seek(c, seek_mode::from_start, 90);
    EXPECT_EQ(io_read(c, &one, 1), 1);
    EXPECT_EQ(seek(c, seek_mode::from_current, 0), 91);
    io_close(c);
}

TEST_F(Drivers, ReadLengthAbove16384IsRefusedAndZeroReadsNothing) {
    put("BIG.BIN", std::string(20000, 'b'));
    const Channel c = open_file("BIG.BIN", 0);
    static char buffer[16385];
    EXPECT_EQ(io_read(c, buffer, 16385), E_ARGUMENT);
    EXPECT_EQ(io_read(c, buffer, 0), 0);
    EXPECT_EQ(io_read(c, buffer, 16384), 16384);
    io_close(c);
}

TEST_F(Drivers, WriteOfZeroBytesLeavesTheFileAlone) {
    put("KEEP.BIN", "0123456789");
    const Channel c = open_file("KEEP.BIN", read_write);
    seek(c, seek_mode::from_start, 4);
    EXPECT_EQ(io_write(c, "", 0), 0);
    io_close(c);
    EXPECT_EQ(get("KEEP.BIN"), "0123456789");
}

TEST_F(Drivers, WithoutWriteAccessWritesSizeChangesAndFlushesAreRefused) {
    put("RO.BIN", "abc");
    const Channel c = open_file("RO.BIN", 0);
    EXPECT_EQ(io_write(c, "x", 1), E_READ_ONLY);
    EXPECT_EQ(set_size(c, 1), E_READ_ONLY);
    EXPECT_EQ(io_request(c, service::flush, nullptr, nullptr), E_READ_ONLY);
    io_close(c);
    const Channel w = open_file("RO.BIN", read_write);
    EXPECT_EQ(io_request(w, service::flush, nullptr, nullptr), 0);
    io_close(w);
    EXPECT_EQ(get("RO.BIN"), "abc");
}

TEST_F(Drivers, OpenAtTheEndAppends) {
    put("LOG.BIN", "abc");
    const Channel c = open_file("LOG.BIN", read_write | open_mode::kind_append);
    EXPECT_EQ(seek(c, seek_mode::from_current, 0), 3);
    EXPECT_EQ(io_write(c, "def", 3), 0);
    io_close(c);
    EXPECT_EQ(get("LOG.BIN"), "abcdef");
}

TEST_F(Drivers, SetSizeExtendsAndCutsAndKeepsThePositionInside) {
    put("SIZE.BIN", std::string(100, 's'));
    const Channel c = open_file("SIZE.BIN", read_write);
    seek(c, seek_mode::from_start, 60);
    EXPECT_EQ(set_size(c, 150), 0);
    EXPECT_EQ(std::filesystem::file_size(root / "SIZE.BIN"), 150u);
    EXPECT_EQ(seek(c, seek_mode::from_current, 0), 60);
    EXPECT_EQ(seek(c, seek_mode::from_end, 0), 150);
    seek(c, seek_mode::from_start, 60);
    EXPECT_EQ(set_size(c, 40), 0);
    EXPECT_EQ(std::filesystem::file_size(root / "SIZE.BIN"), 40u);
    EXPECT_EQ(seek(c, seek_mode::from_current, 0), 40);
    EXPECT_EQ(io_write(c, "END", 3), 0);
    io_close(c);
    EXPECT_EQ(get("SIZE.BIN"), std::string(40, 's') + "END");
}

TEST_F(Drivers, TemporaryFileTakesTheNextLetterAndReturnsItsName) {
    put("TMP/ftmptmpa.tmp", "taken");
    char name[parsed_name_size] = "C:\\TMP\\";
    Channel c = nullptr;
    ASSERT_EQ(io_open(&c, name, open_mode::kind_temporary), 0);
    EXPECT_STREQ(name, "LOC::C:\\TMP\\ftmptmpb.tmp");
    EXPECT_TRUE(exists("TMP/FTMPTMPB.TMP"));  // the DOS layer creates upper-case host names
    EXPECT_EQ(io_write(c, "t", 1), 0);        // temporary files are writable
    io_close(c);
    EXPECT_EQ(get("TMP/ftmptmpa.tmp"), "taken");
}

TEST_F(Drivers, TemporaryFileFailsWhenAllTwentySixNamesExist) {
    for (char l = 'a'; l <= 'z'; ++l) put(std::string("T/ftmptmp") + l + ".tmp", "");
    char name[parsed_name_size] = "C:\\T\\X.DAT";
    Channel c = nullptr;
    EXPECT_EQ(io_open(&c, name, open_mode::kind_temporary), E_GENERAL);
    EXPECT_EQ(c, nullptr);
    EXPECT_STREQ(name, "C:\\T\\X.DAT");
}

TEST_F(Drivers, ModesTheDriversDoNotKnowAreRefused) {
    put("X.BIN", "x");
    std::int16_t r = 0;
    open_file("X.BIN", 5, &r);
    EXPECT_EQ(r, E_NOT_SUPPORTED);
    open_file("X.BIN", open_mode::group_refused, &r);
    EXPECT_EQ(r, E_BAD_MODE);
    open_file("X.BIN", 0x8000, &r);
    EXPECT_EQ(r, E_BAD_DRIVE);
    open_file("abc::X.BIN", 0, &r);
    EXPECT_EQ(r, E_BAD_NODE);
}

TEST_F(Drivers, ConsoleDeviceOpensInRawModeAndEveryReadIsEndOfFile) {
    const std::int16_t slot = slot_open("CON", 1);
    ASSERT_GE(slot, 0);
    char buffer[16];
    EXPECT_EQ(slot_read(std::uint16_t(slot), buffer, 16), E_EOF);
    EXPECT_EQ(slot_read(std::uint16_t(slot), buffer, 16), E_EOF);
    // The device's handle (above the five standard ones) is in raw mode.
    bool raw_device = false;
    for (std::uint16_t h = 5; h < 20; ++h) {
        RegisterRecord r;
        r.ax = 0x4400;
        r.bx = h;
        // call_interrupt: a free handle is DOS error 6, which call_dos treats as fatal.
        if ((call_interrupt(0x21, r, r) & 1) == 0 && (r.dx & 0x80)) raw_device = (r.dx & 0x20) != 0;
    }
    EXPECT_TRUE(raw_device);
    slot_write(std::uint16_t(slot), "shown", 5);
    EXPECT_EQ(console(), "shown");
    slot_close(std::uint16_t(slot));
}

TEST_F(Drivers, HandleLimitIsRaisedFrom330On) {
    struct Case {
        std::uint8_t major, minor;
        int limit;
    };
    for (const Case& c : {Case{5, 0, 50}, Case{3, 30, 50}, Case{3, 20, 20}}) {
        SCOPED_TRACE(c.minor);
        config.version_major = c.major;
        config.version_minor = c.minor;
        restart();
        EXPECT_EQ(dos::handle_limit(), c.limit);
    }
}

TEST_F(Drivers, TextFilesAreOpenedThroughALayerThatWritesLines) {
    put("T.TXT", "first\r\n");
    const Channel c =
        open_file("T.TXT", read_write | open_mode::group_text | open_mode::kind_append);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->link, c);  // a layer is pushed
    EXPECT_EQ(io_write(c, "second", 6), 0);
    io_close(c);
    EXPECT_EQ(get("T.TXT"), "first\r\nsecond\r\n");
    const Channel r = open_file("T.TXT", open_mode::group_text);
    char line[32];
    std::uint16_t length = sizeof line;
    ASSERT_EQ(io_request(r, service::read, line, &length), 0);
    EXPECT_EQ(std::string(line, length), "first");
    length = sizeof line;
    ASSERT_EQ(io_request(r, service::read, line, &length), 0);
    EXPECT_EQ(std::string(line, length), "second");
    length = sizeof line;
    EXPECT_EQ(io_request(r, service::read, line, &length), E_EOF);
    io_close(r);
}

TEST_F(Drivers, NoMemoryForTheTextLayerClosesTheFileAndGivesNoMemory) {
    std::vector<void*> blocks;
    for (std::uint16_t size : {std::uint16_t(1024), std::uint16_t(64)}) {
        while (void* b = heap_alloc(size)) blocks.push_back(b);
    }
    heap_free(blocks.back());  // room for a file channel, not for a text layer
    blocks.pop_back();
    const int handles = dos::open_handle_count();
    EXPECT_EQ(slot_replace("T.TXT", 0), E_NO_MEMORY);
    EXPECT_EQ(dos::open_handle_count(), handles);
    EXPECT_EQ(slot_channel(0), nullptr);
    EXPECT_TRUE(exists("T.TXT"));
    for (void* b : blocks) heap_free(b);
    while (void* b = heap_alloc(16)) blocks.push_back(b);
    EXPECT_EQ(slot_replace("U.BIN", 1), E_NO_MEMORY);
    EXPECT_EQ(dos::open_handle_count(), handles);
}

// ---- Critical errors ---------------------------------------------------------------------------
struct CriticalCase {
    std::uint8_t code;
    std::int16_t result;
};

TEST_F(Drivers, CriticalErrorsUnderTheLibrarysHandlerMapByTheirCode) {
    const CriticalCase cases[] = {{0, E_ACCESS},        {1, E_BAD_MEDIA},    {2, E_BAD_DRIVE},
                                  {3, E_NOT_SUPPORTED}, {10, E_WRITE_FAULT}, {11, E_READ_FAULT},
                                  {12, E_DOS}};
    const std::int16_t slot = slot_replace("CRIT.BIN", 1);
    const Channel c = slot_channel(std::uint16_t(slot));
    for (const auto& k : cases) {
        SCOPED_TRACE(int(k.code));
        dos::inject_critical_error(k.code);
        EXPECT_EQ(io_write(c, "abc", 3), k.result);
        EXPECT_EQ(last_dos_error, k.code);
    }
    EXPECT_EQ(io_write(c, "abc", 3), 0);
}

TEST_F(Drivers, CriticalErrorUnderAHandlerThatStoresNothingGivesAccessDenied) {
    RegisterRecord r;
    const pc::FarPtr tool = pc::code_token([](pc::CpuRegs& regs) { regs.set_al(3); });
    SegmentRecord set;
    set.ax = 0x2524;
    set.ds = pc::far_segment(tool);
    set.dx = pc::far_offset(tool);
    call_interrupt_segments(0x21, set, set);
    const std::int16_t slot = slot_replace("CRIT.BIN", 1);
    dos::inject_critical_error(0);
    EXPECT_EQ(io_write(slot_channel(std::uint16_t(slot)), "abc", 3), E_ACCESS);
    EXPECT_EQ(last_dos_error, 0);
    static_cast<void>(r);
}

TEST_F(Drivers, UnlistedDosErrorGivesDosErrorAndKeepsTheNumber) {
    RegisterRecord r;
    r.ax = 0x4405;  // an IOCTL subfunction the layer does not carry
    EXPECT_EQ(call_dos(r, r), E_DOS);
    EXPECT_EQ(last_dos_error, 1);
    r = RegisterRecord{};
    r.ax = 0x1900;
    EXPECT_EQ(call_dos(r, r), 0);
    EXPECT_EQ(last_dos_error, 0);
}

TEST_F(Drivers, TheExitHookPutsTheCriticalVectorBack) {
    start();
    const pc::FarPtr before = pc::get_vector(0x24);
    io_reset_for_tests();
    DriverNode* chains[] = {file_driver_chain(), nullptr};
    io_init(chains);
    EXPECT_NE(pc::get_vector(0x24), before);
    run_exit_handlers();
    EXPECT_EQ(pc::get_vector(0x24), before);
}

// ---- Listing drivers ----------------------------------------------------------------------------
std::vector<std::string> read_all(Channel c, std::vector<InfoRecord>* infos = nullptr) {
    std::vector<std::string> out;
    for (int guard = 0; guard < 100; ++guard) {
        char text[16] = {};
        InfoRecord info{};
        const std::int16_t r = io_request(c, service::read, text, &info);
        if (r != 0) {
            EXPECT_EQ(r, E_EOF);
            break;
        }
        out.push_back(text);
        if (infos != nullptr) infos->push_back(info);
    }
    return out;
}

TEST_F(Drivers, VolumeListDeliversEachDriveOnceThenEnds) {
    dos::clear_drives();
    dos::set_drive_root('A', root.string());
    dos::set_drive_root('C', root.string());
    dos::set_drive_root('D', root.string());
    dos::set_drive_root('E', root.string(), 4);  // another name of D:
    const Channel c = open_file("", open_mode::group_volumes);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(read_all(c), (std::vector<std::string>{"A:", "C:", "D:"}));
    char text[16];
    EXPECT_EQ(io_request(c, service::read, text, nullptr), E_EOF);
    EXPECT_EQ(io_close(c), 0);
}

TEST_F(Drivers, NodeListDeliversTheLocalNodeOnce) {
    char name[8] = "NFL:";
    Channel c = nullptr;
    ASSERT_EQ(io_open(&c, name, 0), 0);
    std::vector<InfoRecord> infos;
    EXPECT_EQ(read_all(c, &infos), (std::vector<std::string>{"LOC::"}));
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].kind, 2);
    EXPECT_EQ(infos[0].attributes, 1);
    io_close(c);
}

TEST_F(Drivers, DirectoryListingGivesNamesAndInfoRecords) {
    put("D/B.TXT", "bb");
    put("D/A.DAT", "a");
    std::filesystem::create_directories(root / "D" / "SUB");
    const Channel c = open_file("C:\\D\\*.*", open_mode::group_directory);
    ASSERT_NE(c, nullptr);
    std::vector<InfoRecord> infos;
    EXPECT_EQ(read_all(c, &infos), (std::vector<std::string>{".", "..", "A.DAT", "B.TXT", "SUB"}));
    ASSERT_EQ(infos.size(), 5u);
    EXPECT_EQ(infos[3].size, 2u);
    EXPECT_EQ(infos[3].attributes, 0x521);
    EXPECT_EQ(infos[4].attributes & 0x10, 0x10);
    io_close(c);

    const Channel none = open_file("C:\\D\\*.XYZ", open_mode::group_directory);
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(read_all(none).empty());
    io_close(none);
    std::int16_t r = 0;
    open_file("C:\\NODIR\\", open_mode::group_directory, &r);
    EXPECT_EQ(r, E_BAD_PATH);
}

TEST_F(Drivers, ListingReadThroughASlotStaysInsideTheCallersFrame) {
    put("E/ONE.TXT", "1");
    const std::int16_t slot = slot_open("dfl:C:\\E\\", 1);
    ASSERT_GE(slot, 0);
    char text[16];
    EXPECT_GE(slot_read(std::uint16_t(slot), text, sizeof text), 0);
    EXPECT_STREQ(text, ".");
    slot_close(std::uint16_t(slot));
}

}  // namespace
