// Whether the next program could have a serial device: it opens the device and takes its lock
// as the dump tool does, in a child without the right to pass exclusive mode (the kernel lets
// CAP_SYS_ADMIN through, which would hide a device left exclusive when the tests run as root).
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace test_common {

// 0, or the errno of the step that failed (-1 when the child could not be run).
inline int open_as_next_program(const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) == 0) {
            data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
            if (syscall(SYS_capset, &header, data) != 0) _exit(255);
        }
        int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) _exit(errno);
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) _exit(errno);
        _exit(0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace test_common
