// The file drivers: "FIL", the default driver, which hands listings to the listing drivers
// and opens every other file through "BFL", pushing a text layer for text files; and "BFL",
// untranslated DOS files through DOS handles, which keeps each file's position and size
// itself. Registering "BFL" raises the handle limit and installs the library's
// critical-error handler; its exit hook puts the saved vector back.
#include <cstring>

#include "platform/pc/cpu.h"
#include "support/dos_call.h"
#include "support/errors.h"
#include "support/io.h"
#include "support/names.h"
#include "support/startup.h"

namespace {

constexpr std::uint16_t longest_read = 16384;
constexpr std::uint16_t stop_seek_failed = 0x8001;
constexpr std::uint16_t stop_open_seek_failed = 0x8002;
constexpr std::uint8_t critical_vector = 0x24;
constexpr char temporary_name[] = "ftmptmpa.tmp";
constexpr int temporary_letter = 7;  // the eighth character runs from "a" to "z"

struct FileChannel {
    ChannelObject head;
    std::uint16_t mode;
    std::uint16_t dos_handle;
    std::int32_t position;
    std::int32_t size;
};

pc::FarPtr saved_critical_vector = 0;

// DOS 3.30 brought 67h (handle count) and 68h (commit file).
bool since_dos_3_30() {
    const int major = dos_version & 0xFF;
    const int minor = dos_version >> 8;
    return major > 3 || (major == 3 && minor >= 30);
}

bool has_write_access(const FileChannel* file) {
    return (file->mode & open_mode::write_access) != 0;
}

std::int16_t dos_function(std::uint16_t ax, std::uint16_t bx, std::uint16_t cx, std::uint16_t dx,
                          void* pointer, RegisterRecord* result) {
    RegisterRecord in;
    in.ax = ax;
    in.bx = bx;
    in.cx = cx;
    in.dx = dx;
    in.ptr = pointer;
    return call_dos(in, *result);
}

// Moves the DOS file pointer to an offset from the start; a failure is corrupt state.
void position_file(const FileChannel* file, std::int32_t target, std::uint16_t stop) {
    RegisterRecord out;
    const auto t = std::uint32_t(target);
    if (dos_function(0x4200, file->dos_handle, std::uint16_t(t >> 16), std::uint16_t(t & 0xFFFF),
                     nullptr, &out) != 0) {
        unrecoverable_error(stop);
    }
}

std::int16_t write_bytes(FileChannel* file, const void* data, std::uint16_t length,
                         std::uint16_t* written) {
    RegisterRecord out;
    const std::int16_t result =
        dos_function(0x4000, file->dos_handle, length, 0, const_cast<void*>(data), &out);
    *written = out.ax;
    return result;
}

std::int16_t file_read(FileChannel* file, void* buffer, std::uint16_t* length) {
    if (*length > longest_read) return E_ARGUMENT;
    if (file->position >= file->size) return E_EOF;
    if (*length == 0) return 0;
    RegisterRecord out;
    const std::int16_t result = dos_function(0x3F00, file->dos_handle, *length, 0, buffer, &out);
    if (result != 0) return result;
    file->position += out.ax;
    *length = out.ax;
    return 0;
}

std::int16_t file_write(FileChannel* file, const void* buffer, const std::uint16_t* length) {
    if (!has_write_access(file)) return E_READ_ONLY;
    if (*length == 0) return 0;
    std::uint16_t written = 0;
    const std::int16_t result = write_bytes(file, buffer, *length, &written);
    if (result != 0) return result;
    if (written == 0) return E_DISK_FULL;
    if (written < *length) {
        // The driver's position stays; DOS's pointer goes back to it so that the next write
        // lands where the driver says the file continues.
        position_file(file, file->position, stop_seek_failed);
        return E_WRITE_FAULT;
    }
    file->position += *length;
    if (file->position > file->size) file->size = file->position;
    return 0;
}

std::int16_t file_seek(FileChannel* file, const std::uint16_t* mode, std::int32_t* position) {
    if (file->mode & open_mode::group_mask) return E_NOT_SUPPORTED;
    long long target;
    switch (*mode) {
    case seek_mode::from_start: target = *position; break;
    case seek_mode::from_end: target = (long long)file->size + *position; break;
    case seek_mode::from_current: target = (long long)file->position + *position; break;
    default: return E_NOT_SUPPORTED;
    }
    if (target > file->size) target = file->size;
    if (target < 0) target = 0;
    position_file(file, std::int32_t(target), stop_seek_failed);
    file->position = std::int32_t(target);
    *position = file->position;
    return 0;
}

std::int16_t file_set_size(FileChannel* file, const std::int32_t* new_size_pointer) {
    if (!has_write_access(file)) return E_READ_ONLY;
    std::int32_t new_size = *new_size_pointer;
    if (new_size < 0) new_size = 0;
    const std::int32_t remembered = file->position;
    const std::uint8_t filler = 0;
    std::uint16_t wanted;
    if (new_size > file->size) {
        position_file(file, new_size - 1, stop_seek_failed);
        wanted = 1;
    } else {
        position_file(file, new_size, stop_seek_failed);
        wanted = 0;
    }
    std::uint16_t written = 0;
    std::int16_t result = write_bytes(file, &filler, wanted, &written);
    if (result == 0 && written < wanted) result = E_DISK_FULL;
    if (result != 0) {
        position_file(file, file->position, stop_seek_failed);
        return result;
    }
    file->size = new_size;
    file->position = remembered < new_size ? remembered : new_size;
    position_file(file, file->position, stop_seek_failed);
    return 0;
}

std::int16_t bfl_handler(ChannelObject* object, Request* request) {
    auto* file = reinterpret_cast<FileChannel*>(object);
    switch (request->service) {
    case service::read:
        io_complete(request, file_read(file, request->argument1,
                                       static_cast<std::uint16_t*>(request->argument2)));
        return 0;
    case service::write:
        io_complete(request, file_write(file, request->argument1,
                                        static_cast<const std::uint16_t*>(request->argument2)));
        return 0;
    case service::close: {
        RegisterRecord out;
        const std::int16_t result = dos_function(0x3E00, file->dos_handle, 0, 0, nullptr, &out);
        object_free(file);
        io_complete(request, result);
        return 0;
    }
    case service::flush: {
        if (!has_write_access(file)) {
            io_complete(request, E_READ_ONLY);
            return 0;
        }
        // 68h commits this file and says whether the disk took it; before DOS 3.30 there is
        // only the disk reset, which writes every buffer and cannot fail.
        RegisterRecord out;
        std::int16_t result = 0;
        if (since_dos_3_30()) result = dos_function(0x6800, file->dos_handle, 0, 0, nullptr, &out);
        else dos_function(0x0D00, 0, 0, 0, nullptr, &out);
        io_complete(request, result);
        return 0;
    }
    case service::seek:
        io_complete(request, file_seek(file, static_cast<const std::uint16_t*>(request->argument1),
                                       static_cast<std::int32_t*>(request->argument2)));
        return 0;
    case service::set_size:
        io_complete(request,
                    file_set_size(file, static_cast<const std::int32_t*>(request->argument1)));
        return 0;
    default: return common_handler(object, request);
    }
}

std::int16_t create_new(const char* dos_name, RegisterRecord* out) {
    return dos_function(0x5B00, 0, 0, 0, const_cast<char*>(dos_name), out);
}

// The critical-error handler: keeps DOS's code and ax in the last DOS error and fails the call.
void critical_error_handler(pc::CpuRegs& regs) {
    last_dos_error = std::int32_t((std::uint32_t(regs.ax) << 16) | (regs.di & 0xFF));
    const bool fail_supported = (dos_version & 0xFF) >= 3;
    regs.set_al(fail_supported ? 3 : 0);
}

void set_critical_vector(pc::FarPtr target) {
    SegmentRecord in;
    SegmentRecord out;
    in.ax = std::uint16_t(0x2500 | critical_vector);
    in.ds = pc::far_segment(target);
    in.dx = pc::far_offset(target);
    call_interrupt_segments(0x21, in, out);
}

void bfl_init() {
    if (since_dos_3_30()) {
        RegisterRecord out;
        dos_function(0x6700, 50, 0, 0, nullptr, &out);
    }
    SegmentRecord in;
    SegmentRecord out;
    in.ax = std::uint16_t(0x3500 | critical_vector);
    call_interrupt_segments(0x21, in, out);
    saved_critical_vector = pc::make_far(out.es, out.bx);
    set_critical_vector(pc::code_token(critical_error_handler));
}

void bfl_exit() { set_critical_vector(saved_critical_vector); }

}  // namespace

