// A restore by the Windows host, run from the command line for a test under Wine: the shared
// restore over Win32WorkflowHost with no window, the maker's files from a folder of the test's
// and the DOSBox program given, as the Setup tab would choose it. Message boxes are not shown:
// each one's title and text go to stdout, between lines of their own, and counts as answered
// with OK.
//   restore_run.exe <image> <maker's folder> <DOSBox program>
#include <windows.h>

#include <cstdio>
#include <string>

#include "frontend/restore_core.h"
#include "frontend/workflow_host_win32.h"

namespace {

class NoWindow : public frontend::WorkflowWindow {
 public:
  HWND Owner() override { return nullptr; }
  void ShowAtWork(const std::string&) override {}
  void HideAtWork() override {}
  void Lock() override {}
  void Unlock() override {}
};

class PrintingHost : public frontend::Win32WorkflowHost {
 public:
  using Win32WorkflowHost::Win32WorkflowHost;
  int MsgBox(const std::string& text, int, const std::string& title) override {
    const std::string shown = "--- message box: " + title + "\n" + text + "\n--- end\n";
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
    return IDOK;
  }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fputs("usage: restore_run.exe <image> <maker's folder> <DOSBox program>\n", stderr);
    return 2;
  }
  const std::string image = frontend::Utf8FromWide(argv[1]);
  const std::string maker = frontend::Utf8FromWide(argv[2]);
  NoWindow window;
  // PAKBURN.PIF, where there is one, is taken from the program folder: the maker's folder too.
  PrintingHost host(window, frontend::Win32HostFolders{maker, maker, {}});
  host.SetChosenDosBox(frontend::Utf8FromWide(argv[3]));
  const frontend::restore::RestoreResult result =
      frontend::restore::RestoreImage(host, image, false);
  std::printf("--- restore ended%s\n", result.removeFirstEntry ? ", entry 1 to go" : "");
  return 0;
}
