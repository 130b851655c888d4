#include "sheet/office/office_process.h"

#include <rtl/digest.h>

#include <algorithm>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string_view>

#include "interpret/error.h"
#include "platform/entry.h"
#include "platform/file.h"
#include "platform/process.h"
#include "sheet/cleanup.h"
#include "sheet/office/uno_text.h"

#ifndef SOLVANE_OFFICE_PROGRAM_DIR
#define SOLVANE_OFFICE_PROGRAM_DIR "/usr/lib/libreoffice/program"
#endif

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

bool IsExecutable(const std::string& path) { return platform::MayRun(path); }

std::string RandomHex(int bytes) {
  std::random_device device;
  std::ostringstream out;
  for (int i = 0; i < bytes; ++i) {
    out << "0123456789abcdef"[device() & 15] << "0123456789abcdef"[device() & 15];
  }
  return out.str();
}

// Whether the entry at `path` itself, not followed through a link, is of
// kind `kind` and the user's.
bool IsOwn(const std::string& path, platform::FileKind kind) {
  const std::optional<platform::FileInfo> info = platform::InfoAt(path, /*follow_links=*/false);
  const std::optional<platform::Owner> owner = platform::OwnerAt(path, /*follow_links=*/false);
  return info && info->kind == kind && owner && owner->user == platform::CurrentUser();
}

// Whether `path` is a pipe (a socket) of the user's, not followed through
// a link: the only kind of file a pipe list may have us remove.
bool IsOwnSocket(const std::string& path) { return IsOwn(path, platform::FileKind::kPipe); }

