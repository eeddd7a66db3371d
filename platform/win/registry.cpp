// Registry functions over the per-user store file.
//
// The store is a text file:
//   packvault registry 1
//   key<TAB>path                                  one line per key (the root is implied)
//   value<TAB>path<TAB>name<TAB>type<TAB>hex      one line per value
//   end
// Paths and names are escaped (store_file.h); data is hexadecimal. A file without the first
// or the last line, or with any line that does not parse, is unreadable as a whole.
#include "platform/win/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/win/store_file.h"

namespace win {

namespace {

constexpr const char* kHeader = "packvault registry 1";
constexpr const char* kTrailer = "end";

std::string Upper(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

struct Value {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
};

struct Key {
  std::string path;                     // as created
  std::map<std::string, Value> values;  // by upper-case name
};

// The whole tree, keys by upper-case path; "" is the root of the hive.
struct Tree {
  std::map<std::string, Key> keys;
};

struct OpenKey {
  std::string path;  // upper case
  REGSAM access = 0;
};

struct State {
  std::mutex mutex;
  std::string storeFile;  // empty: default
  std::function<void(const char*)> saveHook;
  std::map<std::uintptr_t, OpenKey> handles;
  std::uintptr_t nextHandle = 0x1000;
  bool reportedUnreadable = false;
  bool storeBlocked = false;  // an unreadable store could not be kept aside: never overwrite it
  std::string problem;        // the report on it for the user, until taken
};

State& state() {
  static State s;
  return s;
}

std::string StorePath(State& s) {
  return s.storeFile.empty() ? store::ConfigFolder() + "/registry" : s.storeFile;
}

std::string ToHex(const std::string& data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::optional<std::string> FromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]);
    int lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

void AddKey(Tree& tree, const std::string& path) {
  // Every key on the way exists too.
  size_t pos = 0;
  while (true) {
    size_t next = path.find('\\', pos);
    std::string prefix = next == std::string::npos ? path : path.substr(0, next);
    std::string upperPrefix = Upper(prefix);
    if (tree.keys.find(upperPrefix) == tree.keys.end()) tree.keys[upperPrefix].path = prefix;
    if (next == std::string::npos) break;
    pos = next + 1;
  }
}

// A tree holding the hive's root key alone.
Tree EmptyTree() {
  Tree tree;
  tree.keys[""].path = "";
  return tree;
}

std::optional<Tree> Parse(const std::string& content) {
  Tree tree = EmptyTree();
  std::istringstream in(content);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return std::nullopt;
  bool ended = false;
  while (std::getline(in, line)) {
    if (ended) return std::nullopt;  // nothing may follow the trailer
    if (line == kTrailer) {
      ended = true;
      continue;
    }
    std::vector<std::string> f = SplitTabs(line);
    if (f[0] == "key" && f.size() == 2) {
      auto path = store::Unescape(f[1]);
      if (!path || path->empty()) return std::nullopt;
      AddKey(tree, *path);
    } else if (f[0] == "value" && f.size() == 5) {
      auto path = store::Unescape(f[1]);
      auto name = store::Unescape(f[2]);
      auto data = FromHex(f[4]);
      char* end = nullptr;
      unsigned long type = std::strtoul(f[3].c_str(), &end, 10);
      if (!path || !name || !data || f[3].empty() || *end != '\0' || type > 0xFFFFFFFFul) {
        return std::nullopt;
      }
      if (!path->empty()) AddKey(tree, *path);
      Key& key = tree.keys[Upper(*path)];
      key.values[Upper(*name)] = Value{*name, static_cast<DWORD>(type), *data};
    } else {
      return std::nullopt;
    }
  }
  if (!ended) return std::nullopt;
  return tree;
}

std::string Serialise(const Tree& tree) {
  std::string out = std::string(kHeader) + "\n";
  for (const auto& [upper, key] : tree.keys) {
    if (!upper.empty()) out += "key\t" + store::Escape(key.path) + "\n";
    for (const auto& [n, value] : key.values) {
      out += "value\t" + store::Escape(key.path) + "\t" + store::Escape(value.name) + "\t" +
             std::to_string(value.type) + "\t" + ToHex(value.data) + "\n";
    }
  }
  out += std::string(kTrailer) + "\n";
  return out;
}

// Gives the unreadable store a name of its own beside it ("registry.unreadable-<time>", then
// "-2", "-3" ... when that is taken): a link and an unlink, so that an earlier copy kept in
// the same second, by this process or another, is never replaced.
bool KeepAside(const std::string& path, std::string* aside) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  const std::string base = path + ".unreadable-" + stamp;
  for (int n = 1; n < 1000; ++n) {
    std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    if (::link(path.c_str(), name.c_str()) == 0) {
      ::unlink(path.c_str());
      *aside = name;
      return true;
    }
    if (errno == EPERM) {
      // A folder cannot be linked: it is renamed, to a name that is free.
      struct stat st;
      if (::lstat(name.c_str(), &st) == 0) continue;
      if (::rename(path.c_str(), name.c_str()) != 0) return false;
      *aside = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Reads the store; an unreadable one is reported, kept aside and taken as empty.
Tree Load(State& s) {
  std::string path = StorePath(s);
  std::string reason;
  std::optional<std::string> content = store::ReadWholeFile(path, &reason);
  if (content) {
    if (auto tree = Parse(*content)) return *tree;
    reason = "not a settings store or damaged";
  } else if (errno == ENOENT) {
    return EmptyTree();
  }
  std::string aside;
  bool kept = KeepAside(path, &aside);
  if (!kept) s.storeBlocked = true;
  if (!s.reportedUnreadable) {
    s.reportedUnreadable = true;
    if (kept) {
      std::fprintf(stderr,
                   "packvault: cannot read the settings store %s: %s; kept as %s, "
                   "starting with empty settings\n",
                   path.c_str(), reason.c_str(), aside.c_str());
      s.problem = "Packvault cannot read its settings store\n" + path + "\n(" + reason +
                  ").\nIt was kept as\n" + aside +
                  "\nand Packvault starts with empty settings: port, folder and recently used "
                  "images.";
    } else {
      std::fprintf(stderr,
                   "packvault: cannot read the settings store %s: %s; it could not be kept "
                   "aside either, so settings will not be saved\n",
                   path.c_str(), reason.c_str());
      s.problem = "Packvault cannot read its settings store\n" + path + "\n(" + reason +
                  ").\nIt could not be kept aside either, so settings will not be saved.";
    }
  }
  return EmptyTree();
}

bool Save(State& s, const Tree& tree) {
  if (s.storeBlocked) return false;
  return store::ReplaceFile(StorePath(s), Serialise(tree), s.saveHook);
}

// The key a handle stands for; nullopt for an unknown handle.
std::optional<OpenKey> Resolve(State& s, HKEY key) {
  if (key == HKEY_CURRENT_USER) return OpenKey{"", KEY_ALL_ACCESS};
  auto it = s.handles.find(reinterpret_cast<std::uintptr_t>(key));
  if (it == s.handles.end()) return std::nullopt;
  return it->second;
}

// Joins a parent path and a sub-key path (separators trimmed); nullopt for an empty part.
std::optional<std::string> Join(const std::string& parent, const char* subKey) {
  std::string sub = subKey != nullptr ? subKey : "";
  while (!sub.empty() && sub.front() == '\\') sub.erase(sub.begin());
  while (!sub.empty() && sub.back() == '\\') sub.pop_back();
  if (sub.find("\\\\") != std::string::npos) return std::nullopt;
  if (sub.empty()) return parent;
  return parent.empty() ? sub : parent + "\\" + sub;
}

// The full path of `subKey` below the open key `parent`: ERROR_KEY_DELETED when the parent
// is gone from the tree, `badName` when the sub-key's name cannot be joined.
LONG SubKeyPath(const Tree& tree, const OpenKey& parent, const char* subKey, LONG badName,
                std::string* path) {
  auto parentKey = tree.keys.find(parent.path);
  if (parentKey == tree.keys.end()) return ERROR_KEY_DELETED;
  auto joined = Join(parentKey->second.path, subKey);
  if (!joined) return badName;
  *path = *joined;
  return ERROR_SUCCESS;
}

HKEY NewHandle(State& s, const std::string& upperPath, REGSAM access) {
  std::uintptr_t id = s.nextHandle;
  s.nextHandle += 4;
  s.handles[id] = OpenKey{upperPath, access};
  return reinterpret_cast<HKEY>(id);
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD /*options*/, REGSAM samDesired,
                   HKEY* result) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  auto parent = Resolve(s, key);
  if (!parent) return ERROR_INVALID_HANDLE;
  Tree tree = Load(s);
  std::string path;
  LONG error = SubKeyPath(tree, *parent, subKey, ERROR_FILE_NOT_FOUND, &path);
  if (error != ERROR_SUCCESS) return error;
  std::string upper = Upper(path);
  if (tree.keys.find(upper) == tree.keys.end()) return ERROR_FILE_NOT_FOUND;
  *result = NewHandle(s, upper, samDesired);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyA(HKEY key, const char* subKey, HKEY* result) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  auto parent = Resolve(s, key);
  if (!parent) return ERROR_INVALID_HANDLE;
  store::FileLock fileLock(StorePath(s));
  Tree tree = Load(s);
  std::string path;
  LONG error = SubKeyPath(tree, *parent, subKey, ERROR_INVALID_PARAMETER, &path);
  if (error != ERROR_SUCCESS) return error;
  std::string upper = Upper(path);
  if (tree.keys.find(upper) == tree.keys.end()) {
    AddKey(tree, path);
    if (!Save(s, tree)) return ERROR_WRITE_FAULT;
  }
  *result = NewHandle(s, upper, KEY_ALL_ACCESS);
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                      DWORD* cbData) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto open = Resolve(s, key);
  if (!open) return ERROR_INVALID_HANDLE;
  if ((open->access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (data != nullptr && cbData == nullptr) return ERROR_INVALID_PARAMETER;
  Tree tree = Load(s);
  auto k = tree.keys.find(open->path);
  if (k == tree.keys.end()) return ERROR_KEY_DELETED;
  auto v = k->second.values.find(Upper(valueName != nullptr ? valueName : ""));
  if (v == k->second.values.end()) return ERROR_FILE_NOT_FOUND;
  const Value& value = v->second;
  DWORD size = static_cast<DWORD>(value.data.size());
  if (data != nullptr && *cbData < size) {
    *cbData = size;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr) std::memcpy(data, value.data.data(), size);
  if (cbData != nullptr) *cbData = size;
  if (type != nullptr) *type = value.type;
  return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, const char* valueName, DWORD /*reserved*/, DWORD type,
                    const BYTE* data, DWORD cbData) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto open = Resolve(s, key);
  if (!open) return ERROR_INVALID_HANDLE;
  if ((open->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (data == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
  store::FileLock fileLock(StorePath(s));
  Tree tree = Load(s);
  auto k = tree.keys.find(open->path);
  if (k == tree.keys.end()) return ERROR_KEY_DELETED;
  std::string name = valueName != nullptr ? valueName : "";
  std::string bytes = cbData != 0 ? std::string(reinterpret_cast<const char*>(data), cbData) : "";
  k->second.values[Upper(name)] = Value{name, type, bytes};
  if (!Save(s, tree)) return ERROR_WRITE_FAULT;
  return ERROR_SUCCESS;
}

LONG RegDeleteKeyA(HKEY key, const char* subKey) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto parent = Resolve(s, key);
  if (!parent) return ERROR_INVALID_HANDLE;
  store::FileLock fileLock(StorePath(s));
  Tree tree = Load(s);
  std::string path;
  LONG error = SubKeyPath(tree, *parent, subKey, ERROR_FILE_NOT_FOUND, &path);
  if (error != ERROR_SUCCESS) return error;
  std::string upper = Upper(path);
  if (upper.empty()) return ERROR_ACCESS_DENIED;  // the hive itself
  auto k = tree.keys.find(upper);
  if (k == tree.keys.end()) return ERROR_FILE_NOT_FOUND;
  std::string childPrefix = upper + "\\";
  auto next = tree.keys.lower_bound(childPrefix);
  if (next != tree.keys.end() && next->first.compare(0, childPrefix.size(), childPrefix) == 0) {
    return ERROR_ACCESS_DENIED;  // still has sub-keys
  }
  tree.keys.erase(k);
  if (!Save(s, tree)) return ERROR_WRITE_FAULT;
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
  return s.handles.erase(reinterpret_cast<std::uintptr_t>(key)) == 1 ? ERROR_SUCCESS
                                                                     : ERROR_INVALID_HANDLE;
}

std::string RegistryStoreFile() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return StorePath(s);
}

void SetRegistryStoreFile(const std::string& path) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.storeFile = path;
  s.reportedUnreadable = false;
  s.storeBlocked = false;
  s.problem.clear();
}

std::string TakeRegistryProblem() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return std::exchange(s.problem, std::string());
}

void SetRegistrySaveHook(std::function<void(const char* step)> hook) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.saveHook = std::move(hook);
}

}  // namespace win
