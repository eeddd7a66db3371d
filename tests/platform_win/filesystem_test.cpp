// The file-system object: path texts, 8.3 aliases that are found again, copies, deletions and
// text files, with the run time's error numbers.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/win/filesystem.h"
#include "platform/win/runtime.h"
#include "tests/platform_win/private_world.h"

namespace platform_win_test {
namespace {

using win::FileSystemObject;
using win::RuntimeError;

int ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const RuntimeError& e) {
    return e.Number();
  }
  return 0;
}

TEST(FsoPathTexts, SplitAtEitherSeparatorAndKeepTheTextAsGiven) {
  FileSystemObject fs;
  struct Case {
    const char* path;
    const char* parent;
    const char* file;
    const char* base;
    const char* ext;
  } cases[] = {
      {"C:\\Packs\\Games.tpk", "C:\\Packs", "Games.tpk", "Games", "tpk"},
      {"/home/u/My first pack.tpk", "/home/u", "My first pack.tpk", "My first pack", "tpk"},
      {"/home/u/name.tpk.tpk", "/home/u", "name.tpk.tpk", "name.tpk", "tpk"},
      {"/home/u/Packs/", "/home/u", "Packs", "Packs", ""},
      {"/Games.tpk", "/", "Games.tpk", "Games", "tpk"},
      {"C:\\Games.tpk", "C:\\", "Games.tpk", "Games", "tpk"},
      {"Games", "", "Games", "Games", ""},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs.GetParentFolderName(c.path), c.parent) << c.path;
    EXPECT_EQ(fs.GetFileName(c.path), c.file) << c.path;
    EXPECT_EQ(fs.GetBaseName(c.path), c.base) << c.path;
    EXPECT_EQ(fs.GetExtensionName(c.path), c.ext) << c.path;
  }
}

TEST(FsoPathTexts, BuildPathJoinsWithOneSeparator) {
  FileSystemObject fs;
  EXPECT_EQ(fs.BuildPath("/tmp", "Packvault"), "/tmp/Packvault");
  EXPECT_EQ(fs.BuildPath("/tmp/", "Packvault"), "/tmp/Packvault");
  EXPECT_EQ(fs.BuildPath("C:\\Temp\\", "Packvault"), "C:\\Temp\\Packvault");
  EXPECT_EQ(fs.BuildPath("/tmp", "/x"), "/tmp/x");
  EXPECT_EQ(fs.BuildPath("", "x"), "x");
}

class Fso : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString Path(const QString& name) const { return dir_.path() + "/" + name; }
  FileSystemObject fs_;
  QTemporaryDir dir_;
};

TEST_F(Fso, ShortPathGivesAnUpperCaseAliasUniqueInItsFolder) {
  WriteBytes(Path("My first pack.tpk"), "one");
  WriteBytes(Path("My first packet.tpk"), "two");
  WriteBytes(Path("games.tpk"), "three");
  WriteBytes(Path("Big.Data.File.text"), "four");
  EXPECT_EQ(fs_.GetFile(Path("My first pack.tpk")).ShortPath(), Path("MYFIRS~1.TPK"));
  EXPECT_EQ(fs_.GetFile(Path("My first packet.tpk")).ShortPath(), Path("MYFIRS~2.TPK"));
  EXPECT_EQ(fs_.GetFile(Path("games.tpk")).ShortName(), "GAMES.TPK");
  EXPECT_EQ(fs_.GetFile(Path("Big.Data.File.text")).ShortName(), "BIGDAT~1.TEX");
  // Asked again, also by another object: the same alias.
  FileSystemObject other;
  EXPECT_EQ(other.GetFile(Path("My first pack.tpk")).ShortName(), "MYFIRS~1.TPK");
}

TEST_F(Fso, AnUpperCaseNameTakenByAnotherFileIsNotUsedAsAlias) {
  WriteBytes(Path("games.tpk"), "lower");
  WriteBytes(Path("GAMES.TPK"), "upper");
  EXPECT_EQ(fs_.GetFile(Path("GAMES.TPK")).ShortName(), "GAMES.TPK");
  EXPECT_EQ(fs_.GetFile(Path("games.tpk")).ShortName(), "GAMES~1.TPK");
  EXPECT_EQ(ReadBytes(win::HostPath(Path("GAMES~1.TPK"))), "lower");
}

