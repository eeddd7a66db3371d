// The DOS packed date and time of the file services, both ways: what a search (4Eh, 4Fh)
// and 57h report from a host file's modification time, and the host time 57h sets.
#include <ctime>

#include "platform/dos/files_internal.h"

namespace dos::fs {

void dos_date_time(std::time_t t, std::uint16_t* date, std::uint16_t* time) {
    std::tm tm{};
    host::local_time(t, tm);
    int year = tm.tm_year + 1900;
    if (year < 1980) {
        *date = (1 << 5) | 1;
        *time = 0;
        return;
    }
    if (year > 2107) year = 2107;
    *date = std::uint16_t(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *time = std::uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

std::time_t host_time(std::uint16_t date, std::uint16_t time) {
    std::tm tm{};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    tm.tm_isdst = -1;  // the host's rule for that day
    return std::mktime(&tm);
}

}  // namespace dos::fs
