// File systems and device nodes a test makes for itself, as root, inside its
// own folder: a small tmpfs to fill or run out of inodes, a bind mount of a
// single file (a container's single-file volume), a read-only bind mount, a
// private device node that fails every write. Nothing of the machine's own
// (/dev, /tmp) is ever mounted over or written. Each call that cannot be
// done (not root, no mount permission in this container) returns false and
// says why, for the test's skip message.
#pragma once

#include <string>

// Mounts a tmpfs with `options` (e.g. "size=256k,nr_inodes=2") on the
// existing folder `at`.
bool mountTmpfs(const std::string& at, const std::string& options, std::string* whyNot);

// Binds `from` (a file or a folder) onto `at`, which must exist and be of the
// same kind; read-only when asked.
bool bindMount(const std::string& from, const std::string& at, bool readOnly, std::string* whyNot);

// Detaches whatever is mounted on `at`.
void unmount(const std::string& at);

// A character device node at `path` that behaves as /dev/full (major 1,
// minor 7): reads give zeros, every write fails with ENOSPC. Checked by a
// write before it is handed out.
bool makeFullDevice(const std::string& path, std::string* whyNot);

// True when the test runs as root.
bool runningAsRoot();
