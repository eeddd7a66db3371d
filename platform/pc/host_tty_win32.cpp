// The Windows side of a host serial device as a COM port's line: the DCB staged and committed
// in one call, the port's own DCB and timeouts back at every exit, an overlapped read of one
// byte that wakes the host wait when the line speaks, then reads of what has come on a
// periodic timer while it goes on, and gathered output that leaves in one overlapped write.
//
// A read that waits for more than one byte costs the host a wake-up for every byte that comes
// (under Wine a round trip to its server and a signal each: at 9600 baud most of the program's
// processor time). So the read that waits asks for one byte only; once it has come, the port
// is asked every few characters' time how many bytes it holds, and exactly those are read
// (done at once), until a look finds the line silent and the one-byte read waits again.
#include "platform/pc/host_tty.h"

#include "platform/pc/host_tty_internal.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pc/host_signal.h"
#include "platform/pc/host_wait.h"

namespace pc {
namespace {

// While the line speaks, the port is looked at once per this many characters' time, never
// waiting longer than gather_longest_ms for what has come. More than the POSIX side's four:
// each look costs the host a few calls (under Wine, server round trips), and the last bytes of
// a frame reaching the program one look later (16 ms at 9600 baud) did not move the paced
// transfer's time.
constexpr std::int64_t gather_bytes = 16;
constexpr std::int64_t gather_longest_ms = 20;
constexpr std::size_t output_capacity = 4096;
constexpr std::size_t read_capacity = 4096;

constexpr DWORD read_pause_ms = 2;

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// The ports whose settings must go back at exit, with their overlapped reads and writes.
// Plain data in fixed places: the kernel writes into a pending read's buffer, and the restore
// routine walks the table from the console's control thread or a crash.
struct Port {
    HANDLE handle = INVALID_HANDLE_VALUE;
    char device[MAX_PATH];  // the path opened, in capitals, to refuse a second open of it
    DCB original{};
    COMMTIMEOUTS original_timeouts{};
    OVERLAPPED read{};  // the read that waits; its event (auto reset) is a wait source
    bool read_pending = false;
    std::uint8_t read_buffer[read_capacity];
    OVERLAPPED look{};  // the reads of what the port holds, done before the call returns
    HANDLE gather_timer = nullptr;  // periodic while the line speaks; a wait source
    OVERLAPPED write{};
    bool write_pending = false;
    DWORD write_count = 0;
    std::uint8_t writing[output_capacity];  // what the pending write sends
    std::size_t output_count = 0;
    std::uint8_t output[output_capacity];  // gathered since the last write
};
constexpr int max_ports = 4;
Port ports[max_ports];

// UTF-16 as UTF-8, or in code page `code_page`; characters that page lacks become '?'.
std::string narrow(const wchar_t* wide, int n, UINT code_page) {
    if (n <= 0) return std::string();
    const DWORD flags = 0;
    const int size = WideCharToMultiByte(code_page, flags, wide, n, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string out(std::size_t(size), '\0');
    WideCharToMultiByte(code_page, flags, wide, n, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

// The host's reason for the last failure, as one line in UTF-8 ("Access is denied."). Fetched
// wide: the ANSI form of a text in another language is in neither the console's code page
// nor the program's.
std::string reason(DWORD code) {
    wchar_t buf[512];
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf,
                                   DWORD(std::size(buf)), nullptr);
    std::wstring text(buf, std::min<std::size_t>(n, std::size(buf)));
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    if (text.empty()) return "error " + std::to_string(code);
    return narrow(text.data(), int(text.size()), CP_UTF8);
}

// The time-outs of a port whose characters take `character` ns: the write's follows the rate
// (host_tty_internal.h). A read waits for its bytes as long as it takes and ends once the line
// pauses for read_pause_ms (a read of one byte ends at that byte, one of what the port holds
// at once). (Under Wine a read that is to end at the first byte or after a total time never
// ends, one that is to take what is there waits for a byte when there is none, and
// WaitCommEvent ends at once.)
COMMTIMEOUTS timeouts_for(std::int64_t character) {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = read_pause_ms;
    t.WriteTotalTimeoutMultiplier = DWORD(write_ms_per_character(character));
    t.WriteTotalTimeoutConstant = DWORD(write_margin_ms);
    return t;
}

// Waits for the pending write; nullptr when it sent everything, else why not.
const char* finish_write(Port& p) {
    if (!p.write_pending) return nullptr;
    p.write_pending = false;
    DWORD done = 0;
    if (!GetOverlappedResult(p.handle, &p.write, &done, TRUE)) return "write failed";
    return done == p.write_count ? nullptr : "output does not drain";
}

// Hands the gathered bytes to the port in one overlapped write, after the one before has
// gone; nullptr when all went well, else why not (what is left then goes with the port).
const char* write_gathered(Port& p) {
    if (const char* failure = finish_write(p)) {
        p.output_count = 0;
        return failure;
    }
    if (p.output_count == 0) return nullptr;
    std::memcpy(p.writing, p.output, p.output_count);
    p.write_count = DWORD(p.output_count);
    p.output_count = 0;
    if (WriteFile(p.handle, p.writing, p.write_count, nullptr, &p.write) ||
        GetLastError() == ERROR_IO_PENDING) {
        p.write_pending = true;
        return nullptr;
    }
    return "write failed";
}

void put_settings_back(Port& p) {
    SetCommState(p.handle, &p.original);
    SetCommTimeouts(p.handle, &p.original_timeouts);
}

// From the console's control thread or a crash: at once, without waiting for output.
void restore_ports_now() {
    for (auto& p : ports)
        if (p.handle != INVALID_HANDLE_VALUE) put_settings_back(p);
}

// At exit: the last frame still gathered or on its way goes out first.
void restore_ports_at_exit() {
    for (auto& p : ports) {
        if (p.handle == INVALID_HANDLE_VALUE) continue;
        if (!write_gathered(p)) finish_write(p);
        FlushFileBuffers(p.handle);
        put_settings_back(p);
    }
}

void install_exit_hooks() {
    static bool installed = false;
    if (!installed) {
        installed = true;
        std::atexit(restore_ports_at_exit);
    }
    signal_restore_add(restore_ports_now);
    signals_install();
}

// Lets a port's slot go; the handle itself is closed by its owner.
void forget(Port& p) {
    if (p.read.hEvent) CloseHandle(p.read.hEvent);
    if (p.write.hEvent) CloseHandle(p.write.hEvent);
    if (p.look.hEvent) CloseHandle(p.look.hEvent);
    if (p.gather_timer) CloseHandle(p.gather_timer);
    p.read = OVERLAPPED{};
    p.write = OVERLAPPED{};
    p.look = OVERLAPPED{};
    p.gather_timer = nullptr;
    p.read_pending = p.write_pending = false;
    p.output_count = 0;
    p.handle = INVALID_HANDLE_VALUE;
}

// Ends what the port still has under way, so that its buffers may be reused.
void cancel_io(Port& p) {
    DWORD n;
    if (p.read_pending) {
        CancelIoEx(p.handle, &p.read);
        GetOverlappedResult(p.handle, &p.read, &n, TRUE);
        p.read_pending = false;
    }
    if (p.write_pending) {
        CancelIoEx(p.handle, &p.write);
        GetOverlappedResult(p.handle, &p.write, &n, TRUE);
        p.write_pending = false;
    }
}

// `COM7` and `com7` are reached as `\\.\COM7`, which also reaches COM10 and above; a name
// that already starts with two backslashes is taken as it is.
std::string device_path(const std::string& name) {
    std::string path = name.rfind("\\\\", 0) == 0 ? name : "\\\\.\\" + name;
    for (char& c : path)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return path;
}

// A port is not shared, as the host's own drivers do not share one: a second open in this
// process is refused the way they refuse it (Wine maps ports onto devices that would not).
bool already_open(const std::string& path) {
    for (const auto& p : ports)
        if (p.handle != INVALID_HANDLE_VALUE && path == p.device) return true;
    return false;
}

}  // namespace

namespace {

// A free slot for a port; -1 when every one is taken.
int free_slot() {
    for (int i = 0; i < max_ports; ++i)
        if (ports[i].handle == INVALID_HANDLE_VALUE) return i;
    return -1;
}

// What a port's open holds until it has all worked: closed again, and the port's settings
// put back, unless it is kept.
struct Opening {
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE read_event = nullptr;
    HANDLE write_event = nullptr;
    HANDLE look_event = nullptr;
    HANDLE gather_timer = nullptr;
    int fd = -1;  // owns the handle once made
    DCB original{};
    COMMTIMEOUTS original_timeouts{};
    bool staged = false;  // the port's settings were changed
    bool kept = false;
    ~Opening() {
        if (kept) return;
        if (staged) {
            SetCommState(handle, &original);
            SetCommTimeouts(handle, &original_timeouts);
        }
        if (read_event) CloseHandle(read_event);
        if (write_event) CloseHandle(write_event);
        if (look_event) CloseHandle(look_event);
        if (gather_timer) CloseHandle(gather_timer);
        if (fd >= 0) _close(fd);
        else if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

// 8N1 without flow control, at the port's rate until the UART sets one; DTR and RTS up, as a
// terminal device's open raises them, until the modem control register says.
DCB staged_settings(const DCB& original) {
    DCB staged = original;
    staged.fBinary = TRUE;
    staged.fParity = FALSE;
    staged.fOutxCtsFlow = FALSE;
    staged.fOutxDsrFlow = FALSE;
    staged.fDtrControl = DTR_CONTROL_ENABLE;
    staged.fDsrSensitivity = FALSE;
    staged.fTXContinueOnXoff = TRUE;
    staged.fOutX = FALSE;
    staged.fInX = FALSE;
    staged.fErrorChar = FALSE;
    staged.fNull = FALSE;
    staged.fRtsControl = RTS_CONTROL_ENABLE;
    staged.fAbortOnError = FALSE;  // a line error must not stop every later read
    staged.ByteSize = 8;
    staged.Parity = NOPARITY;
    staged.StopBits = ONESTOPBIT;
    return staged;
}

// Opens the device, reads its settings, makes the events and the descriptor and stages the
// port's settings; false with the system's reason in `error` when any of it fails.
bool open_port(const std::string& device, Opening& o, std::string& error) {
    o.handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (o.handle == INVALID_HANDLE_VALUE) {
        error = reason(GetLastError());
        return false;
    }
    o.original.DCBlength = sizeof o.original;
    // Auto reset: the wait that reports the read takes its signal, so that no wait ends for
    // it again while the port is looked at without a read that waits.
    o.read_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    o.write_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    o.look_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    o.gather_timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                            TIMER_ALL_ACCESS);
    if (!o.gather_timer) o.gather_timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    if (!GetCommState(o.handle, &o.original) || !GetCommTimeouts(o.handle, &o.original_timeouts) ||
        !o.read_event || !o.write_event || !o.look_event || !o.gather_timer ||
        (o.fd = _open_osfhandle(intptr_t(o.handle), _O_BINARY)) < 0) {
        error = reason(GetLastError());
        return false;
    }
    DCB staged = staged_settings(o.original);
    // Until the UART sets a rate, writes may take as long as at the slowest rate.
    COMMTIMEOUTS timeouts = timeouts_for(0);
    o.staged = true;
    if (!SetCommState(o.handle, &staged) || !SetCommTimeouts(o.handle, &timeouts)) {
        error = reason(GetLastError());
        return false;
    }
    PurgeComm(o.handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return true;
}

// The slot takes the opened port: its name, its settings to put back, its events.
void take_port(Port& p, const std::string& device, Opening& o) {
    std::memcpy(p.device, device.c_str(), device.size() + 1);
    p.original = o.original;
    p.original_timeouts = o.original_timeouts;
    p.read = OVERLAPPED{};
    p.read.hEvent = o.read_event;
    p.write = OVERLAPPED{};
    p.write.hEvent = o.write_event;
    p.look = OVERLAPPED{};
    p.look.hEvent = o.look_event;
    p.gather_timer = o.gather_timer;
    p.read_pending = p.write_pending = false;
    p.output_count = 0;
    p.handle = o.handle;
    o.kept = true;
}

}  // namespace

std::shared_ptr<HostTty> HostTty::open(const std::string& path, std::string& error) {
    const int slot = free_slot();
    if (slot < 0) {
        error = "too many serial devices open";
        return nullptr;
    }
    const std::string device = device_path(path);
    if (device.size() >= sizeof ports[0].device) {
        error = reason(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (already_open(device)) {
        error = reason(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    Opening opening;
    if (!open_port(device, opening, error)) return nullptr;
    take_port(ports[slot], device, opening);
    install_exit_hooks();

    std::shared_ptr<HostTty> tty(new HostTty());
    tty->path_ = path;
    tty->fd_ = opening.fd;
    tty->slot_ = slot;
    tty->check_handlers_ = true;
    HostTty* self = tty.get();
    tty->wait_id_ = add_wait_handle(opening.read_event, [self] { self->on_ready(0); });
    // Before each sleep: what was transmitted since the last one leaves in one write.
    tty->prepare_id_ = add_wait_prepare([self] {
        self->check_handlers_ = true;
        self->flush();
    });
    tty->gather_id_ = add_wait_handle(opening.gather_timer, [self] { self->on_gather_due(); });
    tty->start_read();
    if (!tty->is_open()) {
        error = "cannot read";
        return nullptr;
    }
    return tty;
}

void HostTty::unregister() {
    if (slot_ >= 0 && ports[slot_].gather_timer) CancelWaitableTimer(ports[slot_].gather_timer);
    if (wait_id_) remove_wait(wait_id_);
    if (prepare_id_) remove_wait(prepare_id_);
    if (gather_id_) remove_wait(gather_id_);
    wait_id_ = prepare_id_ = gather_id_ = 0;
    gather_until_ = -1;
    gathering_ = false;
}

void HostTty::close() {
    if (fd_ < 0) return;
    flush();
    if (fd_ < 0) return;  // lost while the last bytes went out
    unregister();
    Port& p = ports[slot_];
    if (finish_write(p) == nullptr) FlushFileBuffers(p.handle);
    cancel_io(p);
    put_settings_back(p);
    forget(p);
    _close(fd_);
    fd_ = -1;
    slot_ = -1;
    input_head_ = input_count_ = 0;
}

void HostTty::lost(const char* why) {
    note_lost(why);
    // The port is gone: what is left of it cannot be restored, only let go.
    Port& p = ports[slot_];
    unregister();
    cancel_io(p);
    forget(p);
    _close(fd_);
    fd_ = -1;
    slot_ = -1;
    input_head_ = input_count_ = 0;
    wake();  // the UART sees its carrier fall now, not at the program's next port access
}

void HostTty::flush() {
    if (fd_ < 0) return;
    // A write under way is waited for only when more is to follow it.
    if (ports[slot_].output_count == 0) return;
    if (const char* failure = write_gathered(ports[slot_])) {
        lost(failure);
        return;
    }
    // What was sent is most often an answer to what came, and the far end answers in turn:
    // the read that waits sees that at once, where the next look would come up to a period
    // later. Bytes still coming end that read at once and are looked at again.
    if (gathering_) watch_every_byte();
}

void HostTty::start_read() {
    if (fd_ < 0) return;
    Port& p = ports[slot_];
    if (p.read_pending) return;
    // One byte: a read that waits for more would wake the host at every byte that comes.
    // Done at once or later, the read's event is set when it is: the wait takes it up.
    if (ReadFile(p.handle, p.read_buffer, 1, nullptr, &p.read) ||
        GetLastError() == ERROR_IO_PENDING) {
        p.read_pending = true;
        return;
    }
    lost(reason(GetLastError()).c_str());
}

void HostTty::on_ready(short) {
    if (fd_ < 0) return;
    Port& p = ports[slot_];
    if (!p.read_pending) return;  // a read taken up already: nothing new
    DWORD n = 0;
    if (!GetOverlappedResult(p.handle, &p.read, &n, FALSE)) {
        const DWORD code = GetLastError();
        if (code == ERROR_IO_INCOMPLETE) return;
        p.read_pending = false;
        if (code == ERROR_OPERATION_ABORTED) {
            start_read();
            return;
        }
        lost(reason(code).c_str());
        return;
    }
    p.read_pending = false;
    if (n == 0) {  // a read that ended without a byte: read on
        start_read();
        return;
    }
    keep_input(p.read_buffer, n);
    // The line speaks: what it brings next is taken every few characters' time, without a
    // read that waits. What came with the first byte (a burst) is taken at once.
    gathering_ = true;
    take_input(false, false);
    if (fd_ < 0) return;
    const std::int64_t ms =
        std::clamp<std::int64_t>(gather_bytes * byte_ns_ / 1'000'000, 1, gather_longest_ms);
    LARGE_INTEGER first;
    first.QuadPart = -ms * 10'000;
    if (!SetWaitableTimer(p.gather_timer, &first, LONG(ms), nullptr, nullptr, FALSE))
        watch_every_byte();
    wake();
}

bool HostTty::take_input(bool, bool) {
    Port& p = ports[slot_];
    DWORD errors = 0;
    COMSTAT held{};
    if (!ClearCommError(p.handle, &errors, &held)) {
        lost(reason(GetLastError()).c_str());
        return false;
    }
    if (held.cbInQue == 0) return false;
    DWORD n = 0;
    // Bytes the port holds already: the read is done before the call returns.
    const DWORD want = std::min<DWORD>(held.cbInQue, DWORD(read_capacity));
    if (!ReadFile(p.handle, p.read_buffer, want, nullptr, &p.look) &&
        GetLastError() != ERROR_IO_PENDING) {
        lost(reason(GetLastError()).c_str());
        return false;
    }
    if (!GetOverlappedResult(p.handle, &p.look, &n, TRUE)) {
        lost(reason(GetLastError()).c_str());
        return false;
    }
    if (n == 0) return false;
    keep_input(p.read_buffer, n);
    return true;
}

void HostTty::on_gather_due() {
    if (fd_ < 0 || !gathering_) return;
    if (take_input(false, false)) {
        wake();
        return;
    }
    if (fd_ >= 0) watch_every_byte();  // the line fell silent
}

void HostTty::watch_every_byte() {
    gather_until_ = -1;
    gathering_ = false;
    if (fd_ < 0) return;
    Port& p = ports[slot_];
    CancelWaitableTimer(p.gather_timer);
    start_read();
}

bool HostTty::output_full() const { return ports[slot_].output_count == output_capacity; }

void HostTty::gather(std::uint8_t byte) {
    Port& p = ports[slot_];
    p.output[p.output_count++] = byte;
}

bool HostTty::set_line(std::uint16_t divisor, std::uint8_t line_control) {
    Port& p = ports[slot_];
    if (const char* failure = finish_write(p)) {
        lost(failure);
        return false;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(p.handle, &dcb)) return false;
    dcb.BaudRate = 115200u / divisor;
    dcb.ByteSize = BYTE(5 + (line_control & 0x03));
    dcb.StopBits = !(line_control & 0x04) ? ONESTOPBIT
                   : dcb.ByteSize == 5    ? ONE5STOPBITS
                                          : TWOSTOPBITS;
    const bool parity = line_control & 0x08;
    const bool even = line_control & 0x10;
    const bool stick = line_control & 0x20;
    dcb.fParity = parity;
    dcb.Parity = !parity ? NOPARITY
                 : stick ? (even ? SPACEPARITY : MARKPARITY)
                 : even  ? EVENPARITY
                         : ODDPARITY;
    return SetCommState(p.handle, &dcb) != 0;
}

void HostTty::follow_rate() {
    // A frame at 300 baud takes 30 times one at 9600.
    COMMTIMEOUTS timeouts = timeouts_for(byte_ns_);
    SetCommTimeouts(ports[slot_].handle, &timeouts);
}

void HostTty::set_modem_lines(bool dtr, bool rts) {
    flush();  // bytes sent before DTR drops reach the far end before it sees the drop
    if (fd_ < 0) return;
    Port& p = ports[slot_];
    if (const char* failure = finish_write(p)) {
        lost(failure);
        return;
    }
    // A port without modem lines refuses the requests, which change nothing then.
    EscapeCommFunction(p.handle, dtr ? SETDTR : CLRDTR);
    EscapeCommFunction(p.handle, rts ? SETRTS : CLRRTS);
}

void print_note(const std::string& utf8_line) {
    // On a console the text is in the console's code page of the moment (850 while the
    // program's output has it); elsewhere UTF-8, as on POSIX.
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err != nullptr && err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode)) {
        const std::wstring wide = widen(utf8_line);
        const std::string text = narrow(wide.data(), int(wide.size()), GetConsoleOutputCP());
        std::fputs(text.c_str(), stderr);
    } else {
        std::fputs(utf8_line.c_str(), stderr);
    }
    std::fflush(stderr);
}

std::string program_text(const std::string& utf8) {
    const std::wstring wide = widen(utf8);
    return narrow(wide.data(), int(wide.size()), 850);
}

std::string host_device_for(int com) {
    int index = com == 0 ? 0 : 1;
    const char* named = std::getenv(host_device_variable(index));
    if (named && *named) return named;
    return index == 0 ? "COM1" : "COM2";
}

}  // namespace pc