TEST_F(Fso, TheFileIsFoundUnderItsAliasAfterwards) {
  WriteBytes(Path("My first pack.tpk"), "image bytes");
  QString shortPath = fs_.GetFile(Path("My first pack.tpk")).ShortPath();
  EXPECT_TRUE(fs_.FileExists(shortPath));
  EXPECT_TRUE(fs_.FileExists(dir_.path() + "\\myfirs~1.tpk"));
  EXPECT_EQ(fs_.GetFile(shortPath).Size(), 11);
  EXPECT_EQ(fs_.GetFile(shortPath).Path(), Path("My first pack.tpk"));
  fs_.CopyFile(shortPath, Path("copy.tpk"));
  EXPECT_EQ(ReadBytes(Path("copy.tpk")), "image bytes");
  fs_.DeleteFile(shortPath);
  EXPECT_FALSE(QFileInfo::exists(Path("My first pack.tpk")));
  EXPECT_FALSE(fs_.FileExists(shortPath));
}

TEST_F(Fso, TheAliasOfAFileThatIsGoneIsFreeAgain) {
  WriteBytes(Path("My first pack.tpk"), "a");
  EXPECT_EQ(fs_.GetFile(Path("My first pack.tpk")).ShortName(), "MYFIRS~1.TPK");
  QFile::remove(Path("My first pack.tpk"));
  WriteBytes(Path("My first packet.tpk"), "b");
  EXPECT_EQ(fs_.GetFile(Path("My first packet.tpk")).ShortName(), "MYFIRS~1.TPK");
}

TEST_F(Fso, MissingFilesAndFoldersRaiseTheRunTimesNumbers) {
  WriteBytes(Path("f"), "x");
  struct Case {
    const char* what;
    std::function<void()> action;
    int number;
  } cases[] = {
      {"GetFile", [&] { fs_.GetFile(Path("none")); }, win::rt_error::FileNotFound},
      {"CopyFile source", [&] { fs_.CopyFile(Path("none"), Path("g")); },
       win::rt_error::FileNotFound},
      {"CopyFile no folder", [&] { fs_.CopyFile(Path("f"), Path("no/g")); },
       win::rt_error::PathNotFound},
      {"CopyFile no overwrite",
       [&] {
         fs_.CopyFile(Path("f"), Path("f2"));
         fs_.CopyFile(Path("f"), Path("f2"), false);
       },
       win::rt_error::FileAlreadyExists},
      {"CreateFolder exists", [&] { fs_.CreateFolder(Path("f")); },
       win::rt_error::FileAlreadyExists},
      {"CreateFolder no parent", [&] { fs_.CreateFolder(Path("no/sub")); },
       win::rt_error::PathNotFound},
      {"DeleteFolder missing", [&] { fs_.DeleteFolder(Path("none")); },
       win::rt_error::PathNotFound},
      {"DeleteFile missing", [&] { fs_.DeleteFile(Path("none")); }, win::rt_error::FileNotFound},
      {"OpenTextFile missing", [&] { fs_.OpenTextFile(Path("none")); },
       win::rt_error::FileNotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.action), c.number) << c.what;
}

TEST_F(Fso, CopyFileOverwritesButNotAReadOnlyDestination) {
  WriteBytes(Path("new"), "new");
  WriteBytes(Path("old"), "old");
  fs_.CopyFile(Path("new"), Path("old"), true);
  EXPECT_EQ(ReadBytes(Path("old")), "new");
  WriteBytes(Path("locked"), "locked");
  ::chmod(QFile::encodeName(Path("locked")).constData(), 0444);
  EXPECT_EQ(ErrorOf([&] { fs_.CopyFile(Path("new"), Path("locked")); }),
            win::rt_error::PermissionDenied);
  EXPECT_EQ(ReadBytes(Path("locked")), "locked");
}

TEST_F(Fso, CopyFileKeepsTheProgramRunnable) {
  WriteBytes(Path("TOOL.EXE"), "#!/bin/sh\n");
  ::chmod(QFile::encodeName(Path("TOOL.EXE")).constData(), 0755);
  fs_.CreateFolder(Path("stage"));
  fs_.CopyFile(Path("TOOL.EXE"), Path("stage/TOOL.EXE"));
  EXPECT_TRUE(QFileInfo(Path("stage/TOOL.EXE")).isExecutable());
}

