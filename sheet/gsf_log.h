// libgsf, set up once for the whole program. libgsf reports what it finds
// odd in a file (an unknown stream type, a short sector chain) through
// glib's log, which would print it on the user's terminal ahead of our own
// error. Its messages are kept from the terminal instead: while a
// GsfLogCapture lives on a thread, the first message on that thread is kept
// for the error that call may throw; at other times they are dropped.
#ifndef SOLVANE_SHEET_GSF_LOG_H_
#define SOLVANE_SHEET_GSF_LOG_H_

#include <string>

namespace solvane::sheet {

// Initialises libgsf and routes its log; cheap after the first call.
void EnsureGsf();

class GsfLogCapture {
 public:
  GsfLogCapture();
  ~GsfLogCapture();
  GsfLogCapture(const GsfLogCapture&) = delete;
  GsfLogCapture& operator=(const GsfLogCapture&) = delete;

  // The first message libgsf logged on this thread since construction.
  const std::string& message() const { return message_; }

 private:
  std::string message_;
  std::string* previous_;
};

}  // namespace solvane::sheet

#endif  // SOLVANE_SHEET_GSF_LOG_H_
