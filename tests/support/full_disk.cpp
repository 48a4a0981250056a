// A full disk or a read-only folder in a child process: a mount in a mount namespace of its own.
#include "full_disk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#if !defined(_WIN32)
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#endif

namespace qv::test {

#if defined(_WIN32)

// Runs a test body in a forked child that sees one folder as full or read-only, while the parent's
// own mounts stay untouched. Each public function picks a mount function and passes it to
// RunWithMount; the child mounts, runs the body and sends its test results down a pipe, and the
// parent raises them again as its own. A non-empty return tells why the body could not run or that
// something was skipped; failures go through gtest instead. On Windows the callbacks are never
// called and a reason comes back at once.
std::string RunOnFullDisk(const std::u16string&, const std::function<void()>&,
                          const std::function<void()>&) {
  return "a full disk needs a private mount, which a Windows process cannot make";
}

std::string RunOnReadOnlyFolder(const std::u16string&, const std::function<void()>&) {
  return "a read-only folder needs a private mount, which a Windows process cannot make";
}

#else

namespace {

// Kept small so that a few 64 KiB writes use it up.
constexpr const char* kTmpfsOptions = "size=256k,mode=0755";
constexpr auto kChildLimit = std::chrono::seconds(60);

// A mount namespace of the child's own; why not, or "".
std::string PrivateMounts() {
  // This moves the calling process itself, so it must run after the fork; in the parent it would
  // change the test runner.
  if (unshare(CLONE_NEWNS) != 0) {
    return std::string("no mount namespace of its own (root needed): ") + std::strerror(errno);
  }
  // Private, so that the mounts made then cannot propagate back to the parent's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("the mounts cannot be made private: ") + std::strerror(errno);
  }
  return "";
}

// Why the mount could not be made, or "" once `folder` is a full private tmpfs.
std::string MountFull(const std::string& folder, const std::function<void()>& prepare) {
  if (std::string why = PrivateMounts(); !why.empty()) return why;
  if (mount("qv-full-disk", folder.c_str(), "tmpfs", 0, kTmpfsOptions) != 0) {
    return std::string("no tmpfs could be mounted: ") + std::strerror(errno);
  }
  // The order matters: the new tmpfs hides whatever the folder held, so files the body needs are
  // made after the mount, and before the filler takes the remaining space.
  prepare();
  const std::string filler = folder + "/.full-disk-filler";
  const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::string("no filler file: ") + std::strerror(errno);
  static char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = write(fd, chunk, sizeof chunk);
    // A short write still counts as progress. Only a write that fails with ENOSPC proves that no
    // room is left.
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    // Saved before close, which may overwrite errno. The filler file stays in place, as it is what
    // keeps the disk full.
    const int error = n < 0 ? errno : 0;
    close(fd);
    if (error != ENOSPC) return std::string("the tmpfs did not fill: ") + std::strerror(error);
    return "";
  }
}

// Why the mount could not be made, or "" once `folder` is itself again, bound read-only.
std::string MountReadOnly(const std::string& folder, const std::function<void()>&) {
  if (std::string why = PrivateMounts(); !why.empty()) return why;
  // Two calls are needed because Linux ignores the read-only flag while creating a bind mount.
  // MS_BIND in the remount limits the change to this mount point instead of the whole underlying
  // filesystem.
  if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    return std::string("no read-only bind mount: ") + std::strerror(errno);
  }
  return "";
}

using Mount = std::string (*)(const std::string&, const std::function<void()>&);

// The length prefix lets a piece hold colons and line breaks without escaping: "skip" becomes
// "4:skip".
void Put(std::string& out, std::string_view piece) {
  out += std::to_string(piece.size());
  out += ':';
  out += piece;
}

// Returns false and leaves both arguments unchanged when the colon is absent or the piece is cut
// short: "7:fail" would need 9 characters and has 6.
bool Take(std::string_view& in, std::string& piece) {
  const size_t colon = in.find(':');
  if (colon == std::string_view::npos) return false;
  const size_t size = std::stoul(std::string(in.substr(0, colon)));
  if (colon + 1 + size > in.size()) return false;
  piece.assign(in.substr(colon + 1, size));
  in.remove_prefix(colon + 1 + size);
  return true;
}

