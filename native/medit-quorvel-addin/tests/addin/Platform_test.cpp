#include "addin/Platform.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <filesystem>
#include <optional>
#include <string>

#include "support/TestEnvironment.h"

namespace quorvel {
namespace {

using testing::TempDir;

constexpr std::size_t kLimit = 16;

TEST(ReadRegularFile, ReadsOnlyARegularFileWithinTheLimitWithoutWaitingOnTheName) {
  TempDir folder;
  const std::string full(kLimit, 'f');
  const struct {
    const char* what;
    std::filesystem::path path;
    std::optional<std::string> expected;
  } rows[] = {
      {"a file within the limit", folder.write("short", "abc\r\n"), "abc\r\n"},
      {"an empty file", folder.write("empty", ""), ""},
      {"a file at the limit", folder.write("full", full), full},
      {"a byte beyond", folder.write("over", full + "x"), std::nullopt},
      {"nothing there", folder / "missing", std::nullopt},
      {"a folder", folder.path(), std::nullopt},
#ifdef _WIN32
      {"the null device", L"NUL", std::nullopt},
      {"a device by its full name", L"\\\\.\\NUL", std::nullopt},
      {"a named pipe's name", L"\\\\.\\pipe\\quorvel-platform-test", std::nullopt},
#else
      // A read would never end, or wait for a writer.
      {"a device without end", "/dev/zero", std::nullopt},
      {"a FIFO without a writer",
       [&folder] {
         const std::filesystem::path fifo = folder / "fifo";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         return fifo;
       }(),
       std::nullopt},
#endif
  };
#ifdef _WIN32
  // A pipe that a client could connect to; it must not be opened. Without
  // waiting, so that asking whether a client came returns at once.
  const HANDLE pipe = CreateNamedPipeW(L"\\\\.\\pipe\\quorvel-platform-test", PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 64, 64, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
#endif
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(platform::readRegularFile(row.path, kLimit), row.expected);
  }
#ifdef _WIN32
  // No client came (one that came and went would be ERROR_NO_DATA).
  EXPECT_FALSE(ConnectNamedPipe(pipe, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING));
  CloseHandle(pipe);
#endif
}

}  // namespace
}  // namespace quorvel
