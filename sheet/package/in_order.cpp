/*
 * Runs pieces of work on worker threads while the caller takes the results in the order given. Add
 * queues a piece, Work claims the next one through next_ and marks it done, and TakeFront waits
 * for the oldest. The mutex guards the queue, next_ and the done flags; making and taking run
 * outside it.
 */
#include "sheet/package/in_order.h"

#include <algorithm>

namespace solvane::sheet::package {

unsigned WorkThreads(unsigned asked) {
  if (asked != 0) return asked;
  // hardware_concurrency may give 0 when the count is unknown; the clamp makes that 1.
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

InOrder::InOrder(unsigned threads) : threads_(WorkThreads(threads)) {}

InOrder::~InOrder() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a worker cannot miss it between its check and its wait. Workers still
    // make the pieces left in the queue before they exit.
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void InOrder::Make(Piece& piece) {
  // An exception that left a worker thread would end the process, so it is kept for TakeFront to
  // rethrow.
  try {
    piece.make(piece.made);
  } catch (...) {
    piece.failed = std::current_exception();
  }
}

void InOrder::Add(std::function<void(std::string&)> make, std::function<void(std::string&)> take) {
  auto piece = std::make_unique<Piece>();
  piece->make = std::move(make);
  piece->take = std::move(take);
  if (threads_ <= 1) {
    Make(*piece);
    piece->done = true;
    pieces_.push_back(std::move(piece));
    TakeFront();
    return;
  }
  // The threads start with the second piece: work of one piece is made by
  // Finish, on the caller's thread.
  if (workers_.empty() && pieces_.empty()) {
    pieces_.push_back(std::move(piece));
    return;
  }
  if (workers_.empty()) {
    for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { Work(); });
  }
  {
    std::lock_guard lock(mutex_);
    pieces_.push_back(std::move(piece));
  }
  wake_.notify_one();
  // Only the caller adds and removes pieces, so it may count them unlocked.
  while (pieces_.size() > std::size_t(threads_) + 2) TakeFront();
}

void InOrder::Finish() {
  if (workers_.empty()) {
    for (std::unique_ptr<Piece>& piece : pieces_) {
      Make(*piece);
      piece->done = true;
    }
  }
  while (!pieces_.empty()) TakeFront();
}

void InOrder::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || next_ < pieces_.size(); });
    if (next_ >= pieces_.size()) return;  // stopping, and nothing left to make
    // The reference outlives the unlock: the deque holds pointers, and TakeFront removes no piece
    // before it is done.
    Piece& piece = *pieces_[next_++];
    lock.unlock();
    Make(piece);
    lock.lock();
    piece.done = true;
    done_.notify_all();
  }
}

void InOrder::TakeFront() {
  std::unique_ptr<Piece> piece;
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return pieces_.front()->done; });
    piece = std::move(pieces_.front());
    pieces_.pop_front();
    // Removing the front shifts every index down by one. Without workers next_ stays 0.
    if (next_ > 0) --next_;
  }
  if (piece->failed) std::rethrow_exception(piece->failed);
  piece->take(piece->made);
}

}  // namespace solvane::sheet::package