// The child: every result of `prepare` and `body` as records of kind, file, line and message.
[[noreturn]] void RunChild(int out, Mount mountFolder, const std::string& folder,
                           const std::function<void()>& prepare,
                           const std::function<void()>& body) {
  std::string report;
  {
    ::testing::TestPartResultArray results;
    std::string unavailable;
    {
      ::testing::ScopedFakeTestPartResultReporter intercept(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      // Results are captured here because a failure recorded in the forked child would never reach
      // the parent's copy of gtest.
      unavailable = mountFolder(folder, prepare);
      bool prepared = true;
      // A fatal assertion only returns from `prepare`, so its outcome has to be looked up here
      // before the body may run. Non-fatal failures do not hold the body back.
      for (int i = 0; i < results.size(); ++i) {
        if (results.GetTestPartResult(i).fatally_failed()) prepared = false;
      }
      if (unavailable.empty() && prepared) body();
    }
    if (!unavailable.empty()) {
      Put(report, "unavailable");
      Put(report, "");
      Put(report, "0");
      Put(report, unavailable);
    }
    for (int i = 0; i < results.size(); ++i) {
      const ::testing::TestPartResult& r = results.GetTestPartResult(i);
      Put(report, r.skipped() ? "skip" : "failure");
      Put(report, r.file_name() != nullptr ? r.file_name() : "");
      Put(report, std::to_string(r.line_number()));
      Put(report, r.message());
    }
  }
  // A pipe may accept only part of a long report per write.
  for (size_t done = 0; done < report.size();) {
    const ssize_t n = write(out, report.data() + done, report.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Skips the exit handlers and stdio buffers inherited from the parent, and keeps the child from
  // returning into the test runner.
  _exit(0);
}

// Runs the child that mounts `folder` with `mountFolder` and reports its results here.
std::string RunWithMount(Mount mountFolder, const std::u16string& folder,
                         const std::function<void()>& prepare, const std::function<void()>& body) {
  const std::string native = std::filesystem::path(folder).string();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::string("no pipe: ") + std::strerror(errno);
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::string("no child process: ") + std::strerror(errno);
  }
  if (child == 0) {
    close(fds[0]);
    RunChild(fds[1], mountFolder, native, prepare, body);
  }
  // While the parent held a write end, read would never report end of file.
  close(fds[1]);

  std::string report;
  const auto deadline = std::chrono::steady_clock::now() + kChildLimit;
  bool timedOut = false;
  // The pipe is drained before waitpid: a child with a report larger than the pipe's buffer blocks
  // in write until someone reads.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    // Clamped to zero because a negative timeout makes poll wait forever.
    const int ready = poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready == 0) {
      timedOut = true;
      break;
    }
    if (ready < 0 && errno == EINTR) continue;
    char buf[4096];
    const ssize_t n = ready < 0 ? -1 : read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // Without the kill, the waitpid below could block on a hung child.
  if (timedOut) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) {
    ADD_FAILURE() << "the mount's child did not finish within " << kChildLimit.count() << " s";
    return "";
  }
  // The child writes its report only at the end, so after a crash in the body this status is the
  // only trace.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the mount's child ended with status " << status
                  << (WIFSIGNALED(status) ? " (signal " + std::to_string(WTERMSIG(status)) + ")"
                                          : std::string());
  }

  std::string skipped;
  std::string_view in(report);
  std::string kind, file, line, message;
  // Stops at the end of the report or at the first incomplete record.
  while (Take(in, kind) && Take(in, file) && Take(in, line) && Take(in, message)) {
    if (kind == "unavailable") return message;
    if (kind == "skip") {
      // With several skips the last message is returned; failures are raised at their original
      // file and line.
      skipped = "skipped in the mount's child: " + message;
    } else {
      ADD_FAILURE_AT(file.c_str(), std::stoi(line)) << "(in the mount's child) " << message;
    }
  }
  return skipped;
}

}  // namespace

std::string RunOnFullDisk(const std::u16string& folder, const std::function<void()>& prepare,
                          const std::function<void()>& body) {
  return RunWithMount(MountFull, folder, prepare, body);
}

std::string RunOnReadOnlyFolder(const std::u16string& folder, const std::function<void()>& body) {
  // Nothing to prepare: the bind mount shows the folder's existing content, so the caller fills it
  // beforehand.
  return RunWithMount(
      MountReadOnly, folder, [] {}, body);
}

#endif

}  // namespace qv::test
