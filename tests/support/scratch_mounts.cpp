#include "support/scratch_mounts.h"

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

namespace {

bool refuse(std::string* whyNot, const std::string& what) {
    *whyNot = what + ": " + std::strerror(errno);
    return false;
}

}  // namespace

bool runningAsRoot() { return geteuid() == 0; }

bool mountTmpfs(const std::string& at, const std::string& options, std::string* whyNot) {
    if (!runningAsRoot()) {
        *whyNot = "mounting a tmpfs needs root";
        return false;
    }
    if (mount("nsquant-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        return refuse(whyNot, "mount -t tmpfs -o " + options);
    }
    return true;
}

bool bindMount(const std::string& from, const std::string& at, bool readOnly, std::string* whyNot) {
    if (!runningAsRoot()) {
        *whyNot = "a bind mount needs root";
        return false;
    }
    if (mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return refuse(whyNot, "mount --bind");
    if (readOnly && mount(nullptr, at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        const std::string reason = "mount -o remount,bind,ro";
        umount2(at.c_str(), MNT_DETACH);
        return refuse(whyNot, reason);
    }
    return true;
}

void unmount(const std::string& at) { umount2(at.c_str(), MNT_DETACH); }

bool makeFullDevice(const std::string& path, std::string* whyNot) {
    if (!runningAsRoot()) {
        *whyNot = "making a device node needs root";
        return false;
    }
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) return refuse(whyNot, "mknod c 1 7");
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) {
        const std::string reason = "opening the node (a file system mounted nodev?)";
        unlink(path.c_str());
        return refuse(whyNot, reason);
    }
    const char byte = 0;
    const bool full = write(fd, &byte, 1) < 0 && errno == ENOSPC;
    close(fd);
    if (!full) {
        unlink(path.c_str());
        *whyNot = "the node made with mknod c 1 7 does not fail writes with ENOSPC";
        return false;
    }
    return true;
}

#else

bool runningAsRoot() { return false; }

bool mountTmpfs(const std::string&, const std::string&, std::string* whyNot) {
    *whyNot = "Windows has no tmpfs";
    return false;
}

bool bindMount(const std::string&, const std::string&, bool, std::string* whyNot) {
    *whyNot = "Windows has no bind mounts";
    return false;
}

void unmount(const std::string&) {}

bool makeFullDevice(const std::string&, std::string* whyNot) {
    *whyNot = "Windows has no device that fails every write";
    return false;
}

#endif
