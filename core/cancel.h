#pragma once
// A cancellation flag shared by whoever may stop a piece of work (the job
// manager, the application closing) and the work itself (a child process, a
// decoding loop). Copies share one state; a child token is cancelled with
// its parent, never the other way round.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kiv {

class CancelToken {
  struct State;

 public:
  CancelToken() : state_(std::make_shared<State>()) {}

  // Whether both are copies of one token.
  bool operator==(const CancelToken& other) const { return state_ == other.state_; }

  // Idempotent and safe from any thread; cancels every child too.
  void cancel() const { state_->cancel(); }
  bool cancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }

  // A token cancelled when this one is, or on its own. The parent holds it
  // weakly: a child nobody keeps costs the parent nothing for long.
  CancelToken child() const {
    CancelToken made;
    if (!state_->adopt(made.state_)) made.cancel();
    return made;
  }

  // Waits up to `timeout`; true as soon as the token is cancelled.
  bool wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->done; });
  }

  // Runs `callback` once on cancellation (at once when already cancelled),
  // on the thread that cancels. Keep it short: it must not block.
  void on_cancel(std::function<void()> callback) const { state_->add(std::move(callback)); }

  // An `on_cancel` callback that is dropped when its subscription ends, for
  // work that ends long before the token does. A callback already running on
  // the cancelling thread finishes on its own: whatever it uses must be owned
  // by the callback itself.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept { *this = std::move(other); }
    Subscription& operator=(Subscription&& other) noexcept {
      if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
      }
      return *this;
    }
    ~Subscription() { reset(); }
    void reset() {
      if (auto state = state_.lock()) state->remove(id_);
      state_.reset();
      id_ = 0;
    }

   private:
    friend class CancelToken;
    Subscription(std::weak_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
    std::weak_ptr<State> state_;
    uint64_t id_ = 0;
  };
  [[nodiscard]] Subscription subscribe(std::function<void()> callback) const {
    const uint64_t id = state_->add(std::move(callback));
    return id ? Subscription(state_, id) : Subscription();
  }

  // How many children the token holds, for tests of the pruning.
  std::size_t children_held() const {
    std::lock_guard lock(state_->mutex);
    return state_->children.size();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    uint64_t next_id = 1;
    std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
    std::vector<std::weak_ptr<State>> children;
    static constexpr std::size_t kFirstPrune = 8;
    std::size_t prune_at = kFirstPrune;

    void cancel() {
      std::vector<std::pair<uint64_t, std::function<void()>>> run;
      std::vector<std::weak_ptr<State>> reached;
      {
        std::lock_guard lock(mutex);
        if (done) return;
        done = true;
        run.swap(callbacks);
        reached.swap(children);
      }
      changed.notify_all();
      for (auto& weak : reached)
        if (auto child = weak.lock()) child->cancel();
      for (auto& entry : run) entry.second();
    }

    // The callback's id, or 0 when it ran at once.
    uint64_t add(std::function<void()> callback) {
      {
        std::lock_guard lock(mutex);
        if (!done) {
          callbacks.emplace_back(next_id, std::move(callback));
          return next_id++;
        }
      }
      callback();
      return 0;
    }

    void remove(uint64_t id) {
      std::function<void()> dropped;  // destroyed after the lock is released
      std::lock_guard lock(mutex);
      auto it = std::find_if(callbacks.begin(), callbacks.end(), [id](const auto& e) { return e.first == id; });
      if (it == callbacks.end()) return;
      dropped = std::move(it->second);
      callbacks.erase(it);
    }

    // False when this token is already cancelled.
    bool adopt(const std::shared_ptr<State>& child) {
      std::lock_guard lock(mutex);
      if (done) return false;
      // Children that are gone are pruned whenever the list has doubled, so
      // it stays within twice the children still alive, at a constant cost
      // per child.
      if (children.size() >= prune_at) {
        std::erase_if(children, [](const std::weak_ptr<State>& weak) { return weak.expired(); });
        prune_at = std::max<std::size_t>(kFirstPrune, 2 * children.size());
      }
      children.push_back(child);
      return true;
    }
  };

  std::shared_ptr<State> state_;
};

}  // namespace kiv
