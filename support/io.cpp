// The I/O-request layer and the file slots: the driver registry, channel objects, the
// request path with its semaphore, the shared part of every driver and the text layer.
//
// Owns the 20-entry slot table, the driver registry with its default driver, the four
// semaphores and the I/O semaphore. Channels and text layers belong to this layer from their
// open to their close request.
#include "support/io.h"

#include <cstring>

#include "platform/pc/cpu.h"
#include "support/errors.h"
#include "support/format.h"
#include "support/startup.h"

namespace {

Channel slot_table[slot_count];
DriverNode* registry = nullptr;
DriverNode* default_driver = nullptr;

constexpr std::int16_t semaphore_free = std::int16_t(0x8000);
constexpr int semaphore_count = 4;
std::int16_t semaphores[semaphore_count] = {semaphore_free, semaphore_free, semaphore_free,
                                            semaphore_free};

ExitNode io_exit_node;

// Unrecoverable stops of this layer.
constexpr std::uint16_t stop_closed_object = 0x8428;
constexpr std::uint16_t stop_invalid_service = 0x8429;
constexpr std::uint16_t stop_bad_semaphore = 0x8006;
constexpr std::uint16_t stop_negative_count = 0x8007;
constexpr std::uint16_t stop_guard_word = 0x8008;

constexpr std::uint16_t data_guard = 0x5555;

bool same_name(const char* a, const char* b) { return compare_folded(a, 3, b, 3) == 0; }

void register_driver(DriverNode* node) {
    for (DriverNode* d = registry; d != nullptr; d = d->next) {
        if (same_name(d->name, node->name)) return;
    }
    node->next = registry;
    registry = node;
    if (same_name(node->name, "FIL")) default_driver = node;
    if (node->init != nullptr) node->init();
}

void run_driver_exit_hooks() {
    for (DriverNode* d = registry; d != nullptr; d = d->next) {
        if (d->exit != nullptr) d->exit();
    }
}

std::int16_t closed_object_handler(ChannelObject*, Request*) {
    unrecoverable_error(stop_closed_object);
}

void check_semaphore(std::int16_t number) {
    if (number < 0 || number >= semaphore_count || semaphores[number] == semaphore_free) {
        unrecoverable_error(stop_bad_semaphore);
    }
}

// ---- Text layer ---------------------------------------------------------------------------
constexpr std::uint16_t longest_line = text_line_limit;
constexpr std::uint16_t read_buffer_size = 1024;

struct TextLayer {
    ChannelObject head;
    std::int32_t position;    // of the next byte the caller sees
    std::int32_t line_start;  // where the last line written began
    std::uint16_t in_line;    // 1 while parts of a line have gone out and its end has not
    std::uint16_t next;       // read buffer: next byte to deliver
    std::uint16_t end;        // read buffer: end of the bytes held
    std::uint8_t buffer[read_buffer_size];
};

// Reads one line into the caller's buffer (without its CR LF); a line longer than the buffer
// is delivered in pieces. -36 at the end of the file.
std::int16_t text_read(TextLayer* layer, std::uint8_t* out, std::uint16_t* length) {
    std::uint16_t done = 0;
    bool any = false;
    while (done < *length) {
        if (layer->next >= layer->end) {
            const std::int16_t n = io_read(&layer->head, layer->buffer, read_buffer_size);
            if (n == E_EOF || n == 0) break;
            if (n < 0) return n;
            layer->next = 0;
            layer->end = std::uint16_t(n);
        }
        any = true;
        const std::uint8_t c = layer->buffer[layer->next++];
        ++layer->position;
        if (c == '\n') {
            *length = done;
            return 0;
        }
        if (c != '\r') out[done++] = c;
    }
    if (!any) return E_EOF;
    *length = done;
    return 0;
}

std::int16_t text_handler(ChannelObject* object, Request* request) {
    auto* layer = reinterpret_cast<TextLayer*>(object);
    switch (request->service) {
    case service::write: {
        const std::uint16_t length = *static_cast<std::uint16_t*>(request->argument2);
        if (length > longest_line) {
            io_complete(request, E_ARGUMENT);
            return 0;
        }
        std::uint8_t line[longest_line + 2];
        std::memcpy(line, request->argument1, length);
        line[length] = 0x0D;
        line[length + 1] = 0x0A;
        const std::int16_t status = io_write(object, line, std::uint16_t(length + 2));
        if (status == 0) {
            if (layer->in_line == 0) layer->line_start = layer->position;
            layer->in_line = 0;
            layer->position += length + 2;
        }
        io_complete(request, status);
        return 0;
    }
    case service::write_part: {
        // A line too long for one write goes out in parts straight from the caller's
        // buffer; the write that ends it adds the CR LF.
        const std::uint16_t length = *static_cast<std::uint16_t*>(request->argument2);
        const std::int16_t status = io_write(object, request->argument1, length);
        if (status == 0) {
            if (layer->in_line == 0) layer->line_start = layer->position;
            layer->in_line = 1;
            layer->position += length;
        }
        io_complete(request, status);
        return 0;
    }
    case service::close: {
        const std::int16_t status = io_close(object);
        object_free(layer);
        static_cast<void>(status);
        io_complete(request, 0);
        return 0;
    }
    case service::read: {
        const std::int16_t status = text_read(layer, static_cast<std::uint8_t*>(request->argument1),
                                              static_cast<std::uint16_t*>(request->argument2));
        io_complete(request, status);
        return 0;
    }
    case service::seek: {
        // Positions the file below; what was read ahead is dropped.
        const std::int16_t status =
            io_request(object, service::seek, request->argument1, request->argument2);
        if (status == 0) {
            layer->position = *static_cast<std::int32_t*>(request->argument2);
            layer->next = layer->end = 0;
        }
        io_complete(request, status);
        return 0;
    }
    default: return object->link->handler(object->link, request);
    }
}

std::int16_t open_slot(const char* name, std::int16_t flag, std::uint16_t kind,
                       std::uint16_t access = open_mode::write_access) {
    const std::uint16_t mode =
        std::uint16_t(access | open_mode::slot_marker | (flag ? 0 : open_mode::group_text) | kind);
    // The drivers may rewrite the name; callers hand in constant texts.
    char copy[256];
    const std::size_t length = name != nullptr ? std::strlen(name) : 0;
    if (length >= sizeof copy) return E_BAD_NAME;
    std::memcpy(copy, name != nullptr ? name : "", length + 1);
    Channel handle = nullptr;
    const std::int16_t result = io_open(&handle, copy, mode);
    if (result != 0) return result;
    for (int i = 0; i < slot_count; ++i) {
        if (slot_table[i] == nullptr) {
            slot_table[i] = handle;
            return std::int16_t(i);
        }
    }
    library_abandon("NO SLOT FREE", nullptr);
}

}  // namespace

