/*
 * Starts child programs in process groups of their own, watches and ends them, and reads /proc to
 * find what a group holds. StartChild forks and hands back a Child, which owns the process until
 * it is reaped. A child is signalled before it is reaped, because its unreaped zombie keeps the
 * group number from being given to someone else. A Child that goes away or is assigned over kills
 * its group and reaps the child itself.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace solvane::platform {
namespace {

using namespace std::chrono_literals;

// Members of process group `group`, found through /proc.
std::vector<pid_t> GroupMembers(pid_t group) {
  std::vector<pid_t> members;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return members;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Skips entries of /proc that are not processes, such as "self" or "meminfo".
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    // The process may have ended since its folder was listed.
    if (!std::getline(stat, line)) continue;
    // Fields after the command name, which may itself hold ") ".
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    // For "42 (a) b) S 1 40 ..." the last ")" leaves " S 1 40 ...", which gives state S, parent 1
    // and group 40.
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    long parent = 0, pgrp = 0;
    fields >> state >> parent >> pgrp;
    if (pgrp == group) members.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return members;
}

}  // namespace

ProcessId CurrentProcess() { return ::getpid(); }

bool ProcessExists(ProcessId id) {
  // Signal 0 only tests. Any failure but ESRCH, such as EPERM for another user's process, still
  // means that the process is there.
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

std::string CurrentExecutable() {
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
  // readlink adds no terminator and cuts a long path without saying so, so a full buffer is
  // treated as a failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof self) return {};
  return std::string(self, static_cast<std::size_t>(length));
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

void IgnoreBrokenPipes() {
  struct sigaction current {};
  // Only the default action is replaced; a handler, or an ignore already in place, stays.
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
      (current.sa_flags & SA_SIGINFO) == 0) {
    ::signal(SIGPIPE, SIG_IGN);
  }
}

Child::~Child() {
  if (*this) {
    KillGroup();
    Reap();
  }
}

Child::Child(Child&& other) noexcept
    : id_(std::exchange(other.id_, -1)), reaped_(std::exchange(other.reaped_, false)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (*this) {
      KillGroup();
      Reap();
    }
    id_ = std::exchange(other.id_, -1);
    reaped_ = std::exchange(other.reaped_, false);
  }
  return *this;
}

bool Child::Exited(int* status) const {
  if (id_ <= 0 || reaped_) return true;
  siginfo_t info{};
  // WNOWAIT leaves the zombie, which keeps the group id ours until we reap.
  if (::waitid(P_PID, static_cast<id_t>(id_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return true;
  }
  // With WNOHANG, waitid also succeeds while the child runs, and then leaves si_pid at 0.
  if (info.si_pid != id_) return false;
  // Uses the shell's convention: an exit with 3 gives 3, an end by SIGKILL (9) gives 137.
  if (status != nullptr) {
    *status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  }
  return true;
}

// Looks every 20 ms, testing for the exit before the deadline, so a limit of 0 still looks once.
// The child is left unreaped.
bool Child::WaitExit(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!Exited()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void Child::TerminateGroup() const {
  if (id_ > 0) ::killpg(static_cast<pid_t>(id_), SIGTERM);
}

void Child::KillGroup() const { platform::KillGroup(id_); }

void Child::Reap() {
  if (id_ <= 0 || reaped_) return;
  // Blocks until the child has ended, and starts again when a signal interrupts the wait.
  while (::waitpid(static_cast<pid_t>(id_), nullptr, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

Child StartChild(const ChildSpec& spec, std::error_code& error) {
  // execve wants pointers to writable text, so the strings are copied and the pointer arrays built
  // here. It must happen before the fork: in the child, allocating could hang on a heap lock that
  // another thread held.
  std::vector<std::string> arguments = spec.arguments;
  std::vector<std::string> environment = spec.environment;
  std::string program = spec.program;
  std::vector<char*> argv;
  for (std::string& arg : arguments) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  // Closed by the child once it dies with this thread: this waits for that,
  // so that the thread may end as soon as this returns.
  int set_up[2];
  // O_CLOEXEC also matters for a child forked meanwhile by another thread: a write end left open
  // in its program would hold up the read below.
  if (::pipe2(set_up, O_CLOEXEC) != 0) {
    error = std::error_code(errno, std::generic_category());
    return Child();
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = std::error_code(errno, std::generic_category());
    ::close(set_up[0]);
    ::close(set_up[1]);
    return Child();
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::setpgid(0, 0);
    // Dies with the thread that forked it, even if we crash or are killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Had the parent died before the prctl call, no death signal would come; a changed parent
    // number shows that case.
    if (::getppid() != parent) ::_exit(1);
    // A Unix socket it makes gets its rights from the umask.
    ::umask(077);
    // The signal mask and ignored signals pass through execve, so the new program would otherwise
    // inherit ours.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    // Closes `set_up` too, which tells the parent the child is set up.
    ::close_range(3, ~0U, 0);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // Also from this side, so that a kill of the group cannot race the child.
  ::setpgid(pid, pid);
  ::close(set_up[1]);
  // No byte is ever sent: read returns 0 once the write end is closed, by close_range or by the
  // child's death. A failed execve is therefore not reported here, but shows later as exit status
  // 127.
  char ignored;
  while (::read(set_up[0], &ignored, 1) < 0 && errno == EINTR) {
  }
  ::close(set_up[0]);
  error.clear();
  return Child(pid);
}

void KillGroup(ProcessId group) {
  // killpg with 0 would hit the caller's own group.
  if (group > 0) ::killpg(static_cast<pid_t>(group), SIGKILL);
}

// Collects the inode numbers of the sockets the group's members hold open, then looks these up in
// the kernel's table of Unix sockets to get their paths. Members that end or cannot be examined
// meanwhile are passed over.
std::vector<std::string> GroupSocketPaths(ProcessId group) {
  std::set<std::string> inodes;
  for (pid_t member : GroupMembers(static_cast<pid_t>(group))) {
    std::string fd_dir = "/proc/" + std::to_string(member) + "/fd";
    DIR* dir = ::opendir(fd_dir.c_str());
    if (dir == nullptr) continue;
    while (dirent* entry = ::readdir(dir)) {
      char target[256];
      std::string link = fd_dir + "/" + entry->d_name;
      ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
      if (length <= 0) continue;
      std::string text(target, static_cast<std::size_t>(length));
      // For "socket:[4321]", 13 characters long, this takes 4 characters from position 8, "4321".
      if (text.rfind("socket:[", 0) == 0) inodes.insert(text.substr(8, text.size() - 9));
    }
    ::closedir(dir);
  }
  std::vector<std::string> paths;
  std::ifstream unix_sockets("/proc/net/unix");
  std::string line;
  std::getline(unix_sockets, line);  // header
  while (std::getline(unix_sockets, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode, path;
    fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path;
    // Sockets without a name have no path, and abstract ones are listed with "@" first, so neither
    // is taken. Several sockets may share a path, which is listed once.
    if (!path.empty() && path[0] == '/' && inodes.count(inode) != 0 &&
        std::find(paths.begin(), paths.end(), path) == paths.end()) {
      paths.push_back(path);
    }
  }
  return paths;
}

}  // namespace solvane::platform