std::int16_t bfl_open(Channel* handle, char* name, std::uint16_t mode) {
    char parsed[parsed_name_size];
    std::int16_t result = name_parse(name, nullptr, parsed, nullptr);
    if (result != 0) return result;
    result = channel_new(handle, sizeof(FileChannel), bfl_handler);
    if (result != 0) return result;
    auto* file = reinterpret_cast<FileChannel*>(*handle);
    file->mode = mode;
    const std::uint16_t kind = mode & open_mode::kind_mask;
    const std::uint16_t access = mode & 0x0F00;
    const char* dos_name = parsed + node_prefix_length;
    RegisterRecord out;
    switch (kind) {
    case open_mode::kind_open:
    case open_mode::kind_append: {
        const std::uint16_t code = std::uint16_t(((access & open_mode::write_access) ? 2 : 0) |
                                                 ((access & open_mode::deny_none) ? 0x40 : 0));
        result =
            dos_function(std::uint16_t(0x3D00 | code), 0, 0, 0, const_cast<char*>(dos_name), &out);
        if (result != 0) break;
        file->dos_handle = out.ax;
        if (dos_function(0x4202, file->dos_handle, 0, 0, nullptr, &out) != 0) {
            unrecoverable_error(stop_open_seek_failed);
        }
        file->size = std::int32_t((std::uint32_t(out.dx) << 16) | out.ax);
        file->position = file->size;
        if (kind == open_mode::kind_open) {
            position_file(file, 0, stop_seek_failed);
            file->position = 0;
        }
        break;
    }
    case open_mode::kind_create:
        result = create_new(dos_name, &out);
        if (result == 0) file->dos_handle = out.ax;
        break;
    case open_mode::kind_replace:
        result = dos_function(0x3C00, 0, 0, 0, const_cast<char*>(dos_name), &out);
        if (result == 0) file->dos_handle = out.ax;
        break;
    case open_mode::kind_temporary: {
        file->mode = std::uint16_t(file->mode | open_mode::write_access);
        PartLengths parts{};
        result = name_parse(name, nullptr, parsed, &parts);
        if (result != 0) break;
        const int folder_length = parts.node + parts.drive + parts.path;
        if (folder_length + int(sizeof temporary_name) > int(parsed_name_size)) {
            result = E_BAD_NAME;
            break;
        }
        char* temporary = parsed + folder_length;
        std::memcpy(temporary, temporary_name, sizeof temporary_name);
        // Only a name that is taken sends the search on to the next letter; any other
        // failure (a folder that takes no file) is the answer.
        result = E_GENERAL;
        for (char letter = 'a'; letter <= 'z'; ++letter) {
            temporary[temporary_letter] = letter;
            const std::int16_t created = create_new(dos_name, &out);
            if (created == 0) {
                file->dos_handle = out.ax;
                std::memcpy(name, parsed, std::strlen(parsed) + 1);
                result = 0;
                break;
            }
            if (created != E_EXISTS) {
                result = created;
                break;
            }
        }
        break;
    }
    default: result = E_NOT_SUPPORTED;
    }
    if (result != 0) {
        object_free(file);
        *handle = nullptr;
        return result;
    }
    // Character devices are switched to raw mode, so that bytes pass unchanged.
    if (dos_function(0x4400, file->dos_handle, 0, 0, nullptr, &out) == 0 && (out.dx & 0x80)) {
        dos_function(0x4401, file->dos_handle, 0, std::uint16_t((out.dx & 0xFF) | 0x20) & 0x00FF,
                     nullptr, &out);
    }
    return 0;
}