std::int16_t io_semaphore = -1;

// ---- Text layer ---------------------------------------------------------------------------
std::int16_t text_layer_push(Channel handle) {
    auto* layer = static_cast<TextLayer*>(object_alloc(sizeof(TextLayer)));
    if (layer == nullptr) return E_NO_MEMORY;
    std::memset(layer, 0, sizeof(TextLayer));
    layer->head.handler = text_handler;
    layer->head.link = &layer->head;
    std::int32_t position = 0;
    if (io_seek(handle, seek_mode::from_current, &position) == 0) layer->position = position;
    layer->line_start = layer->position;
    return io_request(handle, service::push, layer, nullptr);
}

// ---- Slots ----------------------------------------------------------------------------------
std::int16_t slot_open(const char* name, std::int16_t flag) {
    return open_slot(name, flag, open_mode::kind_open);
}
std::int16_t slot_open_read(const char* name, std::int16_t flag) {
    return open_slot(name, flag, open_mode::kind_open, 0);
}
std::int16_t slot_create(const char* name, std::int16_t flag) {
    return open_slot(name, flag, open_mode::kind_create);
}
std::int16_t slot_replace(const char* name, std::int16_t flag) {
    return open_slot(name, flag, open_mode::kind_replace);
}

Channel slot_channel(std::uint16_t slot) { return slot < slot_count ? slot_table[slot] : nullptr; }