TEST_F(Fso, DeleteFolderRemovesEverythingButLeavesReadOnlyFilesUnlessForced) {
  fs_.CreateFolder(Path("stage"));
  fs_.CreateFolder(Path("stage/sub"));
  WriteBytes(Path("stage/a"), "a");
  WriteBytes(Path("stage/sub/b"), "b");
  fs_.DeleteFolder(Path("stage"));
  EXPECT_FALSE(QFileInfo::exists(Path("stage")));

  fs_.CreateFolder(Path("stage"));
  WriteBytes(Path("stage/a"), "a");
  WriteBytes(Path("stage/ro"), "ro");
  ::chmod(QFile::encodeName(Path("stage/ro")).constData(), 0444);
  EXPECT_EQ(ErrorOf([&] { fs_.DeleteFolder(Path("stage")); }), win::rt_error::PermissionDenied);
  EXPECT_TRUE(QFileInfo::exists(Path("stage/ro")));
  EXPECT_FALSE(QFileInfo::exists(Path("stage/a")));
  fs_.DeleteFolder(Path("stage"), true);
  EXPECT_FALSE(QFileInfo::exists(Path("stage")));
}

TEST_F(Fso, DeleteFolderOnALinkRemovesOnlyTheLink) {
  fs_.CreateFolder(Path("real"));
  WriteBytes(Path("real/keep"), "keep");
  ASSERT_TRUE(QFile::link(Path("real"), Path("link")));
  fs_.DeleteFolder(Path("link"));
  EXPECT_FALSE(QFileInfo(Path("link")).isSymLink());
  EXPECT_EQ(ReadBytes(Path("real/keep")), "keep");
}

TEST_F(Fso, ReadAllGivesTheWholeTextThenNothing) {
  WriteBytes(Path("desc.txt"), "Line one\r\nZ\xc3\xbcrich\r\n");
  WriteBytes(Path("latin.txt"), "Z\xfcrich");
  WriteBytes(Path("empty.txt"), "");
  win::TextStream stream = fs_.OpenTextFile(Path("desc.txt"));
  EXPECT_EQ(stream.ReadAll(), QString::fromUtf8("Line one\r\nZ\xc3\xbcrich\r\n"));
  EXPECT_EQ(stream.ReadAll(), "");
  stream.Close();
  EXPECT_EQ(fs_.OpenTextFile(Path("latin.txt")).ReadAll(), QString::fromUtf8("Z\xc3\xbcrich"));
  EXPECT_EQ(fs_.OpenTextFile(Path("empty.txt")).ReadAll(), "");
}

TEST(FsoTemporaryFolder, IsTheUsersTemporaryFolder) {
  FileSystemObject fs;
  EXPECT_EQ(fs.GetSpecialFolder(win::TemporaryFolder),
            QDir::cleanPath(qEnvironmentVariable("TMPDIR")));
}

// Plain file access of the run time, over the same paths.
TEST_F(Fso, CreateOrTouchFileCreatesAnEmptyFileAndLeavesAnExistingOne) {
  win::CreateOrTouchFile(Path("new.tpk"));
  EXPECT_EQ(QFileInfo(Path("new.tpk")).size(), 0);
  WriteBytes(Path("old.tpk"), "keep me");
  win::CreateOrTouchFile(Path("old.tpk"));
  EXPECT_EQ(ReadBytes(Path("old.tpk")), "keep me");
  EXPECT_EQ(ErrorOf([&] { win::CreateOrTouchFile(Path("no/such.tpk")); }),
            win::rt_error::PathNotFound);
}

// A read-only folder refuses a new file with the host's reason, whoever runs the program; an
// existing file in it is still only touched.
TEST_F(Fso, CreateOrTouchFileInAReadOnlyFolderIsRefusedWithTheReason) {
  QDir().mkpath(Path("ro"));
  WriteBytes(Path("ro/old.tpk"), "keep me");
  ASSERT_EQ(::chmod(QFile::encodeName(Path("ro")).constData(), 0555), 0);
  EXPECT_FALSE(win::FolderWritable(Path("ro")));
  QString description;
  try {
    win::CreateOrTouchFile(Path("ro/new.tpk"));
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.Number(), win::rt_error::PermissionDenied);
    description = e.Description();
  }
  EXPECT_EQ(description, QStringLiteral("Permission denied"));
  EXPECT_FALSE(QFileInfo::exists(Path("ro/new.tpk")));
  win::CreateOrTouchFile(Path("ro/old.tpk"));
  EXPECT_EQ(ReadBytes(Path("ro/old.tpk")), "keep me");
  ::chmod(QFile::encodeName(Path("ro")).constData(), 0755);
  EXPECT_TRUE(win::FolderWritable(Path("ro")));
  EXPECT_FALSE(win::FolderWritable(Path("missing")));
  EXPECT_FALSE(win::FolderWritable(Path("ro/old.tpk")));
}