std::int16_t fil_open(Channel* handle, char* name, std::uint16_t mode) {
    if (mode & 0x8000) return E_BAD_DRIVE;
    switch (mode & open_mode::group_mask) {
    case open_mode::group_directory: return dfl_open(handle, name, 0);
    case open_mode::group_volumes: return vfl_open(handle, name, 0);
    case open_mode::group_nodes: return nfl_open(handle, name, 0);
    case open_mode::group_refused: return E_BAD_MODE;
    default: break;
    }
    const std::uint16_t group = mode & open_mode::group_mask;
    const std::int16_t result = bfl_open(
        handle, name, std::uint16_t(mode & ~(open_mode::group_binary | open_mode::group_text)));
    if (result != 0) return result;
    if (group == open_mode::group_text) {
        if (text_layer_push(*handle) != 0) {
            io_close(*handle);
            *handle = nullptr;
            return E_NO_MEMORY;
        }
    }
    return 0;
}

DriverNode fil_driver = {nullptr, "FIL", nullptr, nullptr, fil_open};
DriverNode bfl_driver = {nullptr, "BFL", bfl_init, bfl_exit, bfl_open};

DriverNode* file_driver_chain() {
    fil_driver.next = &bfl_driver;
    bfl_driver.next = &dfl_driver;
    dfl_driver.next = &vfl_driver;
    vfl_driver.next = &nfl_driver;
    nfl_driver.next = nullptr;
    return &fil_driver;
}