// What an engine of a process that ended without cleaning up (a crash, a
// kill) left: its profile folder and the pipes listed in it. The office
// itself died with that process.
void SweepLeftovers(const std::filesystem::path& temp) {
  const std::string prefix(kProfilePrefix);
  std::error_code error;
  for (std::filesystem::directory_iterator found(temp, error);
       !error && found != std::filesystem::directory_iterator(); found.increment(error)) {
    std::string name = found->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    char* end = nullptr;
    long owner = std::strtol(name.c_str() + prefix.size(), &end, 10);
    if (owner <= 0 || *end != '-' || owner == platform::CurrentProcess()) continue;
    if (platform::ProcessExists(owner)) continue;
    std::string path = (temp / name).string();
    if (!IsOwn(path, platform::FileKind::kFolder)) continue;
    std::ifstream pipes(path + "/" + kPipeList);
    std::string pipe;
    std::error_code ignored;
    while (std::getline(pipes, pipe)) {
      if (IsOwnSocket(pipe)) std::filesystem::remove(pipe, ignored);
    }
    std::filesystem::remove_all(path, ignored);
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
  while (std::getline(dirs, dir, platform::kSearchPathSeparator)) {
    // An empty or relative entry ("." and the like) names the current
    // folder, which is no place to take a program from.
    if (dir.empty() || !std::filesystem::path(dir).is_absolute()) continue;
    std::string candidate = dir + "/soffice";
    std::error_code error;
    if (!IsExecutable(candidate)) continue;
    const std::filesystem::path resolved = std::filesystem::canonical(candidate, error);
    if (error) continue;
    std::string program = resolved.parent_path().string();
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
  pipe_name_ = "solvane-" + std::to_string(platform::CurrentProcess()) + "-" + RandomHex(12);
  // The bridge writes to the office's pipe without guarding against a reader
  // that is gone: a killed office would end a program that left a broken
  // pipe's signal at its default action, instead of failing the call with
  // kErrEngineLost. A program with a disposition of its own
  // (cleanup::EndOnSignals) keeps it.
  platform::IgnoreBrokenPipes();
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
  const std::string prefix =
      (temp / (std::string(kProfilePrefix) + std::to_string(platform::CurrentProcess()) + "-"))
          .string();
  {
    cleanup::Lock lock;
    std::string made = platform::MakeUniquePrivateFolder(prefix, error);
    if (made.empty()) {
      throw Error(kErrEngineStart, "No private LibreOffice profile could be made in " +
                                       temp.string() + ": " + error.message());
    }
    cleanup_ids_.emplace_back(cleanup::Kind::kFolder, made);
    profile_dir_ = std::move(made);
  }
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
  const std::string pipes = "/tmp/OSL_PIPE_" + std::to_string(platform::CurrentUser()) + "_";
  pipe_paths_.push_back(pipes + pipe_name_);
  rtl::OUString profile = ToOUString(profile_url_);
  sal_uInt8 digest[RTL_DIGEST_LENGTH_MD5];
  if (rtl_digest_MD5(profile.getStr(), static_cast<sal_uInt32>(profile.getLength()) * 2, digest,
                     sizeof digest) == rtl_Digest_E_None) {
    std::ostringstream hex;
    hex << std::hex;
    for (sal_uInt8 byte : digest) hex << static_cast<int>(byte);  // unpadded, as the office has it
    pipe_paths_.push_back(pipes + "SingleOfficeIPC_" + hex.str());
  }
  WritePipeList();
}

bool OfficeProcess::ProfileIntact() const {
  const std::optional<platform::FileInfo> info =
      platform::InfoAt(profile_dir_, /*follow_links=*/false);
  return IsOwn(profile_dir_, platform::FileKind::kFolder) && info &&
         (info->permissions & std::filesystem::perms::all) == std::filesystem::perms::owner_all;
}

bool OfficeProcess::RemakeProfile() {
  // Under the lock, as at its first making: a signal that ends the program
  // while a run goes on removes the folder, and it is not made again after.
  cleanup::Lock lock;
  if (ProfileIntact()) return true;
  if (platform::MakePrivateFolder(profile_dir_) || !ProfileIntact()) return false;
  platform::MakePrivateFolder(profile_dir_ + "/tmp");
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
  for (const std::string& entry : platform::CurrentEnvironment()) {
    const std::string_view variable(entry);
    const auto same_name = [&](const std::string& ours) {
      const std::size_t equals = ours.find('=');
      return variable.substr(0, equals + 1) == std::string_view(ours).substr(0, equals + 1);
    };
    if (std::none_of(environment.begin(), environment.begin() + replaced, same_name)) {
      environment.push_back(entry);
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
  if (spawn_error_) {
    throw Error(kErrEngineStart, "LibreOffice could not be started: " + spawn_error_.message());
  }
}

void OfficeProcess::ForkOffice() {
  platform::ChildSpec spec;
  spec.program = spawn_args_.front();
  spec.arguments = spawn_args_;
  spec.environment = spawn_environment_;
  // Registered as it is made: a signal that ends us kills the group.
  cleanup::Lock lock;
  platform::Child child = platform::StartChild(spec, spawn_error_);
  if (!child) return;
  cleanup_ids_.emplace_back(cleanup::Kind::kProcessGroup, std::string(), child.Id());
  child_ = std::move(child);
}

// The sockets the office listens on, as it shows them, in case their names
// are not the ones we expect.
void OfficeProcess::RecordPipes() {
  for (const std::string& path : platform::GroupSocketPaths(child_.Id())) {
    if (std::find(pipe_paths_.begin(), pipe_paths_.end(), path) == pipe_paths_.end()) {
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
      child_.KillGroup();
    }
  }
}

void OfficeProcess::Shutdown() {
  bool asked_to_end = false;
  if (child_ && desktop_.is() && Alive()) {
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
  if (child_) {
    if (!child_.WaitExit(asked_to_end ? kExitWait : std::chrono::milliseconds(0))) {
      child_.TerminateGroup();
      if (!child_.WaitExit(kTermWait)) child_.KillGroup();
    }
    // The leader, not yet released, still holds the group id: sweep any
    // member left.
    child_.KillGroup();
    child_.Reap();
  }
  // Only now: the office dies with the thread that forked it.
  {
    std::lock_guard<std::mutex> lock(watch_mutex_);
    stop_watch_ = true;
    watch_cv_.notify_all();
  }
  if (watchdog_.joinable()) watchdog_.join();
  for (const std::string& path : pipe_paths_) {
    std::error_code ignored;
    if (IsOwnSocket(path)) std::filesystem::remove(path, ignored);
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
