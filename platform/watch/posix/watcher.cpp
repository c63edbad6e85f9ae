#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/watch/watch.hpp"

namespace watch {
namespace {

constexpr uint32_t kDirectoryEvents =
    IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
constexpr uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// inotify on the directory (for the name: created, renamed, removed) and on the file itself
// (for its content, also when the path is a link to another directory); an eventfd for wake.
class InotifyWatcher final : public Watcher {
  public:
    InotifyWatcher(int inotify, int wakeFd, int directoryWatch, std::string path, std::string name)
        : inotify_(inotify),
          wake_(wakeFd),
          directory_(directoryWatch),
          path_(std::move(path)),
          name_(std::move(name)) {}
    ~InotifyWatcher() override {
        ::close(inotify_);
        ::close(wake_);
    }

    void rearm() override { (void)::inotify_add_watch(inotify_, path_.c_str(), kFileEvents); }

    void wait() override {
        for (;;) {
            pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;  // nothing left to wait with: the caller reads the file again
            }
            if (fds[1].revents) {
                uint64_t count;
                (void)!::read(wake_, &count, sizeof count);
                return;
            }
            if (drainRelevant()) return;
        }
    }

    void wake() override {
        const uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

  private:
    // Reads every queued event; true when one concerns the followed file.
    bool drainRelevant() {
        alignas(inotify_event) char buffer[8192];
        bool relevant = false;
        for (;;) {
            const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
            if (n <= 0) return relevant || (n < 0 && errno != EAGAIN && errno != EINTR);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                // Events of other files in the directory do not concern the followed one.
                const bool other = event->wd == directory_ && event->len > 0 &&
                                   name_ != std::string_view(event->name);
                if (!other) relevant = true;
            }
        }
    }

    int inotify_;
    int wake_;
    int directory_;
    std::string path_;
    std::string name_;
};

}  // namespace

Result<std::unique_ptr<Watcher>> Watcher::create(const std::string& path) {
    const std::filesystem::path p(path);
    std::string directory = p.parent_path().string();
    if (directory.empty()) directory = ".";
    const int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify < 0) return Failure{"watch " + path + ": " + std::strerror(errno)};
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        const int code = errno;
        ::close(inotify);
        return Failure{"watch " + path + ": " + std::strerror(code)};
    }
    const int wd = ::inotify_add_watch(inotify, directory.c_str(), kDirectoryEvents | IN_ONLYDIR);
    if (wd < 0) {
        const int code = errno;
        ::close(inotify);
        ::close(wakeFd);
        return Failure{"watch " + directory + ": " + std::strerror(code)};
    }
    auto watcher =
        std::make_unique<InotifyWatcher>(inotify, wakeFd, wd, path, p.filename().string());
    watcher->rearm();
    return std::unique_ptr<Watcher>(std::move(watcher));
}

}  // namespace watch
