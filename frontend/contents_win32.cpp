// The contents view's run of the inspector on Windows (see the header).
//
// The inspector's standard output is a named pipe whose end here is read overlapped, so that
// the one thread of a run can wait for more output, for the deadline and for a cancel at once.
#include "frontend/contents_win32.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/win/utf16_win32.h"
#include "platform/win/win32_handle.h"

namespace frontend {

namespace {

using win::Handle;

// The exit code of an inspector killed at the deadline or by a cancel; never judged, since
// either says why the run ended.
constexpr UINT kKilledExitCode = 128 + 9;
// How long an inspector that was killed may take to go before the run gives up waiting.
constexpr DWORD kKilledGoneMs = 10000;
constexpr DWORD kReadChunk = 1 << 16;

// One word of a command line, quoted so that the C run time's split of the line gives it
// back as it stands: backslashes count only before a double quote, so those are doubled there
// and at the end (before the closing quote), and a double quote of the word is escaped.
std::wstring Quoted(std::wstring_view word) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  quoted += L'"';
  return quoted;
}

std::wstring JoinWide(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  if (folder.back() == L'\\' || folder.back() == L'/') return folder + name;
  return folder + L'\\' + name;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A pipe for a child's standard output: this process's end, readable overlapped and not
// inherited, and the child's, inheritable. Both invalid when it cannot be made.
struct OutputPipe {
  Handle ours;
  Handle theirs;
};

void MakeOutputPipe(OutputPipe& pipe, WPARAM run) {
  static std::atomic<unsigned> made{0};
  // A name of this process alone; the first instance flag refuses one someone made before.
  const std::wstring name = L"\\\\.\\pipe\\packvault-contents-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(run) +
                            L"-" + std::to_wstring(++made) + L"-" +
                            std::to_wstring(GetTickCount64());
  pipe.ours.Reset(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
      kReadChunk, 0, nullptr));
  if (!pipe.ours.valid()) return;
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  pipe.theirs.Reset(
      CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherited, OPEN_EXISTING, 0, nullptr));
  if (!pipe.theirs.valid()) pipe.ours.Close();
}

Handle OpenNul(DWORD access) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                            OPEN_EXISTING, 0, nullptr));
}

// Starts `program` with `commandLine`, its standard handles those given; it inherits those
// three handles and no other of this process (on a system that can say so). Null when it
// could not be started.
HANDLE StartChild(const std::wstring& program, std::wstring commandLine, HANDLE input,
                  HANDLE output, HANDLE error) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  HANDLE inherited[] = {input, output, error};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  DWORD flags = CREATE_NO_WINDOW;
  bool listed = false;
  if (size > 0 && InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    listed = true;
    if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  sizeof inherited, nullptr, nullptr)) {
      startup.lpAttributeList = attributes;
      startup.StartupInfo.cb = sizeof startup;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
  }
  if (!(flags & EXTENDED_STARTUPINFO_PRESENT)) startup.StartupInfo.cb = sizeof(STARTUPINFOW);
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      flags, nullptr, nullptr, &startup.StartupInfo, &process);
  if (listed) DeleteProcThreadAttributeList(attributes);
  if (!started) return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

}  // namespace

struct Win32ContentsReader::Run {
  WPARAM number = 0;
  std::string programFolder;
  std::string image;
  DWORD deadlineMs = 0;
  HWND notify = nullptr;
  UINT message = 0;

  Handle cancel;  // set: the run is to end without a result
  std::thread worker;
  std::atomic<bool> ended{false};  // `result` is in place and the message posted
  contents::Contents result;

  ~Run() {
    if (worker.joinable()) worker.join();
  }

  bool Cancelled() const { return WaitForSingleObject(cancel.get(), 0) == WAIT_OBJECT_0; }

  void Finish(contents::Contents contents) {
    result = std::move(contents);
    ended.store(true, std::memory_order_release);
    PostMessageW(notify, message, number, 0);
  }

  void Work() {
    std::optional<contents::Contents> read = Read();
    if (read && !Cancelled()) Finish(std::move(*read));
  }

  // The run's contents; nothing when it was cancelled.
  std::optional<contents::Contents> Read() {
    const std::wstring folder = win::Utf16FromUtf8(programFolder);
    const std::wstring program =
        JoinWide(folder, win::Utf16FromUtf8(contents::kInspectorName) + L".exe");
    if (!IsFile(program)) return contents::NotFound(programFolder);
    OutputPipe pipe;
    MakeOutputPipe(pipe, number);
    Handle input = OpenNul(GENERIC_READ);
    Handle error = OpenNul(GENERIC_WRITE);
    Handle readDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!pipe.ours.valid() || !input.valid() || !error.valid() || !readDone.valid())
      return contents::NotFound(programFolder);
    // The words go apart, so that any file name reaches the inspector as it stands.
    const std::wstring line = Quoted(program) + L" --json -- " + Quoted(win::Utf16FromUtf8(image));
    Handle process(StartChild(program, line, input.get(), pipe.theirs.get(), error.get()));
    // Only the inspector holds its end now: the pipe breaks when the inspector has gone.
    pipe.theirs.Close();
    input.Close();
    error.Close();
    if (!process.valid()) return contents::NotFound(programFolder);

