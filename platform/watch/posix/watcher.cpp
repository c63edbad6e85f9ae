#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/watch/watch.hpp"

namespace watch {
namespace {

// Names only: a write to another file in the folder (the state file beside the events file
// included) costs the follower no wake-up.
constexpr uint32_t kFolderEvents =
    IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kFileEvents = IN_MODIFY;

struct FolderWatch {
    Place place;
    int wd;
};

// inotify on the folders of the path (for its name) and on the files being read (for their
// content, wherever they were renamed to); an eventfd for wake.
class InotifyWatcher final : public Watcher {
  public:
    InotifyWatcher(int inotify, int wakeFd, std::string path)
        : inotify_(inotify), wake_(wakeFd), path_(std::move(path)) {}
    ~InotifyWatcher() override {
        ::close(inotify_);
        ::close(wake_);
    }

    int watchFile(const File& file) override {
        // The open descriptor names the very file, whatever its path is now.
        const std::string self = "/proc/self/fd/" + std::to_string(file.nativeHandle());
        return ::inotify_add_watch(inotify_, self.c_str(), kFileEvents);
    }

    void unwatchFile(int key) override {
        if (key >= 0) (void)::inotify_rm_watch(inotify_, key);
    }

    void refresh() override {
        const std::vector<Place> wanted = placesOf(path_);
        bool same = !lost_ && wanted.size() == folders_.size();
        for (size_t i = 0; same && i < wanted.size(); ++i) {
            same = wanted[i] == folders_[i].place && folders_[i].wd >= 0;
        }
        if (same) return;
        for (const FolderWatch& f : folders_) {
            if (f.wd >= 0) (void)::inotify_rm_watch(inotify_, f.wd);
        }
        folders_.clear();
        lost_ = false;
        polling_ = false;
        for (const Place& place : wanted) {
            const int wd =
                ::inotify_add_watch(inotify_, place.folder.c_str(), kFolderEvents | IN_ONLYDIR);
            if (wd < 0) polling_ = true;
            folders_.push_back({place, wd});
        }
    }

    bool polling() const override { return polling_; }

    bool wait(std::optional<std::chrono::milliseconds> timeout) override {
        if (lost_ || polling_) refresh();
        int ms = timeout ? static_cast<int>(std::max<int64_t>(timeout->count(), 0)) : -1;
        if (polling_) {
            const int period = static_cast<int>(kPollPeriod.count());
            ms = ms < 0 ? period : std::min(ms, period);
        }
        for (;;) {
            pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
            const int n = ::poll(fds, 2, ms);
            if (n < 0) {
                if (errno == EINTR) continue;
                return true;  // nothing left to wait with: the caller looks again
            }
            if (n == 0) return polling_;  // while polling, the period's end is a change
            ++wakeups_;
            if (fds[1].revents) {
                uint64_t count;
                (void)!::read(wake_, &count, sizeof count);
                return true;
            }
            if (drainRelevant()) return true;
        }
    }

    void wake() override {
        const uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

    uint64_t wakeups() const override { return wakeups_; }

  private:
    // Reads every queued event; true when one concerns the followed path or a file being read.
    bool drainRelevant() {
        alignas(inotify_event) char buffer[8192];
        bool relevant = false;
        for (;;) {
            const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
            if (n <= 0) return relevant || (n < 0 && errno != EAGAIN && errno != EINTR);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (concerns(*event)) relevant = true;
            }
        }
    }

    bool concerns(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) return true;
        bool folder = false;
        for (FolderWatch& f : folders_) {
            if (f.wd != event.wd) continue;
            folder = true;
            if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                // The folder went (or moved): watched again by its path, or polled until then.
                lost_ = true;
                return true;
            }
            if (event.len > 0 && f.place.name == std::string_view(event.name)) return true;
        }
        // Not a folder: one of the files being read was written.
        return !folder && (event.mask & kFileEvents);
    }

    int inotify_;
    int wake_;
    std::string path_;
    std::vector<FolderWatch> folders_;
    bool lost_ = false;
    bool polling_ = false;
    uint64_t wakeups_ = 0;
};

}  // namespace

base::Result<std::unique_ptr<Watcher>> Watcher::create(const std::string& path) {
    const int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify < 0) return base::newError("watch " + path + ": " + std::strerror(errno));
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        const int code = errno;
        ::close(inotify);
        return base::newError("watch " + path + ": " + std::strerror(code));
    }
    auto watcher = std::make_unique<InotifyWatcher>(inotify, wakeFd, path);
    watcher->refresh();
    return std::unique_ptr<Watcher>(std::move(watcher));
}

}  // namespace watch
