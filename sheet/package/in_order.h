// Pieces of work made on several threads at once and taken in the order
// they were given, with one in hand per thread and two more: what comes out
// is the same whatever the number of threads, and memory does not grow with
// the work. The package writer deflates an entry's blocks through it, and
// the engines make the pieces of a rewritten part.
#ifndef SOLVANE_SHEET_PACKAGE_IN_ORDER_H_
#define SOLVANE_SHEET_PACKAGE_IN_ORDER_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace solvane::sheet::package {

// The threads a piece of work is spread over: `asked`, or as many as the
// machine has (at most 8) for 0.
unsigned WorkThreads(unsigned asked = 0);

class InOrder {
 public:
  // Makes the pieces on `threads` threads (as WorkThreads takes it); with 1,
  // each on the caller's thread as it is given.
  explicit InOrder(unsigned threads = 0);
  InOrder(const InOrder&) = delete;
  InOrder& operator=(const InOrder&) = delete;
  // Waits for the pieces being made; those not taken are dropped.
  ~InOrder();

  // Gives a piece: `make` makes it (on any thread; it may throw), and
  // `take` is called with what it made on the caller's thread, in the order
  // the pieces were given, within a later Add or Finish. An exception of
  // `make` is thrown from there.
  void Add(std::function<void(std::string&)> make, std::function<void(std::string&)> take);
  // Takes every piece given.
  void Finish();

 private:
  struct Piece {
    std::function<void(std::string&)> make, take;
    std::string made;
    std::exception_ptr failed;
    bool done = false;
  };
  static void Make(Piece& piece);
  void Work();
  void TakeFront();

  const unsigned threads_;
  // The pieces given, oldest first; those before next_ are taken by a thread.
  std::deque<std::unique_ptr<Piece>> pieces_;
  std::size_t next_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace solvane::sheet::package

#endif  // SOLVANE_SHEET_PACKAGE_IN_ORDER_H_
