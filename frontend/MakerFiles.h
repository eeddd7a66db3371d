// MakerFiles module: the maker's files that Packvault cannot ship (PAKBURN.EXE and its code
// files PAKBURN.BIN and APAKBURN.BIN from the Tabulon Developer Pack). They are looked for in
// the user's folder for them first, then in the program folder; the restore is refused with a
// message naming what is missing and where it goes, and the Setup tab shows what was found.
#pragma once

#include <QString>
#include <QStringList>

namespace frontend {

// The maker's files of a restore, in the order they are copied.
inline const QStringList kPakburnMakerFiles = {
    QStringLiteral("PAKBURN.EXE"), QStringLiteral("PAKBURN.BIN"), QStringLiteral("APAKBURN.BIN")};

// The maker's code file of a backup: the dump program that PAKDUMP downloads into the handheld.
inline const QString kPakdumpCodeFile = QStringLiteral("PAKDUMP.BIN");

// Every maker's file, as the Setup tab lists them.
inline const QStringList kAllMakerFiles = {kPakdumpCodeFile, QStringLiteral("PAKBURN.EXE"),
                                           QStringLiteral("PAKBURN.BIN"),
                                           QStringLiteral("APAKBURN.BIN")};

// The user's folder for the maker's files: the desktop's data folder, as QStandardPaths names
// it, with /packvault: $XDG_DATA_HOME/packvault, else ~/.local/share/packvault.
QString MakerFolder();

// The host path of the maker's file `name` (matched without regard to case) in `makerFolder`,
// else in `programFolder`; empty when it is in neither. The simulator's stand-in code file is
// not the maker's and is never found here.
QString FindMakerFile(const QString& name, const QString& makerFolder,
                      const QString& programFolder);

// The names of `names` that are in neither folder, in their order.
QStringList MissingMakerFiles(const QStringList& names, const QString& makerFolder,
                              const QString& programFolder);

// True when the file at `path` is the simulator's stand-in code file (it names itself so).
bool IsStandInCodeFile(const QString& path);

// True when the device that PAKDUMP would use for COM1 (COM2), as PAKDUMP_COM1 (PAKDUMP_COM2)
// names it, is a pseudo-terminal: the simulated handheld, not a cable.
bool PortIsSimulated(bool com2);

// The simulator's stand-in code file as the build tree or the package has it, beside the
// program folder; empty when there is none.
QString SimulatorCodeFile(const QString& programFolder);

// The code file a backup takes: against the simulator its stand-in (else the maker's), on a
// real port only the maker's. Empty when there is none to take.
QString BackupCodeFile(bool simulated, const QString& makerFolder, const QString& programFolder);

// "PAKDUMP cannot be started: the maker's file PAKDUMP.BIN is missing.\nCopy it from the
// Tabulon Developer Pack into\n<maker folder>"
QString MissingCodeFileText(const QString& makerFolder);

// "PAKBURN cannot be started: the maker's files PAKBURN.BIN, APAKBURN.BIN are missing.\nCopy
// them from the Tabulon Developer Pack into\n<maker folder>" (one file: "the maker's file ...
// is missing", "Copy it ...").
QString MissingMakerFilesText(const QStringList& missing, const QString& makerFolder);

// The Setup tab's lines over every maker's file: "Missing for backups: PAKDUMP.BIN",
// "Missing for restores: ..." or, both, "Missing: PAKDUMP.BIN, ...", then "Copy it (them) into
// <maker folder>"; or "The maker's files
// for backups and restores were found." and "They are looked for in <maker folder> first.".
QString AllMakerFilesStatus(const QString& makerFolder, const QString& programFolder);

// The Setup tab's two lines: "Missing for restores: PAKBURN.BIN, APAKBURN.BIN" and "Copy them
// into <maker folder>", or "The maker's files for restores were found." and "They are looked
// for in <maker folder> first."; the folder with ~ for the home folder.
QString MakerFilesStatus(const QStringList& names, const QString& makerFolder,
                         const QString& programFolder);
// Its tool tip: for each file the folder it was found in, or that it is missing.
QString MakerFilesDetail(const QStringList& names, const QString& makerFolder,
                         const QString& programFolder);

}  // namespace frontend
