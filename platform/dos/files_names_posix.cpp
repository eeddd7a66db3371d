// The names of host folders by their upper case, for the lookups of the name resolver that
// the exact name misses (every file a program creates is such a miss).
//
// How this works. The first miss in a folder lists it once into a table and puts an inotify
// watch on it; before every later lookup the queued events (entries created, deleted, moved
// in or out, whoever made them) are applied to the table, so it answers as a fresh listing
// would without reading the folder. A table belongs to the folder's device and inode, which
// are checked on every lookup, so a path that comes to name another folder is never answered
// from the old one's table. Where the events cannot be trusted to tell every change
// (inotify unavailable, a queue overflow, file systems shared with other machines), the
// caller lists the folder as before. Host names are kept by their DOS key (the upper case of
// their code page 850 form); a host name without a DOS form is not kept, no DOS name finds
// it. Of several spellings of one key the first in byte order is the answer, as a listing
// would choose.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/dos/files_internal.h"

namespace dos::fs {
namespace {

constexpr std::uint32_t entry_events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t folder_gone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
constexpr std::size_t tables_kept = 8;

struct FolderTable {
    dev_t device = 0;
    ino_t inode = 0;
    int watch = -1;
    unsigned long used = 0;  // for dropping the least recently used table
    // DOS key to the host names that fold to it, in listing order.
    std::unordered_map<std::string, std::vector<std::string>> names;

    void add(const std::string& host_name) {
        std::string key;
        if (!dos_key(host_name, key)) return;
        std::vector<std::string>& spellings = names[key];
        for (const std::string& s : spellings)
            if (s == host_name) return;
        spellings.push_back(host_name);
    }
    void remove(const std::string& host_name) {
        std::string key;
        if (!dos_key(host_name, key)) return;
        const auto it = names.find(key);
        if (it == names.end()) return;
        std::vector<std::string>& spellings = it->second;
        for (auto s = spellings.begin(); s != spellings.end(); ++s) {
            if (*s == host_name) {
                spellings.erase(s);
                break;
            }
        }
        if (spellings.empty()) names.erase(it);
    }
};

int events = -1;              // the inotify descriptor, -1 when none is open
bool events_refused = false;  // inotify could not be had: list every time
std::vector<FolderTable> tables;
unsigned long lookups = 0;

void drop_table(std::size_t index, bool remove_watch) {
    if (remove_watch) ::inotify_rm_watch(events, tables[index].watch);
    tables.erase(tables.begin() + std::ptrdiff_t(index));
}

void drop_all_tables() {
    while (!tables.empty()) drop_table(tables.size() - 1, true);
}

FolderTable* table_of_watch(int watch) {
    for (FolderTable& t : tables)
        if (t.watch == watch) return &t;
    return nullptr;
}

void apply(const inotify_event& e) {
    if (e.mask & IN_Q_OVERFLOW) {
        drop_all_tables();
        return;
    }
    FolderTable* t = table_of_watch(e.wd);
    if (t == nullptr) return;
    // A change of the folder's own attributes may take away the right to list it.
    if ((e.mask & folder_gone) || ((e.mask & IN_ATTRIB) && e.len == 0)) {
        drop_table(std::size_t(t - tables.data()), (e.mask & IN_IGNORED) == 0);
        return;
    }
    if (e.len == 0) return;
    const std::string name(e.name);
    if (e.mask & (IN_CREATE | IN_MOVED_TO)) t->add(name);
    if (e.mask & (IN_DELETE | IN_MOVED_FROM)) t->remove(name);
}

// Applies every queued event; false when the events can no longer be trusted.
bool drain_events() {
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t n = ::read(events, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        if (n <= 0) {
            drop_all_tables();
            return false;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            apply(*e);
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
        // Room for one more event of the longest name left over: the queue was empty.
        if (std::size_t(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer) return true;
    }
}

// File systems whose folders other machines may change without an event here.
bool shared_with_other_machines(const std::string& folder) {
    struct statfs s {};
    if (::statfs(folder.c_str(), &s) != 0) return true;
    switch (static_cast<unsigned long>(s.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE
    case 0x01021997UL:  // 9P
    case 0x00C36400UL:  // Ceph
    case 0x5346414FUL:  // AFS
    case 0x73757245UL:  // Coda
        return true;
    default: return false;
    }
}

// A new table for the folder of `device` and `inode` at `folder`: the watch first, then the
// listing, so that no change falls between them. Null when the folder cannot be watched.
FolderTable* new_table(const std::string& folder, const struct stat& st) {
    if (shared_with_other_machines(folder)) return nullptr;
    const int watch =
        ::inotify_add_watch(events, folder.c_str(),
                            entry_events | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (watch < 0) return nullptr;
    if (FolderTable* same = table_of_watch(watch)) return same;
    DIR* dir = ::opendir(folder.c_str());
    struct stat listed {};
    if (dir == nullptr || ::fstat(::dirfd(dir), &listed) != 0 || listed.st_dev != st.st_dev ||
        listed.st_ino != st.st_ino) {
        if (dir != nullptr) ::closedir(dir);
        ::inotify_rm_watch(events, watch);
        return nullptr;
    }
    if (tables.size() >= tables_kept) {
        std::size_t oldest = 0;
        for (std::size_t i = 1; i < tables.size(); ++i)
            if (tables[i].used < tables[oldest].used) oldest = i;
        drop_table(oldest, true);
    }
    FolderTable t;
    t.device = st.st_dev;
    t.inode = st.st_ino;
    t.watch = watch;
    while (dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0) t.add(n);
    }
    ::closedir(dir);
    tables.push_back(std::move(t));
    return &tables.back();
}

// The table of the folder at `folder`, up to date; null when there is none to trust.
FolderTable* table_of(const std::string& folder) {
    if (events_refused) return nullptr;
    if (events < 0) {
        events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (events < 0) {
            events_refused = true;
            return nullptr;
        }
    }
    if (!drain_events()) {
        forget_folder_names();
        events_refused = true;
        return nullptr;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    FolderTable* t = nullptr;
    for (FolderTable& candidate : tables)
        if (candidate.device == st.st_dev && candidate.inode == st.st_ino) t = &candidate;
    if (t == nullptr) t = new_table(folder, st);
    if (t != nullptr) t->used = ++lookups;
    return t;
}

}  // namespace

FolderLookup lookup_folder_name(const std::string& folder, const std::string& component) {
    FolderLookup result;
    const FolderTable* t = table_of(folder);
    if (t == nullptr) return result;
    const auto it = t->names.find(upper(component));
    if (it == t->names.end()) {
        result.answered = true;
        return result;
    }
    result.answered = true;
    for (const std::string& spelling : it->second)
        if (result.found.empty() || chosen_before(spelling, result.found)) result.found = spelling;
    return result;
}

void forget_folder_names() {
    tables.clear();
    if (events >= 0) ::close(events);
    events = -1;
    events_refused = false;
    lookups = 0;
}

}  // namespace dos::fs
