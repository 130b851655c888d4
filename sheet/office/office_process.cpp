#include "sheet/office/office_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <rtl/digest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string_view>

#include "interpret/error.h"
#include "sheet/cleanup.h"
#include "sheet/office/uno_text.h"

#ifndef SOLVANE_OFFICE_PROGRAM_DIR
#define SOLVANE_OFFICE_PROGRAM_DIR "/usr/lib/libreoffice/program"
#endif

extern char** environ;

namespace solvane::sheet::office {
namespace {

using namespace std::chrono_literals;
using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

constexpr auto kTerminateTimeout = 10s;
constexpr auto kExitWait = 5s;
constexpr auto kTermWait = 2s;
constexpr char kProfilePrefix[] = "solvane-office-";
constexpr char kPipeList[] = "pipes";

// Locking off: the office then writes no `.~lock.NAME#` beside a workbook it
// opens for writing. Macros off as a second fence behind the load's
// MacroExecutionMode. No autosave or recovery data in a profile that is
// thrown away.
constexpr char kRegistry[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="UseLocking" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="UseDocumentOOoLockFile" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="UseDocumentSystemFileLocking" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="MacroSecurityLevel" oor:op="fuse"><value>3</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="DisableMacrosExecution" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Recovery/AutoSave"><prop oor:name="Enabled" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Recovery/RecoveryInfo"><prop oor:name="Enabled" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Setup/Office"><prop oor:name="ooSetupInstCompleted" oor:op="fuse"><value>true</value></prop></item>
</oor:items>
)";

bool IsExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::string RandomHex(int bytes) {
  std::random_device device;
  std::ostringstream out;
  for (int i = 0; i < bytes; ++i) {
    out << "0123456789abcdef"[device() & 15] << "0123456789abcdef"[device() & 15];
  }
  return out.str();
}

// Members of process group `group`, found through /proc.
std::vector<pid_t> GroupMembers(pid_t group) {
  std::vector<pid_t> members;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return members;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // Fields after the command name, which may itself hold ") ".
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    long parent = 0, pgrp = 0;
    fields >> state >> parent >> pgrp;
    if (pgrp == group) members.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return members;
}

// What an engine of a process that ended without cleaning up (a crash, a
// kill) left: its profile folder and the pipes listed in it. The office
// itself died with that process.
void SweepLeftovers(const std::filesystem::path& temp) {
  DIR* dir = ::opendir(temp.c_str());
  if (dir == nullptr) return;
  const std::string prefix(kProfilePrefix);
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    char* end = nullptr;
    long owner = std::strtol(name.c_str() + prefix.size(), &end, 10);
    if (owner <= 0 || *end != '-' || owner == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH) continue;
    std::string path = (temp / name).string();
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
      continue;
    }
    std::ifstream pipes(path + "/" + kPipeList);
    std::string pipe;
    while (std::getline(pipes, pipe)) {
      if (::lstat(pipe.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
          info.st_uid == ::getuid()) {
        ::unlink(pipe.c_str());
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ::closedir(dir);
}

// The bridge writes to the office's pipe without guarding against a reader
// that is gone: a killed office would end a program that left SIGPIPE at its
// default action, instead of failing the call with kErrEngineLost. A program
// with a disposition of its own (cleanup::EndOnSignals) keeps it.
void IgnoreBrokenPipes() {
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
      (current.sa_flags & SA_SIGINFO) == 0) {
    ::signal(SIGPIPE, SIG_IGN);
  }
}

}  // namespace

rtl::OUString FileUrlOrThrow(const std::string& path) {
  std::optional<rtl::OUString> url = FileUrl(path);
  if (!url)
    throw Error(kErrEngineStart, "The path \"" + path + "\" cannot be given to LibreOffice.");
  return *url;
}

std::string FindProgramDir() {
  const char* path = std::getenv("PATH");
  return FindProgramDir(SOLVANE_OFFICE_PROGRAM_DIR, path != nullptr ? path : "");
}

std::string FindProgramDir(const std::string& built, const std::string& path) {
  if (IsExecutable(built + "/soffice.bin")) return built;
  std::istringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty or relative entry ("." and the like) names the current
    // folder, which is no place to take a program from.
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir + "/soffice";
    char resolved[PATH_MAX];
    if (!IsExecutable(candidate) || ::realpath(candidate.c_str(), resolved) == nullptr) continue;
    std::string program = std::filesystem::path(resolved).parent_path().string();
    if (IsExecutable(program + "/soffice.bin")) return program;
  }
  throw Error(kErrEngineStart, "LibreOffice was not found: neither " + built +
                                   "/soffice.bin nor a soffice on PATH. Install LibreOffice Calc.");
}

OfficeProcess::OfficeProcess(const OfficeOptions& options)
    : options_(options), bridge_gone_(std::make_shared<std::atomic<bool>>(false)) {
  if (options_.program_dir.empty()) options_.program_dir = FindProgramDir();
  if (!IsExecutable(options_.program_dir + "/soffice.bin")) {
    throw Error(kErrEngineStart, "LibreOffice was not found: " + options_.program_dir +
                                     "/soffice.bin is missing. Install LibreOffice Calc.");
  }
  pipe_name_ = "solvane-" + std::to_string(::getpid()) + "-" + RandomHex(12);
  IgnoreBrokenPipes();
  try {
    MakeProfile();
    watchdog_ = std::thread([this] { Watch(); });
    Spawn();
    Connect();
    RecordPipes();
  } catch (...) {
    Shutdown();
    throw;
  }
}

OfficeProcess::~OfficeProcess() { Shutdown(); }

void OfficeProcess::MakeProfile() {
  std::error_code error;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) temp = "/tmp";
  SweepLeftovers(temp);
  // Named after our process, so that a later engine can tell a leftover.
  std::string pattern =
      (temp / (std::string(kProfilePrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  {
    cleanup::Lock lock;
    if (::mkdtemp(buffer.data()) == nullptr) {
      throw Error(kErrEngineStart, "No private LibreOffice profile could be made in " +
                                       temp.string() + ": " + std::strerror(errno));
    }
    cleanup_ids_.emplace_back(cleanup::Kind::kFolder, buffer.data());
  }
  profile_dir_ = buffer.data();
  profile_url_ = ToUtf8(FileUrlOrThrow(profile_dir_));
  std::filesystem::create_directories(profile_dir_ + "/user", error);
  if (!error) std::filesystem::create_directories(profile_dir_ + "/tmp", error);
  if (!error) std::filesystem::create_directories(profile_dir_ + "/home/.run", error);
  std::ofstream registry(profile_dir_ + "/user/registrymodifications.xcu");
  registry << kRegistry;
  registry.close();
  if (error || !registry) {
    throw Error(kErrEngineStart,
                "The private LibreOffice profile in " + profile_dir_ + " could not be written.");
  }
  // The office names its two pipes after our pipe name and after a digest
  // of the profile; a killed office leaves them behind.
  const std::string prefix = "/tmp/OSL_PIPE_" + std::to_string(::getuid()) + "_";
  pipe_paths_.push_back(prefix + pipe_name_);
  rtl::OUString profile = ToOUString(profile_url_);
  sal_uInt8 digest[RTL_DIGEST_LENGTH_MD5];
  if (rtl_digest_MD5(profile.getStr(), static_cast<sal_uInt32>(profile.getLength()) * 2, digest,
                     sizeof digest) == rtl_Digest_E_None) {
    std::ostringstream hex;
    hex << std::hex;
    for (sal_uInt8 byte : digest) hex << static_cast<int>(byte);  // unpadded, as the office has it
    pipe_paths_.push_back(prefix + "SingleOfficeIPC_" + hex.str());
  }
  WritePipeList();
}

bool OfficeProcess::ProfileIntact() const {
  struct stat info {};
  return ::lstat(profile_dir_.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::getuid() && (info.st_mode & 0777) == 0700;
}

bool OfficeProcess::RemakeProfile() {
  // Under the lock, as at its first making: a signal that ends the program
  // while a run goes on removes the folder, and it is not made again after.
  cleanup::Lock lock;
  if (ProfileIntact()) return true;
  if (::mkdir(profile_dir_.c_str(), 0700) != 0 || !ProfileIntact()) return false;
  ::mkdir((profile_dir_ + "/tmp").c_str(), 0700);
  WritePipeList();
  return true;
}

void OfficeProcess::WritePipeList() {
  for (std::size_t i = pipes_registered_; i < pipe_paths_.size(); ++i) {
    cleanup_ids_.emplace_back(cleanup::Kind::kFile, pipe_paths_[i]);
  }
  pipes_registered_ = pipe_paths_.size();
  std::ofstream list(profile_dir_ + "/" + kPipeList);
  for (const std::string& pipe : pipe_paths_) list << pipe << "\n";
}

void OfficeProcess::Spawn() {
  std::vector<std::string> args = {
      options_.program_dir + "/soffice.bin",
      "--headless",
      "--invisible",
      "--nocrashreport",
      "--nodefault",
      "--nologo",
      "--nofirststartwizard",
      "--norestore",
      "--nolockcheck",
      "-env:UserInstallation=" + profile_url_,
      // Run as root, the office would otherwise write the installation's
      // shared extension cache, with our umask.
      "-env:UNO_SHARED_PACKAGES_CACHE=" + profile_url_ + "/user/shared-packages",
      "--accept=pipe,name=" + pipe_name_ + ";urp;StarOffice.ComponentContext",
  };
  // Its temporary files then go with the profile, also when it is killed,
  // and so does what it and its libraries keep in a home folder (dconf's
  // cache, a config folder made on the way): the user's own is never
  // written. GSettings then keeps its settings in memory.
  const std::string home = profile_dir_ + "/home";
  std::vector<std::string> environment = {
      "TMPDIR=" + profile_dir_ + "/tmp",         "HOME=" + home,
      "XDG_CACHE_HOME=" + home + "/.cache",      "XDG_CONFIG_HOME=" + home + "/.config",
      "XDG_DATA_HOME=" + home + "/.local/share", "XDG_STATE_HOME=" + home + "/.local/state",
      "XDG_RUNTIME_DIR=" + home + "/.run",       "GSETTINGS_BACKEND=memory",
  };
  const std::size_t replaced = environment.size();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const auto same_name = [&](const std::string& ours) {
      const std::size_t equals = ours.find('=');
      return variable.substr(0, equals + 1) == std::string_view(ours).substr(0, equals + 1);
    };
    if (std::none_of(environment.begin(), environment.begin() + replaced, same_name)) {
      environment.push_back(*entry);
    }
  }
  // The watchdog thread forks: the office is killed when the thread that
  // forked it ends, and that thread lives exactly as long as this object.
  std::unique_lock<std::mutex> lock(watch_mutex_);
  spawn_args_ = std::move(args);
  spawn_environment_ = std::move(environment);
  spawn_state_ = SpawnState::kRequested;
  watch_cv_.notify_all();
  watch_cv_.wait(lock, [this] { return spawn_state_ == SpawnState::kDone; });
  if (spawn_error_ != 0) {
    throw Error(kErrEngineStart,
                std::string("LibreOffice could not be started: ") + std::strerror(spawn_error_));
  }
}

void OfficeProcess::ForkOffice() {
  std::vector<char*> argv;
  for (std::string& arg : spawn_args_) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : spawn_environment_) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  // Registered as it is made: a signal that ends us kills the group.
  cleanup::Lock lock;
  pid_t pid = ::fork();
  if (pid < 0) {
    spawn_error_ = errno;
    return;
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::setpgid(0, 0);
    // Dies with us, even if we crash or are killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    // The pipe is a Unix socket whose rights come from the umask.
    ::umask(077);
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
    ::close_range(3, ~0U, 0);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // Also from this side, so that a kill of the group cannot race the child.
  ::setpgid(pid, pid);
  cleanup_ids_.emplace_back(cleanup::Kind::kProcessGroup, std::string(), pid);
  spawn_error_ = 0;
  pid_ = pid;
  reaped_ = false;
}

bool OfficeProcess::ChildExited(int* status) {
  if (pid_ <= 0 || reaped_) return true;
  siginfo_t info{};
  // WNOWAIT leaves the zombie, which keeps the group id ours until we reap.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return true;
  }
  if (info.si_pid != pid_) return false;
  if (status != nullptr)
    *status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  return true;
}

bool OfficeProcess::WaitChild(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ChildExited(nullptr)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The sockets the office listens on, as it shows them, in case their names
// are not the ones we expect.
void OfficeProcess::RecordPipes() {
  std::set<std::string> inodes;
  for (pid_t member : GroupMembers(pid_)) {
    std::string fd_dir = "/proc/" + std::to_string(member) + "/fd";
    DIR* dir = ::opendir(fd_dir.c_str());
    if (dir == nullptr) continue;
    while (dirent* entry = ::readdir(dir)) {
      char target[256];
      std::string link = fd_dir + "/" + entry->d_name;
      ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
      if (length <= 0) continue;
      std::string text(target, static_cast<std::size_t>(length));
      if (text.rfind("socket:[", 0) == 0) inodes.insert(text.substr(8, text.size() - 9));
    }
    ::closedir(dir);
  }
  std::ifstream unix_sockets("/proc/net/unix");
  std::string line;
  std::getline(unix_sockets, line);  // header
  while (std::getline(unix_sockets, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode, path;
    fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path;
    if (!path.empty() && path[0] == '/' && inodes.count(inode) != 0 &&
        std::find(pipe_paths_.begin(), pipe_paths_.end(), path) == pipe_paths_.end()) {
      pipe_paths_.push_back(path);
    }
  }
  WritePipeList();
}

OfficeProcess::Call::Call(OfficeProcess& process) : Call(process, process.options_.call_timeout) {}

OfficeProcess::Call::Call(OfficeProcess& process, std::chrono::milliseconds timeout)
    : process_(process) {
  process_.Arm(timeout);
}

OfficeProcess::Call::~Call() { process_.Disarm(); }

void OfficeProcess::Arm(std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> lock(watch_mutex_);
  if (call_depth_++ == 0) {
    deadline_ = std::chrono::steady_clock::now() + timeout;
    watch_cv_.notify_all();
  }
}

void OfficeProcess::Disarm() {
  std::lock_guard<std::mutex> lock(watch_mutex_);
  if (--call_depth_ == 0) {
    deadline_.reset();
    watch_cv_.notify_all();
  }
}

void OfficeProcess::Watch() {
  std::unique_lock<std::mutex> lock(watch_mutex_);
  while (!stop_watch_) {
    if (spawn_state_ == SpawnState::kRequested) {
      ForkOffice();
      spawn_state_ = SpawnState::kDone;
      watch_cv_.notify_all();
      continue;
    }
    if (!deadline_) {
      watch_cv_.wait(lock);
      continue;
    }
    auto deadline = *deadline_;
    watch_cv_.wait_until(lock, deadline);
    if (deadline_ && *deadline_ == deadline && std::chrono::steady_clock::now() >= deadline) {
      // The blocked call then returns with an exception from the bridge.
      timed_out_.store(true);
      deadline_.reset();
      ::killpg(pid_, SIGKILL);
    }
  }
}

void OfficeProcess::Shutdown() {
  bool asked_to_end = false;
  if (pid_ > 0 && !reaped_ && desktop_.is() && Alive()) {
    try {
      Call call(*this, kTerminateTimeout);
      desktop_->terminate();
    } catch (const css::uno::Exception&) {
      // The office often drops the bridge while it answers terminate().
    }
    asked_to_end = true;
  }
  desktop_.clear();
  remote_context_.clear();
  if (bridge_.is()) {
    try {
      Reference<css::lang::XComponent>(bridge_, UNO_QUERY_THROW)->dispose();
    } catch (const css::uno::Exception&) {
    }
    bridge_.clear();
  }
  if (pid_ > 0 && !reaped_) {
    if (!WaitChild(asked_to_end ? kExitWait : std::chrono::milliseconds(0))) {
      ::killpg(pid_, SIGTERM);
      if (!WaitChild(kTermWait)) ::killpg(pid_, SIGKILL);
    }
    // The zombie leader still holds the group id: sweep any member left.
    ::killpg(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  // Only now: the office dies with the thread that forked it.
  {
    std::lock_guard<std::mutex> lock(watch_mutex_);
    stop_watch_ = true;
    watch_cv_.notify_all();
  }
  if (watchdog_.joinable()) watchdog_.join();
  for (const std::string& path : pipe_paths_) {
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::getuid()) {
      ::unlink(path.c_str());
    }
  }
  pipe_paths_.clear();
  if (!profile_dir_.empty()) {
    std::error_code error;
    std::filesystem::remove_all(profile_dir_, error);
    profile_dir_.clear();
  }
  cleanup_ids_.clear();
}

}  // namespace solvane::sheet::office
