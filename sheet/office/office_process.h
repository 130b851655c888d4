// One headless LibreOffice process and the UNO bridge to it: the child
// process is supervised in office_process.cpp, the bridge made and watched
// in office_bridge.cpp.
//
// The constructor starts `soffice.bin` in a process group of its own, with a
// private temporary profile (document locking off, macros off) that also
// holds its home, XDG and temporary folders, and a named pipe of a random
// name, and connects to it within a bounded wait, starting it again when it
// asks to be restarted; it throws solvane::Error (kErrEngineStart) when that
// fails. The destructor ends the
// process (terminate, then TERM and KILL to the group) and removes the
// profile and any pipe the process left, whatever state it is in. The office
// also dies if our process does; the profile and pipes such a death leaves
// are removed by the next start.
//
// Remote calls block, so each call the engine makes runs under a Call guard:
// past the deadline a watchdog kills the process group, and the blocked call
// returns with an exception. Once Alive() is false the object is spent; the
// owner destroys it and starts a new one.
#ifndef SOLVANE_SHEET_OFFICE_OFFICE_PROCESS_H_
#define SOLVANE_SHEET_OFFICE_OFFICE_PROCESS_H_

#include <atomic>
#include <chrono>
#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <rtl/ustring.hxx>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "sheet/cleanup.h"
#include "sheet/office/office_options.h"

namespace solvane::sheet::office {

namespace css = ::com::sun::star;

// The file URL of `path`; kErrEngineStart when it has none.
rtl::OUString FileUrlOrThrow(const std::string& path);

// The LibreOffice program folder: the one this build was made against when
// it is still there, else the folder of `soffice` found on PATH through its
// absolute entries only. Throws kErrEngineStart when neither has
// soffice.bin. The second form takes the usual folder and the PATH.
std::string FindProgramDir();
std::string FindProgramDir(const std::string& built, const std::string& path);

class OfficeProcess {
 public:
  explicit OfficeProcess(const OfficeOptions& options);
  ~OfficeProcess();
  OfficeProcess(const OfficeProcess&) = delete;
  OfficeProcess& operator=(const OfficeProcess&) = delete;

  const css::uno::Reference<css::frame::XDesktop2>& Desktop() const { return desktop_; }
  const css::uno::Reference<css::uno::XComponentContext>& Context() const {
    return remote_context_;
  }

  // False once the bridge is gone or the process has exited.
  bool Alive();
  // The watchdog ended a call that ran past its deadline.
  bool TimedOut() const { return timed_out_.load(); }
  std::chrono::milliseconds CallTimeout() const { return options_.call_timeout; }

  platform::ProcessId Pid() const { return child_.Id(); }
  const std::string& ProfileDir() const { return profile_dir_; }
  // Whether the private profile folder is still there as it was made (a
  // folder of ours that only we may enter): something may remove it, such
  // as a sweep of the temporary folder, while the office runs.
  bool ProfileIntact() const;
  // Makes the profile folder again when it is gone, with the temporary
  // folder the office writes to, so that what is staged there can be; false
  // when that fails, or when its path now names something not ours.
  bool RemakeProfile();

  // Arms the watchdog for the remote calls made while it lives. Guards nest;
  // the outermost one sets the deadline.
  class Call {
   public:
    explicit Call(OfficeProcess& process);
    Call(OfficeProcess& process, std::chrono::milliseconds timeout);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    OfficeProcess& process_;
  };

 private:
  void MakeProfile();
  void Spawn();
  void ForkOffice();
  void Connect();
  void RecordPipes();
  void WritePipeList();
  void Watch();
  void Arm(std::chrono::milliseconds timeout);
  void Disarm();
  void Shutdown();

  OfficeOptions options_;
  std::string pipe_name_;
  std::string profile_dir_;
  std::string profile_url_;
  platform::Child child_;

  css::uno::Reference<css::bridge::XBridge> bridge_;
  css::uno::Reference<css::uno::XComponentContext> remote_context_;
  css::uno::Reference<css::frame::XDesktop2> desktop_;
  std::shared_ptr<std::atomic<bool>> bridge_gone_;
  std::vector<std::string> pipe_paths_;
  std::size_t pipes_registered_ = 0;
  std::vector<cleanup::Registration> cleanup_ids_;  // what a signal that ends us removes

  std::mutex watch_mutex_;
  std::condition_variable watch_cv_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  enum class SpawnState { kIdle, kRequested, kDone };
  SpawnState spawn_state_ = SpawnState::kIdle;
  std::vector<std::string> spawn_args_;
  std::vector<std::string> spawn_environment_;
  std::error_code spawn_error_;
  int call_depth_ = 0;
  bool stop_watch_ = false;
  std::atomic<bool> timed_out_{false};
  std::thread watchdog_;
};

}  // namespace solvane::sheet::office

#endif  // SOLVANE_SHEET_OFFICE_OFFICE_PROCESS_H_
