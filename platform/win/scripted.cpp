// Scripted launcher, manual clock and scripted dialogs for tests.
#include "platform/win/scripted.h"

#include <algorithm>
#include <cmath>

namespace win {

DWORD ScriptedLauncher::Start(const StartRequest& request) {
  started_.push_back(request);
  Script script;
  if (!scripts_.empty()) {
    script = std::move(scripts_.front());
    scripts_.pop_front();
  }
  if (script.startFails)
    throw RuntimeError(rt_error::FileNotFound, QStringLiteral("File not found"));
  DWORD id = nextId_;
  nextId_ += 4;
  running_[id] = Running{request, std::move(script), false};
  return id;
}

bool ScriptedLauncher::Exists(DWORD processId) {
  auto it = running_.find(processId);
  return it != running_.end() && !it->second.script.openFails;
}

bool ScriptedLauncher::QueryExitCode(DWORD processId, DWORD* exitCode) {
  auto it = running_.find(processId);
  if (it == running_.end() || it->second.script.openFails) return false;
  ++polls_;
  Running& run = it->second;
  if (!run.ended && run.script.runningPolls > 0) {
    --run.script.runningPolls;
    *exitCode = STILL_ACTIVE;
    return true;
  }
  if (!run.ended) {
    run.ended = true;
    if (run.script.onExit) {
      // Copied: the action may start further programs, which changes the table.
      auto onExit = run.script.onExit;
      StartRequest request = run.request;
      onExit(request);
    }
    running_.at(processId).endedAt = Now();
  }
  *exitCode = running_.at(processId).script.exitCode;
  return true;
}

QStringList ScriptedLauncher::OutputTail(DWORD processId, int count) {
  auto it = running_.find(processId);
  if (it == running_.end()) return {};
  const QStringList& output = it->second.script.output;
  return output.mid(std::max<qsizetype>(0, output.size() - count));
}

void ScriptedLauncher::EndWindow(DWORD processId, const QString& lastLine) {
  auto it = running_.find(processId);
  if (it == running_.end() || !it->second.ended) return;
  windowEnds_ << lastLine;
  it->second.held = !lastLine.isEmpty();
}

bool ScriptedLauncher::WindowOpen(DWORD processId) {
  auto it = running_.find(processId);
  if (it == running_.end() || !it->second.held || it->second.script.heldPolls <= 0) return false;
  --it->second.script.heldPolls;
  return true;
}

bool ScriptedLauncher::QueryEndTime(DWORD processId, double* when) {
  auto it = running_.find(processId);
  if (it == running_.end() || !it->second.ended) return false;
  *when = it->second.endedAt;
  return true;
}

void ScriptedLauncher::Release(DWORD processId) {
  auto it = running_.find(processId);
  if (it != running_.end() && it->second.ended) running_.erase(it);
}

int ScriptedLauncher::OpenProcesses() const { return static_cast<int>(running_.size()); }

double ManualClock::Timer() {
  double fraction = now_ - std::floor(now_);
  return fraction * 86400.0;
}

void ManualClock::Wait(int ms) {
  ++waits_;
  AdvanceSeconds(ms / 1000.0);
}

int ScriptedDialogs::MsgBox(const QString& prompt, int buttons, const QString& title) {
  Shown shown{prompt, buttons, title};
  shown_.push_back(shown);
  if (onMsgBox) onMsgBox(shown);
  if (!msgBoxAnswers_.empty()) {
    int answer = msgBoxAnswers_.front();
    msgBoxAnswers_.pop_front();
    return answer;
  }
  // The default button of the box.
  static const int results[6][3] = {
      {vbOK, vbOK, vbOK},      {vbOK, vbCancel, vbCancel}, {vbAbort, vbRetry, vbIgnore},
      {vbYes, vbNo, vbCancel}, {vbYes, vbNo, vbNo},        {vbRetry, vbCancel, vbCancel},
  };
  int kind = buttons & 7;
  if (kind > 5) kind = 0;
  int which = (buttons & vbDefaultButton3) ? 2 : (buttons & vbDefaultButton2) ? 1 : 0;
  return results[kind][which];
}

QString ScriptedDialogs::ShowSave(const FileDialogRequest& request) {
  fileRequests_.push_back(request);
  if (fileAnswers_.empty()) return QString();
  QString answer = fileAnswers_.front();
  fileAnswers_.pop_front();
  return answer;
}

QString ScriptedDialogs::ShowOpen(const FileDialogRequest& request) { return ShowSave(request); }

}  // namespace win