    const ULONGLONG deadline = GetTickCount64() + deadlineMs;
    const auto remaining = [deadline] {
      const ULONGLONG now = GetTickCount64();
      return now >= deadline ? DWORD(0) : static_cast<DWORD>(deadline - now);
    };
    enum class End { Ran, Deadline, Cancel } end = End::Ran;
    std::string output;
    std::vector<char> chunk(kReadChunk);
    for (;;) {
      // Asked before each read too: output that keeps coming must not hold off either.
      if (Cancelled() || remaining() == 0) {
        end = Cancelled() ? End::Cancel : End::Deadline;
        break;
      }
      OVERLAPPED overlapped{};
      overlapped.hEvent = readDone.get();
      DWORD got = 0;
      if (!ReadFile(pipe.ours.get(), chunk.data(), kReadChunk, nullptr, &overlapped) &&
          GetLastError() != ERROR_IO_PENDING)
        break;  // the pipe has broken: the output is whole
      HANDLE waits[] = {cancel.get(), readDone.get()};
      const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, remaining());
      if (woke != WAIT_OBJECT_0 + 1) {
        // The read is given up, and waited for: it writes into `chunk`.
        CancelIoEx(pipe.ours.get(), &overlapped);
        GetOverlappedResult(pipe.ours.get(), &overlapped, &got, TRUE);
        end = woke == WAIT_OBJECT_0 ? End::Cancel : End::Deadline;
        break;
      }
      if (!GetOverlappedResult(pipe.ours.get(), &overlapped, &got, FALSE)) break;
      // Past the limit the rest is read and dropped, so that the inspector is not held up.
      output.append(chunk.data(),
                    std::min<std::size_t>(got, contents::kOutputLimit - output.size()));
    }
    if (end == End::Ran) {
      // The output can end before the inspector does.
      HANDLE waits[] = {cancel.get(), process.get()};
      const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, remaining());
      if (woke == WAIT_OBJECT_0)
        end = End::Cancel;
      else if (woke != WAIT_OBJECT_0 + 1)
        end = End::Deadline;
    }
    if (end != End::Ran) TerminateProcess(process.get(), kKilledExitCode);
    WaitForSingleObject(process.get(), end == End::Ran ? 0 : kKilledGoneMs);
    if (end == End::Cancel) return std::nullopt;
    DWORD exitCode = 0;
    GetExitCodeProcess(process.get(), &exitCode);
    return contents::FromRun(static_cast<int>(exitCode), end == End::Deadline, output);
  }
};

Win32ContentsReader::Win32ContentsReader() = default;

Win32ContentsReader::~Win32ContentsReader() { Cancel(); }

void Win32ContentsReader::Start(const std::string& programFolder, const std::string& image,
                                int deadlineMs, HWND notify, UINT message) {
  Cancel();
  image_ = image;
  auto run = std::make_unique<Run>();
  run->number = ++number_;
  run->programFolder = programFolder;
  run->image = image;
  run->deadlineMs = static_cast<DWORD>(deadlineMs > 0 ? deadlineMs : contents::kDeadlineMs);
  run->notify = notify;
  run->message = message;
  run->cancel.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Run* const started = run.get();
  run_ = std::move(run);
  if (started->cancel.valid()) {
    try {
      started->worker = std::thread([started] { started->Work(); });
      return;
    } catch (const std::system_error&) {
      // No thread for the run: it cannot be started, as when the inspector could not be.
    }
  }
  started->Finish(contents::NotFound(programFolder));
}

std::optional<std::pair<std::string, contents::Contents>> Win32ContentsReader::Take(
    WPARAM runNumber) {
  if (run_ == nullptr || runNumber != run_->number || !run_->ended.load(std::memory_order_acquire))
    return std::nullopt;
  // Its thread has nothing left to do but end.
  if (run_->worker.joinable()) run_->worker.join();
  std::pair<std::string, contents::Contents> taken{run_->image, std::move(run_->result)};
  run_.reset();
  return taken;
}

void Win32ContentsReader::Cancel() {
  if (run_ == nullptr) return;
  if (run_->cancel.valid()) SetEvent(run_->cancel.get());
  if (run_->worker.joinable()) run_->worker.join();
  run_.reset();
}

}  // namespace frontend
