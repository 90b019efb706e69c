/*
 * Turns events from several descriptors into listener calls on one background thread. Subscribe
 * starts the thread when there is a source and a stop eventfd; Run polls them all and passes what
 * a ready source reads to Deliver. The thread shares ownership of State, so State outlasts the
 * owner when a listener destroys it. Where both are needed, the delivery lock is taken before the
 * listener mutex.
 */
#include "platform/linux/UdevChangeSource.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>

#include "support/DebugTrace.h"

namespace rle::linuxdev {

struct UdevChangeSource::State {
  std::vector<std::unique_ptr<DiskEventSource>> sources;
  int stopFd = -1;
  std::atomic<bool> stopping{false};
  std::atomic<std::thread::id> monitorThread{};

  std::mutex mutex;  // listeners and the token counter
  std::map<int, std::shared_ptr<Listener>> listeners;
  int nextToken = 1;
  std::mutex delivery;  // held while listeners run, so Unsubscribe can wait for a running call

  ~State() {
    if (stopFd >= 0) ::close(stopFd);
  }

  // Works from a snapshot of tokens, since listeners may subscribe or unsubscribe while the round
  // runs. The mutex is free during each call for that reason, and a listener added now first hears
  // the next event.
  void Deliver(const DiskEvent& event) {
    std::lock_guard running(delivery);
    std::vector<int> tokens;
    {
      std::lock_guard lock(mutex);
      for (const auto& entry : listeners) tokens.push_back(entry.first);
    }
    for (int token : tokens) {
      std::shared_ptr<Listener> listener;
      {
        std::lock_guard lock(mutex);
        auto it = listeners.find(token);
        if (it == listeners.end()) continue;  // unsubscribed by an earlier listener of this round
        // This copy keeps the callable alive while it runs, even if it unsubscribes itself.
        listener = it->second;
      }
      // An earlier listener of the round may have destroyed the source.
      if (stopping) return;
      (*listener)(event.change, event.interfaceName);
    }
  }

  void Run() {
    monitorThread = std::this_thread::get_id();
    std::vector<bool> live(sources.size(), true);
    while (!stopping) {
      // Slot 0 is the stop eventfd, so fds[k] belongs to owners[k - 1]. With source 0 dead and
      // source 1 live, owners is {1} and fds[1] is source 1.
      std::vector<pollfd> fds{{stopFd, POLLIN, 0}};
      std::vector<std::size_t> owners;
      for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!live[i]) continue;
        fds.push_back({sources[i]->Fd(), sources[i]->PollEvents(), 0});
        owners.push_back(i);
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        Trace("drive change monitor: poll failed, no more notifications");
        return;
      }
      if (fds[0].revents != 0) return;
      for (std::size_t k = 1; k < fds.size(); ++k) {
        const short revents = fds[k].revents;
        if (revents == 0) continue;
        DiskEventSource& source = *sources[owners[k - 1]];
        // A descriptor that hung up or went bad would wake us forever.
        if (revents & (POLLNVAL | POLLHUP)) live[owners[k - 1]] = false;
        // A source that hung up is still read once more for events already queued; an invalid
        // descriptor cannot be read.
        if (revents & (POLLNVAL)) continue;
        for (const DiskEvent& event : source.Read()) {
          if (stopping) return;
          Deliver(event);
        }
      }
    }
  }
};

namespace {
std::vector<std::unique_ptr<DiskEventSource>> DefaultSources() {
  std::vector<std::unique_ptr<DiskEventSource>> sources;
  if (auto udev = MakeUdevMonitorSource())
    sources.push_back(std::move(udev));
  else
    Trace("drive change monitor: no udev monitor");
  if (auto mounts = MakeMountWatchSource()) sources.push_back(std::move(mounts));
  return sources;
}
}  // namespace

UdevChangeSource::UdevChangeSource() : UdevChangeSource(DefaultSources()) {}

UdevChangeSource::UdevChangeSource(std::vector<std::unique_ptr<DiskEventSource>> sources)
    : state_(std::make_shared<State>()) {
  state_->sources = std::move(sources);
  // On failure this is -1, and Subscribe then starts no thread, as nothing could wake it to stop.
  state_->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

UdevChangeSource::~UdevChangeSource() {
  // Set before the wake-up, so the thread also skips events it has read but not delivered.
  state_->stopping = true;
  if (state_->stopFd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(state_->stopFd, &one, sizeof one);
  }
  std::lock_guard lock(threadMutex_);
  if (!thread_.joinable()) return;
  // Destroyed from inside a listener: the thread ends by itself and keeps the state alive until then.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

int UdevChangeSource::Subscribe(Listener listener) {
  int token;
  {
    std::lock_guard lock(state_->mutex);
    token = state_->nextToken++;
    state_->listeners.emplace(token, std::make_shared<Listener>(std::move(listener)));
  }
  std::lock_guard lock(threadMutex_);
  // A thread that has returned from Run is still joinable, so monitoring that ended on a poll
  // failure is not restarted.
  if (!thread_.joinable() && !state_->sources.empty() && state_->stopFd >= 0) {
    thread_ = std::thread([state = state_] { state->Run(); });
  }
  return token;
}

void UdevChangeSource::Unsubscribe(int token) {
  // Called from a listener, this thread already holds the delivery lock, and taking it again would
  // deadlock.
  if (std::this_thread::get_id() == state_->monitorThread.load()) {
    std::lock_guard lock(state_->mutex);
    state_->listeners.erase(token);
    return;
  }
  // Waits until the current round of calls is over.
  std::lock_guard running(state_->delivery);
  std::lock_guard lock(state_->mutex);
  state_->listeners.erase(token);
}

}  // namespace rle::linuxdev
