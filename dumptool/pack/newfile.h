// New files of the dump tool. Every file the tool writes (the image while it is received, the
// split files) is created new with DOS 5Bh, never opened and cut to length 0 in place as 3Ch
// does, so that its bytes cannot reach any other file: not the file that a second name (a
// hard link) shares, not the image itself. A plain file that only this name reaches is
// deleted first (41h) and the name made anew; anything else under the name is left as it is.
#pragma once

#include <cstdint>

#include "support/names.h"

// The name as the library's name expansion hands it to DOS (drive, folder, the library's
// upper-casing), so that calls made directly meet the very file that the slots open; `buffer`
// holds parsed_name_size bytes. The name itself when it cannot be expanded.
const char* dos_form(const char* name, char* buffer);

// DOS 43h: the attributes of the entry of that name, or -1 when there is none.
int entry_attributes(const char* name);

// DOS 41h: removes the file; 0 or the library error. Made directly: the library's file_delete
// first finds the name with a directory search, which a name with two dots does not pass.
std::int16_t delete_file(const char* name);

// Creates `name` as a new file and opens it in a slot (`flag` as for slot_create): the slot,
// or the library error. An earlier plain file of that name that no other name shares is
// deleted first. When an entry of the name is there and cannot be replaced so (a link, a file
// with a second name, a FIFO, a device, a folder, a read-only file, a file held open, as the
// image is while it is split), `in_the_way` is set and the entry stays as it was.
std::int16_t slot_create_new(const char* name, std::int16_t flag, bool& in_the_way);
