// The shared workflows' host on Linux: each operation of frontend/backup_core.h and
// frontend/restore_core.h given the meaning it has in this layer (the file-system object, the
// long-name files, the staging folder, the console launcher and the window's dialogs), with the
// layer's run-time errors raised as the core's. One object serves a backup or a restore.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "frontend/BackupWorkflow.h"
#include "frontend/RestoreWorkflow.h"
#include "frontend/backup_core.h"
#include "frontend/restore_core.h"
#include "platform/win/run_folder.h"
#include "platform/win/runtime.h"
#include "platform/win/types.h"

namespace frontend::layer {

// The files that PAKDUMP needs beside it from the program folder, in the order they are
// copied; the code file comes after them from where BackupCodeFile finds it.
inline const QStringList kToolFiles = {QStringLiteral("PAKDUMP.EXE"),
                                       QStringLiteral("PAKDUMP.PIF")};

inline QString Q(const std::string& text) { return QString::fromStdString(text); }
inline std::string S(const QString& text) { return text.toStdString(); }

inline std::vector<std::string> S(const QStringList& lines) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(lines.size()));
  for (const QString& line : lines) out.push_back(S(line));
  return out;
}

// Runs a layer operation, its run-time error raised as the core's.
template <class Operation>
auto Guarded(Operation operation) -> decltype(operation()) {
  try {
    return operation();
  } catch (const win::RuntimeError& e) {
    throw backup::HostError(e.Number(), S(e.Description()));
  }
}

inline QString MissingPortText(int com, const QString& device) {
  return QStringLiteral(
             "PAKDUMP cannot be started: COM%1 is %2, which is not there.\n"
             "Plug in the serial adapter (or start the handheld simulator) and name its device "
             "in PAKDUMP_COM%1.")
      .arg(com + 1)
      .arg(device);
}

// The pack writer's program information file is ours, from the program folder; its other
// files are the maker's (MakerFiles).
inline const QString kPakburnPif = QStringLiteral("PAKBURN.PIF");

class LayerHost : public backup::BackupHost, public restore::RestoreHost {
 public:
  explicit LayerHost(const WorkflowServices& s) : s_(s) {}

  std::string Join(const std::string& folder, const std::string& name) const override {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + '/' + name;
  }
  std::string FolderOf(const std::string& path) const override {
    return S(QFileInfo(Q(path)).path());
  }
  std::string FileNameOf(const std::string& path) const override {
    return S(QFileInfo(Q(path)).fileName());
  }
  std::string NameProblem(const std::string& fileName) const override {
    return S(win::LongNameProblem(Q(fileName)));
  }

  bool Exists(const std::string& path) override { return s_.files->Exists(Q(path)); }
  bool FolderExists(const std::string& path) override { return s_.files->FolderExists(Q(path)); }
  void CreateNew(const std::string& path) override {
    Guarded([&] { s_.files->CreateNew(Q(path)); });
  }
  void ReplaceWithCopy(const std::string& source, const std::string& destination) override {
    Guarded([&] { s_.files->ReplaceWithCopy(Q(source), Q(destination)); });
  }
  void CopyToNew(const std::string& source, const std::string& destination) override {
    Guarded([&] { s_.files->CopyToNew(Q(source), Q(destination)); });
  }
  // Through the file-system object, as the documents folder is reached elsewhere in the front
  // end; a torn copy would look like a backup.
  void KeepCopy(const std::string& source, const std::string& destination) override {
    const QString kept = Q(destination);
    try {
      s_.fs.CopyFile(Q(source), kept, false);
    } catch (const win::RuntimeError& e) {
      try {
        if (s_.fs.FileExists(kept)) s_.fs.DeleteFile(kept, true);
      } catch (const win::RuntimeError&) {
      }
      throw backup::HostError(e.Number(), S(e.Description()));
    }
  }
  void MoveToNew(const std::string& source, const std::string& destination) override {
    Guarded([&] { s_.fs.MoveFile(Q(source), Q(destination)); });
  }
  void Remove(const std::string& path) override { s_.files->Remove(Q(path)); }
  std::string CreateFreeFolder(const std::string& parent, const std::string& name) override {
    return Guarded([&] { return S(s_.files->CreateFreeFolder(Q(parent), Q(name))); });
  }
  std::optional<std::string> ReadWhole(const std::string& path) override {
    try {
      const QString file = Q(path);
      if (!s_.fs.FileExists(file)) return std::nullopt;
      const qint64 size = s_.fs.GetFile(file).Size();
      if (size > 0x7fffffff) return std::nullopt;
      return win::ReadFileBytes(file, static_cast<int>(size)).toStdString();
    } catch (const win::RuntimeError&) {
      return std::nullopt;
    }
  }
  std::vector<std::string> FileNames(const std::string& folder) override {
    return S(QDir(Q(folder)).entryList(QDir::Files | QDir::Hidden, QDir::Name));
  }

