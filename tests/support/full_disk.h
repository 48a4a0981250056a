// A full disk or a read-only folder for one test: a small tmpfs, filled to its last block, or the
// folder bound read-only, mounted on a folder that only a child process sees (a mount namespace
// of its own), so nothing outside the child is touched.
#pragma once

#include <functional>
#include <string>

namespace qv::test {

// Forks a child that mounts a tmpfs on `folder` (hiding what is there), runs `prepare` while the
// tmpfs still has room (to put the files the test needs into it), fills it until no block is left
// and runs `body` (unless `prepare` failed fatally). The child's expectations (EXPECT_*, ASSERT_*,
// GTEST_SKIP) are reported in the calling test; the mount vanishes with the child, and so does
// everything written into it, so `body` checks the files itself. Returns why no full disk could be
// made ("": it ran): POSIX only, and the mount needs root.
std::string RunOnFullDisk(const std::u16string& folder, const std::function<void()>& prepare,
                          const std::function<void()>& body);

// The same with `folder` bound onto itself read-only (its files stay as they are, and not even
// root may write there), for `body` in the child.
std::string RunOnReadOnlyFolder(const std::u16string& folder, const std::function<void()>& body);

}  // namespace qv::test