std::int16_t slot_read(std::uint16_t slot, void* buffer, std::uint16_t length) {
    const Channel handle = slot_channel(slot);
    if (handle == nullptr) return E_ARGUMENT;
    return io_read(handle, buffer, length);
}

std::int16_t slot_write(std::uint16_t slot, const void* buffer, std::uint16_t length) {
    const Channel handle = slot_channel(slot);
    const std::int16_t result =
        handle == nullptr ? std::int16_t(E_ARGUMENT) : io_write(handle, buffer, length);
    if (result < 0) console_print("WRITE FILE TO DISK FAILED");
    return result;
}

std::int16_t slot_write_part(std::uint16_t slot, const void* buffer, std::uint16_t length) {
    const Channel handle = slot_channel(slot);
    std::uint16_t count = length;
    const std::int16_t result = handle == nullptr ? std::int16_t(E_ARGUMENT)
                                                  : io_request(handle, service::write_part,
                                                               const_cast<void*>(buffer), &count);
    if (result < 0) console_print("WRITE FILE TO DISK FAILED");
    return result;
}

std::int16_t slot_seek(std::uint16_t slot, std::int32_t position) {
    const Channel handle = slot_channel(slot);
    if (handle == nullptr) return E_ARGUMENT;
    std::int32_t target = position;
    return io_seek(handle, seek_mode::from_start, &target);
}

void slot_close(std::uint16_t slot) {
    if (slot >= slot_count) {
        console_print("SLOT ERROR IN CLOSE");
        return;
    }
    io_close(slot_table[slot]);
    slot_table[slot] = nullptr;
}

// ---- Requests -------------------------------------------------------------------------------
std::int16_t io_open(Channel* handle, char* name, std::uint16_t mode) {
    DriverNode* driver = default_driver;
    const std::size_t length = std::strlen(name);
    if ((length == 4 && name[3] == ':') || (length > 4 && name[3] == ':' && name[4] != ':')) {
        for (DriverNode* d = registry; d != nullptr; d = d->next) {
            if (same_name(d->name, name)) {
                driver = d;
                name += 4;
                break;
            }
        }
    }
    if (driver == nullptr || driver->open == nullptr) return E_NOT_SUPPORTED;
    return driver->open(handle, name, mode);
}

std::int16_t io_request(Channel handle, std::uint16_t service_number, void* argument1,
                        void* argument2) {
    std::int16_t status = E_PENDING;
    Request request{service_number, &status, argument1, argument2};
    ChannelObject* top = handle->link;
    const std::int16_t refused = top->handler(top, &request);
    if (refused != 0) return refused;
    std::int16_t calls = 0;
    do {
        io_schedule();
        ++calls;
    } while (status == E_PENDING);
    if (calls > 1) sem_add(io_semaphore, std::int16_t(calls - 1));
    return status;
}

std::int16_t io_read(Channel handle, void* buffer, std::uint16_t length) {
    // A listing driver takes argument 2 as an info record; the room behind the count keeps
    // such a reply inside this frame.
    union {
        std::uint16_t count;
        std::uint8_t room[16];
    } argument{};
    argument.count = length;
    const std::int16_t result = io_request(handle, service::read, buffer, &argument);
    if (result < 0) return result;
    return std::int16_t(argument.count);
}

std::int16_t io_write(Channel handle, const void* buffer, std::uint16_t length) {
    std::uint16_t count = length;
    return io_request(handle, service::write, const_cast<void*>(buffer), &count);
}

std::int16_t io_seek(Channel handle, std::uint16_t mode, std::int32_t* position) {
    std::uint16_t seek = mode;
    return io_request(handle, service::seek, &seek, position);
}

std::int16_t io_close(Channel handle) {
    if (handle == nullptr) return 0;
    return io_request(handle, service::close, nullptr, nullptr);
}

void io_complete(Request* request, std::int16_t status) {
    *request->status = status;
    io_signal();
}

void io_signal() { sem_signal(io_semaphore); }
void io_schedule() { sem_wait(io_semaphore); }

// ---- Registry -------------------------------------------------------------------------------
void io_init(DriverNode* const* chains) {
    io_semaphore = sem_create(0);
    for (DriverNode* const* chain = chains; chain != nullptr && *chain != nullptr; ++chain) {
        DriverNode* node = *chain;
        while (node != nullptr) {
            DriverNode* next = node->next;  // registering overwrites it
            register_driver(node);
            node = next;
        }
    }
    exit_list_add(&io_exit_node, run_driver_exit_hooks);
}