  std::string MakeStaging() override {
    return Guarded([&] { return S(StagingFolder(s_.fs)); });
  }
  void NotePlaceholder(const std::string& staging, const std::string& path) override {
    Guarded([&] { win::NoteRunPlaceholder(Q(staging), QFileInfo(Q(path)).absoluteFilePath()); });
  }
  void StageTool(const std::string& staging, const std::string& codeFile) override {
    Guarded([&] {
      const QString folder = Q(staging);
      CopyToStaging(s_.fs, s_.programFolder, folder, kToolFiles);
      s_.fs.CopyFile(Q(codeFile), s_.fs.BuildPath(folder, kPakdumpCodeFile), true);
      // The run time's shell starts the tool in the current folder.
      ChangeToFolder(folder);
    });
  }
  void RemoveStaging(const std::string& staging) override {
    CleanUpStaging(s_.fs, s_.programFolder, Q(staging));
  }
  void KeepStaging(const std::string& staging) override {
    win::KeepRunFolder(Q(staging));
    try {
      ChangeToFolder(s_.programFolder);
    } catch (const win::RuntimeError&) {
    }
  }

  std::string PortProblem(bool com2) override {
    const int com = com2 ? 1 : 0;
    const QString device = s_.portDevice ? s_.portDevice(com) : QString();
    if (!device.isEmpty() && !QFileInfo::exists(device)) return S(MissingPortText(com, device));
    return std::string();
  }
  std::string CodeFile(bool com2) override {
    return S(BackupCodeFile(PortIsSimulated(com2), s_.makerFolder, s_.programFolder));
  }
  std::string MissingCodeFileText() override {
    return S(frontend::MissingCodeFileText(s_.makerFolder));
  }
  std::string DocumentsFolder() override { return S(s_.documentsFolder); }

  backup::RunOutcome Launch(const std::string& atWorkText, const std::string& commandLine,
                            const backup::Verdict& verdict) override {
    const auto outcome = [](const LaunchResult& run) {
      return backup::RunOutcome{run.exitCode, S(run.lastLines), run.elapsedDays};
    };
    const LaunchResult run = Guarded([&] {
      return frontend::Launch(
          s_.shell, s_.window, Q(atWorkText), Q(commandLine),
          [&](const LaunchResult& ended) { return Q(verdict(outcome(ended))); });
    });
    return outcome(run);
  }
  int MsgBox(const std::string& text, int buttons, const std::string& title) override {
    return s_.dialogs.MsgBox(Q(text), buttons, Q(title));
  }
  std::string Grouped(std::int64_t count) override { return S(FormatGrouped(count)); }

  // ---- The restore's own
  bool FileExists(const std::string& path) override { return s_.fs.FileExists(Q(path)); }
  std::string DescriptionFile(const std::string& image) override {
    return S(frontend::DescriptionFile(s_.fs, Q(image)));
  }
  std::optional<std::string> ReadText(const std::string& path) override {
    try {
      win::TextStream text = s_.fs.OpenTextFile(Q(path), win::ForReading, false);
      const QString all = text.ReadAll();
      text.Close();
      return S(all);
    } catch (const win::RuntimeError&) {
      return std::nullopt;
    }
  }
  std::vector<std::string> MissingMakerFiles() override {
    return S(frontend::MissingMakerFiles(kPakburnMakerFiles, s_.makerFolder, s_.programFolder));
  }
  std::string MissingMakerFilesText(const std::vector<std::string>& missing) override {
    QStringList names;
    for (const std::string& name : missing) names << Q(name);
    return S(frontend::MissingMakerFilesText(names, s_.makerFolder));
  }
  // DOSBox is looked for when PAKBURN starts; a missing one ends that start.
  std::string RunnerProblem() override { return std::string(); }
  restore::ImageHeader ReadHeader(const std::string& image) override {
    return Guarded([&] {
      const QString path = Q(image);
      const QByteArray header = win::ReadFileBytes(path, 6);
      return restore::ImageHeader{header.toStdString(), s_.fs.GetFile(path).Size()};
    });
  }
  std::string ShortBase(const std::string& image) override {
    return Guarded([&] { return S(s_.fs.GetBaseName(s_.fs.GetFile(Q(image)).ShortPath())); });
  }
  void StagePakburn(const std::string& staging, const std::string& image,
                    const std::string& shortBase) override {
    Guarded([&] {
      const QString folder = Q(staging);
      CopyToStaging(s_.fs, s_.programFolder, folder, {kPakburnPif});
      for (const QString& file : kPakburnMakerFiles) {
        const QString from = FindMakerFile(file, s_.makerFolder, s_.programFolder);
        if (from.isEmpty())
          throw win::RuntimeError(win::rt_error::FileNotFound, QStringLiteral("File not found"));
        s_.fs.CopyFile(from, s_.fs.BuildPath(folder, file), true);
      }
      s_.fs.CopyFile(Q(image), s_.fs.BuildPath(folder, Q(shortBase) + QStringLiteral(".TPK")),
                     true);
      ChangeToFolder(folder);
    });
  }

 private:
  const WorkflowServices& s_;
};

}  // namespace frontend::layer
