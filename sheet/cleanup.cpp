#include "sheet/cleanup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "interpret/utf.h"

namespace solvane::cleanup {
namespace {

struct Entry {
  Kind kind;
  std::string path;
  pid_t group;
  FileStamp made;
};

std::recursive_mutex& Mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// Guarded by Mutex(). Never destroyed, so that a signal during exit still
// finds it.
std::map<int, Entry>& Entries() {
  static auto* entries = new std::map<int, Entry>;
  return *entries;
}

int next_id = 1;

}  // namespace

Lock::Lock() : lock_(Mutex()) {}
Lock::~Lock() = default;

FileStamp StampOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return StampOf(info);
}

bool RemoveIfUnchanged(const std::string& path, const FileStamp& made) {
  return StampOf(path) == made && ::unlink(path.c_str()) == 0;
}

int Add(Kind kind, const std::string& path, pid_t group, const FileStamp& made) {
  Lock lock;
  const int id = next_id++;
  Entries()[id] = Entry{kind, path, group, made};
  return id;
}

void Drop(int id) {
  Lock lock;
  Entries().erase(id);
}

void Change(int id, Kind kind) {
  Lock lock;
  if (auto it = Entries().find(id); it != Entries().end()) it->second.kind = kind;
}

void EndProgram(int signal) {
  Mutex().lock();  // for good
  // The office first, so that nothing writes into what is removed next.
  for (const auto& [id, entry] : Entries()) {
    if (entry.kind == Kind::kProcessGroup && entry.group > 0) ::killpg(entry.group, SIGKILL);
  }
  const auto remove = [] {
    for (const auto& [id, entry] : Entries()) {
      std::error_code ignored;
      if (entry.kind == Kind::kFolder) std::filesystem::remove_all(entry.path, ignored);
      if (entry.kind == Kind::kFile) ::unlink(entry.path.c_str());
    }
  };
  remove();
  // A killed process finishes the call it is in (a folder or file made in
  // its profile, say) before it dies: once the groups are gone, or after a
  // moment, what they made last goes too.
  for (int waited = 0; waited < 50; ++waited) {
    bool alive = false;
    for (const auto& [id, entry] : Entries()) {
      if (entry.kind != Kind::kProcessGroup || entry.group <= 0) continue;
      while (::waitpid(-entry.group, nullptr, WNOHANG) > 0) {
      }
      alive = alive || ::killpg(entry.group, 0) == 0;
    }
    if (!alive) break;
    ::usleep(10'000);
  }
  remove();
  const char* name = sigdescr_np(signal);
  // Named as the program was started (solvane-cli, solvane), as its other
  // messages are.
  const char* program = program_invocation_short_name;
  std::fprintf(stderr, "%s: stopped (%s).\n", program, name != nullptr ? name : "signal");
  // A copy that holds nothing of the run's goes; any other is named, once.
  std::set<std::string> told;
  for (const auto& [id, entry] : Entries()) {
    if (entry.kind == Kind::kUnwrittenCopy && RemoveIfUnchanged(entry.path, entry.made)) {
      std::fprintf(stderr,
                   "%s: the copy \"%s\" held only the picked workbook's content and was "
                   "removed.\n",
                   program, EscapeIllFormedUtf8(entry.path).c_str());
      told.insert(entry.path);
    }
  }
  for (const auto& [id, entry] : Entries()) {
    // A copy removed since (a failed run's) is no longer there to name.
    struct stat info {};
    if (entry.kind == Kind::kKept && told.insert(entry.path).second &&
        ::lstat(entry.path.c_str(), &info) == 0) {
      std::fprintf(stderr, "%s: the copy \"%s\" was made before the stop and is left as it is.\n",
                   program, EscapeIllFormedUtf8(entry.path).c_str());
    }
  }
  std::fflush(stderr);
  // Ends as the signal would have, so that a shell sees why.
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::kill(::getpid(), signal);
  ::usleep(200'000);  // delivery to another thread may take a moment
  ::_exit(128 + signal);
}

namespace {

int signal_pipe[2] = {-1, -1};

void OnSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

// A pipe whose reader has gone polls as an error on the writing side.
bool ReaderGone(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) return false;
  pollfd entry{fd, 0, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace

void EndIfReaderGone() {
  if (ReaderGone(STDOUT_FILENO) || ReaderGone(STDERR_FILENO)) EndProgram(SIGPIPE);
}

void EndOnSignals(std::function<bool(int signal)> graceful) {
  if (signal_pipe[0] >= 0 || ::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
  std::thread([graceful = std::move(graceful)] {
    bool asked = false;
    for (;;) {
      unsigned char byte = 0;
      const ssize_t got = ::read(signal_pipe[0], &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1) return;
      const int signal = byte;
      if (signal == SIGPIPE && !ReaderGone(STDOUT_FILENO) && !ReaderGone(STDERR_FILENO)) continue;
      if (graceful && !asked) {
        asked = true;
        if (graceful(signal)) continue;
      }
      EndProgram(signal);
    }
  }).detach();
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(signal, &action, nullptr);
}

}  // namespace solvane::cleanup
