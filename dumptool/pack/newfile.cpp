// New files: 5Bh create new, after 41h for an earlier plain file of the name. The DOS layer
// answers 5Bh with error 80 (file exists) only for a plain file that no other name shares;
// for any other entry it answers error 5, which is where the name is left alone.
#include "dumptool/pack/newfile.h"

#include "support/dos_call.h"
#include "support/errors.h"
#include "support/io.h"

const char* dos_form(const char* name, char* buffer) {
    if (name_parse(name, nullptr, buffer, nullptr) != 0) return name;
    return buffer + node_prefix_length;
}

int entry_attributes(const char* name) {
    char buffer[parsed_name_size];
    RegisterRecord r;
    r.ax = 0x4300;
    r.ptr = const_cast<char*>(dos_form(name, buffer));
    if (call_dos(r, r) != 0) return -1;
    return r.cx;
}

std::int16_t delete_file(const char* name) {
    char buffer[parsed_name_size];
    RegisterRecord r;
    r.ax = 0x4100;
    r.ptr = const_cast<char*>(dos_form(name, buffer));
    return call_dos(r, r);
}

std::int16_t slot_create_new(const char* name, std::int16_t flag, bool& in_the_way) {
    in_the_way = false;
    const std::int16_t slot = slot_create(name, flag);
    if (slot != E_EXISTS) {
        if (slot < 0 && entry_attributes(name) >= 0) in_the_way = true;
        return slot;
    }
    const std::int16_t deleted = delete_file(name);
    if (deleted != 0) {
        in_the_way = true;
        return deleted;
    }
    return slot_create(name, flag);
}
