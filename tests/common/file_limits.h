#pragma once
// Saves under conditions a test cannot set in its own process: a limit on the
// size of written files. POSIX only.
#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>

// Runs `work` in a child process whose written files may not grow past
// `max_bytes` (a write past it fails with EFBIG, as on a full disk); the
// child's exit status is what `work` returns, -1 when the child did not end
// normally.
inline int run_with_file_size_limit(rlim_t max_bytes, const std::function<int()>& work) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{max_bytes, max_bytes};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
        _exit(work());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
#endif
