// File slots over the I/O-request layer.
//
// How this works. Every open file is a channel: a stack of objects on the heap, each starting
// with `link` and `handler`. The channel's handle is its bottom object; the bottom object's
// `link` designates the top of the stack (itself while no layer is pushed), a pushed layer's
// `link` the object below it. An operation is a request (service number, completion status,
// two arguments) handed to the top object's handler. Drivers are registered by name in
// `io_init`; `io_open` picks one from a "XXX:" prefix of the name, or the default driver.
// File slots 0 to 19 are the dump tool's short names for open channels.
#pragma once

#include <cstdint>

// ---- Open mode word ----------------------------------------------------------------------
namespace open_mode {
// bits 0-3: kind
constexpr std::uint16_t kind_mask = 0x000F;
constexpr std::uint16_t kind_open = 0;       // open an existing file at its start
constexpr std::uint16_t kind_create = 1;     // create a new file; fails if it exists
constexpr std::uint16_t kind_replace = 2;    // create, or truncate to length 0
constexpr std::uint16_t kind_append = 3;     // open an existing file at its end
constexpr std::uint16_t kind_temporary = 4;  // create a file with a unique temporary name
// bits 4-7: group
constexpr std::uint16_t group_mask = 0x00F0;
constexpr std::uint16_t group_binary = 0x10;  // 0x00 and 0x10: untranslated file
constexpr std::uint16_t group_text = 0x20;
constexpr std::uint16_t group_directory = 0x30;  // directory listing
constexpr std::uint16_t group_refused = 0x40;
constexpr std::uint16_t group_volumes = 0x50;  // volume list
constexpr std::uint16_t group_nodes = 0x60;    // node list
// bits 8-11: access
constexpr std::uint16_t write_access = 0x100;
constexpr std::uint16_t slot_marker = 0x200;  // set by the slot operations only
constexpr std::uint16_t deny_none = 0x400;    // share the file with other openers
}  // namespace open_mode

// ---- Channels and requests ---------------------------------------------------------------
struct ChannelObject;
struct Request;

// A handler refuses a request by returning nonzero (the status is not touched) or accepts it
// by returning 0, storing the status and calling io_signal.
using RequestHandler = std::int16_t (*)(ChannelObject* object, Request* request);

// The head of every object of a channel; driver data follows it.
struct ChannelObject {
    ChannelObject* link;
    RequestHandler handler;
};

// A channel handle: the address of the channel's bottom object.
using Channel = ChannelObject*;

// Service numbers.
namespace service {
constexpr std::uint16_t invalid = 0;  // stops the program
constexpr std::uint16_t read =
    1;  // arg1 buffer, arg2 std::uint16_t* length (in: wanted, out: read)
constexpr std::uint16_t write = 2;  // arg1 buffer, arg2 std::uint16_t* length
constexpr std::uint16_t close = 3;
constexpr std::uint16_t nothing = 4;
constexpr std::uint16_t push = 5;  // arg1 the new layer object
constexpr std::uint16_t pop = 6;
constexpr std::uint16_t flush = 9;  // a file's bytes onto the disk (DOS 68h); 0 or the failure
constexpr std::uint16_t seek = 10;  // arg1 std::uint16_t* seek mode, arg2 std::int32_t* position
constexpr std::uint16_t set_size = 11;  // arg1 std::int32_t* size
// Text layers: part of a line, written as it is without a line end; the line goes on with
// the next request and the next write (service 2) ends it. Other channels refuse it (-45).
constexpr std::uint16_t write_part = 12;  // arg1 buffer, arg2 std::uint16_t* length
}  // namespace service

// Seek modes.
namespace seek_mode {
constexpr std::uint16_t from_start = 1;
constexpr std::uint16_t from_end = 2;
constexpr std::uint16_t from_current = 3;
}  // namespace seek_mode

// Request block.
struct Request {
    std::uint16_t service;
    std::int16_t* status;
    void* argument1;
    void* argument2;
};

// Driver node. `name` is three letters and a zero byte; hooks and open routine may be null.
// The open routine gets a name buffer it may rewrite (temporary files return their name).
using DriverOpen = std::int16_t (*)(Channel* handle, char* name, std::uint16_t mode);
struct DriverNode {
    DriverNode* next;
    char name[4];
    void (*init)();
    void (*exit)();
    DriverOpen open;
};

// ---- File slots --------------------------------------------------------------------------
constexpr int slot_count = 20;