// A copy is written into a file of its own, never into one that is there: a hard link planted
// under the temporary name the copy would take leaves the file it points to as it was.
TEST_F(Fso, ACopyNeverWritesThroughAHardLinkInTheWay) {
  WriteBytes(Path("new.tpk"), "the new image");
  WriteBytes(Path("victim.tpk"), "another backup");
  for (int n = 0; n < 3; ++n) {
    const QString planted = Path(QStringLiteral(".old.tpk.%1-%2.part").arg(::getpid()).arg(n));
    ASSERT_EQ(::link(QFile::encodeName(Path("victim.tpk")).constData(),
                     QFile::encodeName(planted).constData()),
              0);
  }
  fs_.CopyFile(Path("new.tpk"), Path("old.tpk"), true);
  EXPECT_EQ(ReadBytes(Path("old.tpk")), "the new image");
  EXPECT_EQ(ReadBytes(Path("victim.tpk")), "another backup");
}

// A copy that the disk cannot take (here: the file size limit, as a full disk would) leaves
// the file it was to replace as it was, no torn copy beside it, and says why.
TEST_F(Fso, AFailedCopyLeavesTheDestinationWhole) {
  WriteBytes(Path("new.tpk"), QByteArray(64 * 1024, 'n'));
  WriteBytes(Path("old.tpk"), "the earlier backup");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* const previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  QString description;
  int number = 0;
  try {
    fs_.CopyFile(Path("new.tpk"), Path("old.tpk"), true);
  } catch (const RuntimeError& e) {
    number = e.Number();
    description = e.Description();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  EXPECT_EQ(number, win::rt_error::PermissionDenied);
  // The host's reason, whatever the copy routine made of the limit; not a made-up refusal.
  EXPECT_FALSE(description.isEmpty());
  EXPECT_NE(description, QStringLiteral("Permission denied"));
  EXPECT_EQ(ReadBytes(Path("old.tpk")), "the earlier backup");
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
            QStringList({"new.tpk", "old.tpk"}));
}

TEST_F(Fso, MoveFileNeverReplacesItsDestination) {
  FileSystemObject fs;
  WriteBytes(Path("a.tpk"), "first");
  WriteBytes(Path("b.tpk"), "second");
  EXPECT_EQ(ErrorOf([&] { fs.MoveFile(Path("a.tpk"), Path("b.tpk")); }),
            win::rt_error::FileAlreadyExists);
  EXPECT_EQ(ReadBytes(Path("a.tpk")), "first");
  EXPECT_EQ(ReadBytes(Path("b.tpk")), "second");
  fs.MoveFile(Path("a.tpk"), Path("c.tpk"));
  EXPECT_FALSE(QFileInfo::exists(Path("a.tpk")));
  EXPECT_EQ(ReadBytes(Path("c.tpk")), "first");
  EXPECT_EQ(ErrorOf([&] { fs.MoveFile(Path("a.tpk"), Path("d.tpk")); }),
            win::rt_error::FileNotFound);
  EXPECT_EQ(ErrorOf([&] { fs.MoveFile(Path("c.tpk"), Path("no/d.tpk")); }),
            win::rt_error::PathNotFound);
}

TEST_F(Fso, ReadFileBytesReadsTheStartOfAFile) {
  WriteBytes(Path("img.tpk"), QByteArray("TPK\x00\x00\x01\xAA\xFF\xFF", 9));
  EXPECT_EQ(win::ReadFileBytes(Path("img.tpk"), 6), QByteArray("TPK\x00\x00\x01", 6));
  EXPECT_EQ(win::ReadFileBytes(Path("img.tpk"), 100).size(), 9);
  EXPECT_EQ(ErrorOf([&] { win::ReadFileBytes(Path("none"), 6); }), win::rt_error::FileNotFound);
}

}  // namespace
}  // namespace platform_win_test
