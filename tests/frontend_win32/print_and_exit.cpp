// A stand-in for the dump tool in the backup host's tests: prints the lines "line 1" to
// "line <count>" to its window, stays a while so that the window can be read, and exits with
// the code it was given.
//   print_and_exit.exe <exit code> <count> [<milliseconds to stay>]
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int code = std::atoi(argv[1]);
  const int count = std::atoi(argv[2]);
  const int stay = argc > 3 ? std::atoi(argv[3]) : 1500;
  for (int i = 1; i <= count; ++i) std::printf("line %d\n", i);
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(stay));
  return code;
}
