// The contents view's run of the inspector on Windows: tpkinfo.exe from the program folder,
// given "--json -- <image>", its standard output read on a thread of the reader's own while
// the window goes on, and its end told to the window by a posted message. What the run gave is
// judged by frontend/contents_core.h, as on the other host.
//
// The inspector gets no console window, NUL for its standard input and standard error, and no
// handle of this process but those three. Past the deadline it is killed; past
// contents::kOutputLimit its output is dropped (and what is kept is then no report).
//
// Texts are UTF-8 at this interface and UTF-16 towards Windows.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "frontend/contents_core.h"

namespace frontend {

// One run at a time. Start returns at once; when the run has ended (or there was no inspector
// to start) `message` is posted to `notify` with the run's number as its WPARAM, and Take with
// that number gives the image and its contents, once. A Start while a run goes on ends that
// run first; Cancel ends it without a result. A message of an earlier run that comes late gives
// nothing from Take.
class Win32ContentsReader {
 public:
  Win32ContentsReader();
  // Cancels the run going on and waits for its thread: none is left behind.
  ~Win32ContentsReader();
  Win32ContentsReader(const Win32ContentsReader&) = delete;
  Win32ContentsReader& operator=(const Win32ContentsReader&) = delete;

  // `deadlineMs` of 0 or less is contents::kDeadlineMs. `notify` is a window of the thread
  // that calls Take.
  void Start(const std::string& programFolder, const std::string& image, int deadlineMs,
             HWND notify, UINT message);
  // The result of run `runNumber` when it is the current run and has ended; nothing for any
  // other, for one that was cancelled or taken already, or while it goes on.
  std::optional<std::pair<std::string, contents::Contents>> Take(WPARAM runNumber);
  // Ends the run going on, if any, and waits until its inspector has gone; no result comes.
  void Cancel();
  // True from a Start until its result is taken or the run is cancelled.
  bool Running() const { return run_ != nullptr; }
  // The image of the run going on, or of the last one.
  const std::string& Image() const { return image_; }

 private:
  struct Run;

  std::unique_ptr<Run> run_;  // the run going on; null between runs
  WPARAM number_ = 0;         // the number of the latest run started
  std::string image_;
};

}  // namespace frontend