// flag 1: untranslated, flag 0: text mode. Return the slot number (0 to 19) or the open's
// negative error code. No free slot ends the program with "NO SLOT FREE" (exit code 4).
std::int16_t slot_open(const char* name, std::int16_t flag);  // existing file, read/write
// An existing file for reading only: a read-only file, or one that belongs to another user,
// opens as well.
std::int16_t slot_open_read(const char* name, std::int16_t flag);
std::int16_t slot_create(const char* name, std::int16_t flag);   // new file; -32 if it exists
std::int16_t slot_replace(const char* name, std::int16_t flag);  // create or truncate
// Bytes read, or a negative code (-36 at the end of the file).
std::int16_t slot_read(std::uint16_t slot, void* buffer, std::uint16_t length);
// A failure is reported on the console ("WRITE FILE TO DISK FAILED"), never to the file; the
// result is 0 or the code. In text mode every call writes one line of at most
// text_line_limit bytes (a longer one fails with -2), or ends the line that slot_write_part
// began: the parts, then these bytes, then CR LF.
std::int16_t slot_write(std::uint16_t slot, const void* buffer, std::uint16_t length);
// Text mode: writes part of a line, of any length, without a line end; a later slot_write
// ends the line. Reported and returned as slot_write; an untranslated slot refuses it (-45).
std::int16_t slot_write_part(std::uint16_t slot, const void* buffer, std::uint16_t length);
// The longest line that one text-mode write takes whole.
constexpr std::uint16_t text_line_limit = 256;
// Position counted from the start of the file; 0 or a negative code.
std::int16_t slot_seek(std::uint16_t slot, std::int32_t position);
// Closes the file and frees the slot; a free slot does nothing; a number out of range is
// reported ("SLOT ERROR IN CLOSE").
void slot_close(std::uint16_t slot);
// The channel held by a slot, or null (free slot or number out of range).
Channel slot_channel(std::uint16_t slot);

// ---- I/O layer ---------------------------------------------------------------------------
// `name` must be writable and hold 128 bytes when the mode's kind is temporary.
std::int16_t io_open(Channel* handle, char* name, std::uint16_t mode);
std::int16_t io_request(Channel handle, std::uint16_t service_number, void* argument1,
                        void* argument2);
std::int16_t io_read(Channel handle, void* buffer, std::uint16_t length);
std::int16_t io_write(Channel handle, const void* buffer, std::uint16_t length);
std::int16_t io_seek(Channel handle, std::uint16_t mode, std::int32_t* position);
std::int16_t io_close(Channel handle);  // a null handle returns 0 at once

// Called once before anything else, with a null-terminated list of driver chains.
void io_init(DriverNode* const* chains);
// The dump tool's chain: "FIL", "BFL", "DFL", "VFL", "NFL", linked afresh on every call.
DriverNode* file_driver_chain();

// The file drivers: "FIL" (the default: listings by group, every other file through "BFL",
// with a text layer for group 0x20) and "BFL" (untranslated DOS files). A negative mode
// (bit 15) gives -41, group 0x40 gives -4.
std::int16_t fil_open(Channel* handle, char* name, std::uint16_t mode);
std::int16_t bfl_open(Channel* handle, char* name, std::uint16_t mode);
extern DriverNode fil_driver;
extern DriverNode bfl_driver;

// Heap blocks for channel objects and layers, placed so that host pointers in them are
// aligned; freed with object_free only. Null when the heap is exhausted.
void* object_alloc(std::uint16_t size);
void object_free(void* object);

// Allocates and clears an object of `size` bytes (at least 4), sets its handler, links it to
// itself and stores it as the handle; 0 or -10.
std::int16_t channel_new(Channel* handle, std::uint16_t size, RequestHandler handler);
// Services 3 to 6; 0 stops the program; 1, 2 and numbers above 6 are refused with -45.
std::int16_t common_handler(ChannelObject* object, Request* request);
// Allocates a text layer, takes the channel's current position as its own and pushes it onto
// the channel; 0 or -10. Text layers write each request as one line ended by CR LF (256
// bytes at most, else -2), parts of a line as they are (service::write_part), and read
// lines without their CR LF.
std::int16_t text_layer_push(Channel handle);
// Completes a request: stores the status and signals the I/O semaphore.
void io_complete(Request* request, std::int16_t status);
void io_signal();
void io_schedule();

// Counting semaphores (4 of them).
std::int16_t sem_create(std::int16_t initial_count);
void sem_add(std::int16_t number, std::int16_t amount);
void sem_wait(std::int16_t number);
void sem_signal(std::int16_t number);
// The count of a semaphore (tests and diagnostics).
std::int16_t sem_count(std::int16_t number);
extern std::int16_t io_semaphore;

// Tests: forget every slot, registration and semaphore (channels are not freed).
void io_reset_for_tests();
