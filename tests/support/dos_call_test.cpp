// The library's DOS call layer: DOS and critical errors mapped to the library's codes, the
// register record carried both ways, segments in the extended record.
#include "startup_fixture.h"

#include "support/dos_call.h"
#include "support/errors.h"

namespace {

// A DOS function that fails with the error number in the test's `dos_error`; with error 83
// it first raises the critical-error interrupt the way DOS does, with the code in DI.
std::uint16_t dos_error = 0;
std::uint16_t critical_code = 0;

void failing_function(pc::CpuRegs& regs) {
    if (dos_error == 83) {
        pc::CpuRegs critical;
        critical.ax = 0x1A00;
        critical.di = critical_code;
        pc::cpu_interrupt(0x24, critical);
    }
    dos::fail(regs, dos_error);
}

struct DosCall : StartedLibrary {
    void SetUp() override {
        start();
        dos::register_function(0x70, "70h test failure", failing_function);
    }
    std::int16_t fail_with(std::uint16_t error) {
        dos_error = error;
        RegisterRecord r;
        r.ax = 0x7000;
        return call_dos(r, r);
    }
};

struct ErrorCase {
    std::uint16_t dos_error;
    std::int16_t code;
};

TEST_F(DosCall, DosErrorsMapToLibraryCodes) {
    const ErrorCase cases[] = {
        {2, E_NOT_FOUND},  {3, E_BAD_PATH},   {4, E_NO_MEMORY},    {5, E_ACCESS},
        {8, E_NO_MEMORY},  {15, E_BAD_DRIVE}, {18, E_NOT_FOUND},   {19, E_WRITE_PROTECT},
        {21, E_NOT_READY}, {26, E_BAD_MEDIA}, {29, E_WRITE_FAULT}, {30, E_READ_FAULT},
        {31, E_FAILURE},   {80, E_EXISTS},    {1, E_DOS},          {7, E_DOS},
        {0x1234, E_DOS},
    };
    for (const ErrorCase& c : cases) {
        EXPECT_EQ(fail_with(c.dos_error), c.code) << c.dos_error;
        EXPECT_EQ(last_dos_error, std::int16_t(c.dos_error)) << c.dos_error;
    }
}

TEST_F(DosCall, UnknownFunctionGivesDosErrorAndKeepsItsNumber) {
    RegisterRecord r;
    r.ax = 0x7700;
    EXPECT_EQ(call_dos(r, r), E_DOS);
    EXPECT_EQ(last_dos_error, 1);
    EXPECT_EQ(r.ax, 1);
}

TEST_F(DosCall, SuccessReturnsZeroAndClearsTheLastError) {
    fail_with(2);
    RegisterRecord in, out;
    in.ax = 0x3000;
    EXPECT_EQ(call_dos(in, out), 0);
    EXPECT_EQ(last_dos_error, 0);
    EXPECT_EQ(out.ax, 5);  // DOS 5.0 left its answer in the output record
    EXPECT_EQ(in.ax, 0x3000);
}

TEST_F(DosCall, CriticalErrorCodesMapThroughTheRecordingHandler) {
    // The library's handler keeps the code (low byte of DI) and AX in the last DOS error.
    pc::set_vector(0x24, pc::code_token([](pc::CpuRegs& regs) {
                       last_dos_error =
                           std::int32_t((std::uint32_t(regs.ax) << 16) | (regs.di & 0xFF));
                       regs.set_al(3);
                   }));
    const ErrorCase cases[] = {
        {0, E_ACCESS},       {1, E_BAD_MEDIA},   {2, E_BAD_DRIVE}, {3, E_NOT_SUPPORTED},
        {10, E_WRITE_FAULT}, {11, E_READ_FAULT}, {4, E_DOS},       {12, E_DOS},
    };
    for (const ErrorCase& c : cases) {
        critical_code = c.dos_error;
        EXPECT_EQ(fail_with(83), c.code) << c.dos_error;
        EXPECT_EQ(last_dos_error, c.dos_error) << "only the low word is kept";
    }
}

TEST_F(DosCall, CriticalErrorUnderAHandlerThatRecordsNothingIsAccessDenied) {
    pc::set_vector(0x24, pc::code_token([](pc::CpuRegs& regs) { regs.set_al(3); }));
    critical_code = 11;
    EXPECT_EQ(fail_with(83), E_ACCESS);
    EXPECT_EQ(last_dos_error, 0);
}

TEST_F(DosCall, InvalidHandleStopsWithTheUnrecoverableError) {
    EXPECT_EQ(exit_code_of([&] { fail_with(6); }), 1);
    EXPECT_EQ(console(), "\r\nQLIB UNRECOVERABLE ERROR 20 20");
}

TEST_F(DosCall, InterruptCarriesAllSixRegistersAndThePointerBothWays) {
    int data = 0;
    pc::set_vector(0x60, pc::code_token([](pc::CpuRegs& regs) {
                       regs.ax = std::uint16_t(regs.bx + regs.cx + regs.dx + regs.si + regs.di);
                       regs.bx = 0xB0B0;
                       *static_cast<int*>(regs.ptr) = 42;
                       regs.set_carry(true);
                   }));
    RegisterRecord in;
    in.bx = 1;
    in.cx = 2;
    in.dx = 3;
    in.si = 4;
    in.di = 5;
    in.ptr = &data;
    std::uint16_t flags = call_interrupt(0x60, in, in);
    EXPECT_EQ(flags & 1, 1);
    EXPECT_EQ(in.ax, 15);
    EXPECT_EQ(in.bx, 0xB0B0);
    EXPECT_EQ(data, 42);
}

TEST_F(DosCall, SegmentsTravelWithTheExtendedRecord) {
    SegmentRecord r;
    r.ax = 0x3521;  // get vector 21h: the dispatcher's token in ES:BX
    EXPECT_EQ(call_dos_segments(r, r), 0);
    EXPECT_EQ(pc::make_far(r.es, r.bx), pc::get_vector(0x21));

    pc::FarPtr token = pc::code_token([](pc::CpuRegs&) {});
    SegmentRecord set;
    set.ax = 0x2560;
    set.ds = pc::far_segment(token);
    set.dx = pc::far_offset(token);
    SegmentRecord out;
    EXPECT_EQ(call_dos_segments(set, out), 0);
    EXPECT_EQ(pc::get_vector(0x60), token);
    EXPECT_EQ(out.ds, set.ds);
}

TEST_F(DosCall, InterruptRunsWithTheCallersFlag) {
    bool inside = true;
    static bool* seen = nullptr;
    seen = &inside;
    pc::set_vector(0x60, pc::code_token([](pc::CpuRegs& regs) {
                       *seen = (regs.flags & pc::flags::interrupt) != 0;
                   }));
    RegisterRecord r;
    pc::cpu_sti();
    call_interrupt(0x60, r, r);
    EXPECT_TRUE(inside);
    EXPECT_TRUE(pc::cpu_interrupts_enabled());
    pc::cpu_cli();
    call_interrupt(0x60, r, r);
    EXPECT_FALSE(inside);
    EXPECT_FALSE(pc::cpu_interrupts_enabled());
    pc::cpu_sti();
}

}  // namespace
