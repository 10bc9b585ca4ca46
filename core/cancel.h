#pragma once
// A cancellation flag shared by whoever may stop a piece of work (the job
// manager, the application closing) and the work itself (a child process, a
// decoding loop). Copies share one state; a child token is cancelled with
// its parent, never the other way round.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kiv {

class CancelToken {
 public:
  CancelToken() : state_(std::make_shared<State>()) {}

  // Idempotent and safe from any thread; cancels every child too.
  void cancel() const { state_->cancel(); }
  bool cancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }

  // A token cancelled when this one is, or on its own.
  CancelToken child() const {
    CancelToken made;
    std::weak_ptr<State> weak = made.state_;
    state_->on_cancel([weak] {
      if (auto s = weak.lock()) s->cancel();
    });
    return made;
  }

  // Waits up to `timeout`; true as soon as the token is cancelled.
  bool wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->done; });
  }

  // Runs `callback` once on cancellation (at once when already cancelled),
  // on the thread that cancels. Keep it short: it must not block.
  void on_cancel(std::function<void()> callback) const { state_->on_cancel(std::move(callback)); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::vector<std::function<void()>> callbacks;

    void cancel() {
      std::vector<std::function<void()>> run;
      {
        std::lock_guard lock(mutex);
        if (done) return;
        done = true;
        run.swap(callbacks);
      }
      changed.notify_all();
      for (auto& callback : run) callback();
    }
    void on_cancel(std::function<void()> callback) {
      {
        std::lock_guard lock(mutex);
        if (!done) {
          callbacks.push_back(std::move(callback));
          return;
        }
      }
      callback();
    }
  };
  std::shared_ptr<State> state_;
};

}  // namespace kiv
