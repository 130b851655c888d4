// The UNO bridge to the office process: our own side's component context,
// the connection over the office's pipe, retried while the child starts
// (and started again when it asks to be restarted, as after making a fresh
// profile), and the bridge's disposal, which marks the office as gone.

#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XEventListener.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/implbase1.hxx>
#include <rtl/bootstrap.hxx>
#include <thread>

#include "interpret/error.h"
#include "sheet/office/office_process.h"
#include "sheet/office/uno_text.h"

namespace solvane::sheet::office {
namespace {

using namespace std::chrono_literals;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

// soffice.bin exits with this code to have its launcher start it again: it
// does so at every first start on a fresh profile, and now and then the
// start after that asks once more.
constexpr int kExitRestart = 81;
constexpr int kMaxRestarts = 2;
constexpr auto kConnectInterval = 100ms;

// The component context of our own side of the bridge. Made once: the UNO
// runtime keeps global state that outlives any one office process.
Reference<css::uno::XComponentContext> LocalContext(const std::string& program_dir) {
  static Reference<css::uno::XComponentContext> context = [&] {
    try {
      // Without the office types the bridge cannot marshal the Calc
      // interfaces; unorc appends this to UNO_TYPES.
      rtl::Bootstrap::set("URE_MORE_TYPES", FileUrlOrThrow(program_dir + "/types/offapi.rdb"));
      return cppu::defaultBootstrap_InitialComponentContext(FileUrlOrThrow(program_dir + "/unorc"));
    } catch (const css::uno::Exception& e) {
      throw Error(kErrEngineStart, "The UNO runtime of LibreOffice in " + program_dir +
                                       " could not be started: " + ToUtf8(e.Message));
    }
  }();
  return context;
}

class BridgeListener : public cppu::WeakImplHelper1<css::lang::XEventListener> {
 public:
  explicit BridgeListener(std::shared_ptr<std::atomic<bool>> gone) : gone_(std::move(gone)) {}
  void SAL_CALL disposing(const css::lang::EventObject&) override { gone_->store(true); }

 private:
  std::shared_ptr<std::atomic<bool>> gone_;
};

}  // namespace

void OfficeProcess::Connect() {
  Reference<css::uno::XComponentContext> local = LocalContext(FindProgramDir());
  Reference<css::connection::XConnector> connector = css::connection::Connector::create(local);
  Reference<css::bridge::XBridgeFactory2> factory = css::bridge::BridgeFactory::create(local);
  rtl::OUString where = ToOUString("pipe,name=" + pipe_name_);
  auto deadline = std::chrono::steady_clock::now() + options_.start_timeout;
  int restarts = 0;
  std::string seconds = std::to_string(options_.start_timeout.count() / 1000);
  for (;;) {
    try {
      Reference<css::connection::XConnection> connection = connector->connect(where);
      bridge_ = factory->createBridge(rtl::OUString(), "urp", connection, nullptr);
      Reference<css::lang::XComponent>(bridge_, UNO_QUERY_THROW)
          ->addEventListener(new BridgeListener(bridge_gone_));
      Call call(*this, options_.start_timeout);
      Reference<css::uno::XInterface> object = bridge_->getInstance("StarOffice.ComponentContext");
      remote_context_.set(object, UNO_QUERY);
      if (remote_context_.is()) {
        desktop_ = css::frame::Desktop::create(remote_context_);
        return;
      }
    } catch (const css::connection::NoConnectException&) {
      // Not listening yet.
    } catch (const css::uno::Exception& e) {
      if (TimedOut()) {
        throw Error(kErrEngineStart, "LibreOffice did not answer within " + seconds +
                                         " s of its start and was stopped.");
      }
      if (!child_.Exited()) {
        throw Error(kErrEngineStart, "The connection to LibreOffice failed: " + ToUtf8(e.Message));
      }
    }
    int status = 0;
    if (child_.Exited(&status)) {
      if (status == kExitRestart && restarts < kMaxRestarts) {
        ++restarts;
        child_.Reap();
        Spawn();
        continue;
      }
      throw Error(kErrEngineStart, "LibreOffice (" + options_.program_dir +
                                       "/soffice.bin) ended while starting, with status " +
                                       std::to_string(status) + ".");
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw Error(kErrEngineStart, "LibreOffice did not accept a connection within " + seconds +
                                       " s of its start and was stopped.");
    }
    std::this_thread::sleep_for(kConnectInterval);
  }
}

bool OfficeProcess::Alive() {
  return !bridge_gone_->load() && !timed_out_.load() && !child_.Exited();
}

}  // namespace solvane::sheet::office
