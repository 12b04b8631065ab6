// The files the tool reads and writes by name, as a POSIX system can set them up: named pipes in
// their place, links, owners and modes, folders the operator may not write to, and the lock of the
// identifier counter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

#include "firmware/FirmwareUploader.h"
#include "jobs/engine/EventLog.h"
#include "protocol/DemoUpload.h"
#include "settings/DeviceSettings.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace quellmark {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Runs `read` with a named pipe at `fifo`; true when it returned within five seconds. A reader
// that blocks is let go by opening the pipe's other end.
bool ReturnsPromptly(const std::filesystem::path& fifo, std::function<void()> read) {
  auto done = std::async(std::launch::async, std::move(read));
  if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
  const int other_end = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  done.wait();
  if (other_end >= 0) ::close(other_end);
  return false;
}

TEST(SettingsFileTest, NamedPipesInPlaceOfFilesAreRefusedAtOnce) {
  TempDir dir;
  for (const char* name : {"qmComConfig", "Zkeb.dll", "ZK900.zkhw", "zktm.dll", "log"}) {
    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0) << name;
  }
  std::string settings_error;
  EXPECT_TRUE(ReturnsPromptly(dir / "qmComConfig", [&] {
    settings_error = DeviceSettings(dir / "qmComConfig").load_error();
  }));
  EXPECT_NE(settings_error.find("not a regular file"), std::string::npos) << settings_error;

  FirmwareUploader uploader;
  std::int32_t boot = 0;
  EXPECT_TRUE(ReturnsPromptly(dir / "Zkeb.dll", [&] {
    boot = uploader.LoadFiles((dir / "ZK900.zkhw").string(), dir / "Zkeb.dll");
  }));
  EXPECT_EQ(boot, -1);
  WriteFile(dir / "boot", "BRQ");
  std::int32_t image = 0;
  EXPECT_TRUE(ReturnsPromptly(dir / "ZK900.zkhw", [&] {
    image = uploader.LoadFiles((dir / "ZK900.zkhw").string(), dir / "boot");
  }));
  EXPECT_EQ(image, -2);
  EXPECT_FALSE(uploader.image_loaded());
  EXPECT_NE(uploader.load_error.find("not a regular file"), std::string::npos);

  std::uint32_t length = 1;
  std::int32_t program = 0;
  EXPECT_TRUE(ReturnsPromptly(dir / "zktm.dll",
                              [&] { program = LoadProgramFile(dir / "zktm.dll", length); }));
  EXPECT_EQ(program, -1);
  EXPECT_EQ(length, 0u);

  EventLog log(dir / "log");
  log.enabled = 1;
  std::int32_t logged = 0;
  EXPECT_TRUE(ReturnsPromptly(dir / "log", [&] { logged = log.Printf("update %d\r\n", 0); }));
  EXPECT_EQ(logged, -1);
}

// A save changes the settings file's contents, not the file: a link keeps pointing to the shared
// file, which is the one that changes; the owner and the mode stay.
TEST(SettingsFileTest, SaveWritesThroughALinkAndKeepsOwnerAndMode) {
  TempDir dir;
  std::filesystem::create_directory(dir / "shared");
  WriteFile(dir / "shared" / "line.ini", "[Quellmark]\nDeviceId=40\n");
  ::chmod((dir / "shared" / "line.ini").c_str(), 0640);
  std::filesystem::create_symlink("shared/line.ini", dir / "qmComConfig");

  DeviceSettings s(dir / "qmComConfig");
  ASSERT_EQ(s.values().DeviceId, 40);
  s.Change([&](auto& v) { v.DeviceId = 41; });
  ASSERT_EQ(s.Save(), 0) << s.save_error();
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "qmComConfig"));
  EXPECT_NE(ReadFile(dir / "shared" / "line.ini").find("DeviceId=41\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "shared" / "line.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(std::filesystem::directory_iterator(dir / "shared")->path().filename(), "line.ini")
      << "no file left beside it";
}

// After one run as root (through sudo) the operator can still save; and an operator who may write
// the settings file but not its folder saves it in place.
TEST(SettingsFileTest, SaveByRootKeepsTheOperatorsFileAndTheOperatorSavesInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as root and as another user";
  constexpr uid_t kOperator = 65534;
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);  // the operator may enter it, not create files in it
  const auto file = dir / "qmComConfig";
  WriteFile(file, "[Quellmark]\nDeviceId=7\n");
  ASSERT_EQ(::chown(file.c_str(), kOperator, kOperator), 0);
  ::chmod(file.c_str(), 0644);

  {
    DeviceSettings as_root(file);
    as_root.Change([&](auto& v) { v.DeviceId = 8; });
    ASSERT_EQ(as_root.Save(), 0) << as_root.save_error();
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOperator);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(kOperator) != 0 || ::setuid(kOperator) != 0) ::_exit(3);
    DeviceSettings as_operator(file);
    if (as_operator.values().DeviceId != 8) ::_exit(4);
    as_operator.Change([&](auto& v) { v.DeviceId = 9; });
    ::_exit(as_operator.Save() == 0 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(DeviceSettings(file).values().DeviceId, 9);
}

TEST(SettingsFileTest, AnotherProcessIsToldWhoHoldsTheCounter) {
  TempDir dir;
  DeviceSettings first(dir / "qmComConfig");
  std::string error;
  ASSERT_TRUE(first.LockCounter(error)) << error;

  // Another process: a child that tries the same lock.
  const pid_t child = ::fork();
  if (child == 0) {
    DeviceSettings second(dir / "qmComConfig");
    std::string why;
    const bool locked = second.LockCounter(why);
    const bool names_holder = why.find(std::to_string(::getppid())) != std::string::npos;
    ::_exit(locked ? 1 : names_holder ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "refused, naming the holder";
}

}  // namespace
}  // namespace quellmark