// ---- Channels -------------------------------------------------------------------------------
// The heap hands out blocks on 16-bit boundaries; objects that hold host pointers are placed
// on the next 8-byte boundary inside a slightly larger block, with the distance kept in the
// byte before the object.
constexpr std::uintptr_t object_alignment = 8;

void* object_alloc(std::uint16_t size) {
    if (size > 0xFFFF - object_alignment) return nullptr;
    auto* block = static_cast<std::uint8_t*>(heap_alloc(std::uint16_t(size + object_alignment)));
    if (block == nullptr) return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(block) + 1;
    const std::uintptr_t distance = ((address + object_alignment - 1) & ~(object_alignment - 1)) -
                                    reinterpret_cast<std::uintptr_t>(block);
    std::uint8_t* object = block + distance;
    object[-1] = std::uint8_t(distance);
    return object;
}

void object_free(void* object) {
    if (object == nullptr) return;
    auto* bytes = static_cast<std::uint8_t*>(object);
    heap_free(bytes - bytes[-1]);
}

std::int16_t channel_new(Channel* handle, std::uint16_t size, RequestHandler handler) {
    if (size < sizeof(ChannelObject)) size = sizeof(ChannelObject);
    void* memory = object_alloc(size);
    if (memory == nullptr) return E_NO_MEMORY;
    std::memset(memory, 0, size);
    auto* object = static_cast<ChannelObject*>(memory);
    object->handler = handler;
    object->link = object;
    *handle = object;
    return 0;
}

std::int16_t common_handler(ChannelObject* object, Request* request) {
    switch (request->service) {
    case service::invalid: unrecoverable_error(stop_invalid_service);
    case service::close:
        object->handler = closed_object_handler;
        object_free(object);
        io_complete(request, 0);
        return 0;
    case service::nothing: io_complete(request, 0); return 0;
    case service::push: {
        auto* layer = static_cast<ChannelObject*>(request->argument1);
        layer->link = object->link;
        object->link = layer;
        io_complete(request, 0);
        return 0;
    }
    case service::pop:
        object->link = object->link->link;
        io_complete(request, 0);
        return 0;
    default: return E_NOT_SUPPORTED;
    }
}

// ---- Semaphores -----------------------------------------------------------------------------
std::int16_t sem_create(std::int16_t initial_count) {
    if (initial_count < 0) unrecoverable_error(stop_negative_count);
    const bool enabled = pc::cpu_interrupts_enabled();
    pc::cpu_cli();
    std::int16_t number = -1;
    for (int i = 0; i < semaphore_count; ++i) {
        if (semaphores[i] == semaphore_free) {
            semaphores[i] = initial_count;
            number = std::int16_t(i);
            break;
        }
    }
    if (enabled) pc::cpu_sti();
    return number;
}

void sem_add(std::int16_t number, std::int16_t amount) {
    check_semaphore(number);
    const bool enabled = pc::cpu_interrupts_enabled();
    pc::cpu_cli();
    semaphores[number] = std::int16_t(semaphores[number] + amount);
    if (enabled) pc::cpu_sti();
}

void sem_wait(std::int16_t number) {
    sem_add(number, -1);
    if (semaphores[number] >= 0) return;
    heap_check();
    while (semaphores[number] < 0) {
        if (data_group_base != nullptr) {
            std::uint16_t guard;
            std::memcpy(&guard, data_group_base, sizeof guard);
            if (guard != data_guard) unrecoverable_error(stop_guard_word);
        }
        pc::cpu_halt();
    }
}

void sem_signal(std::int16_t number) { sem_add(number, 1); }

std::int16_t sem_count(std::int16_t number) {
    if (number < 0 || number >= semaphore_count) return semaphore_free;
    return semaphores[number];
}

void io_reset_for_tests() {
    for (auto& s : slot_table) s = nullptr;
    registry = nullptr;
    default_driver = nullptr;
    for (auto& s : semaphores) s = semaphore_free;
    io_semaphore = -1;
}
