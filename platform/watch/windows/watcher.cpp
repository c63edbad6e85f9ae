#include <windows.h>

#include <algorithm>
#include <filesystem>

#include "platform/watch/watch.hpp"
#include "platform/win32/text.hpp"

namespace watch {
namespace {

// What can change what the follower reads: a name, or a size (an append, a truncation). A
// write time alone changes nothing it reads.
constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE;

// The change notification of each folder of the path (names, sizes) and an event for wake.
// The files need no watch of their own: their changes are changes in their folder, also after
// a rename within it. The notification does not say which file changed, so a neighbour's
// append still wakes the follower here.
class ChangeWatcher final : public Watcher {
  public:
    ChangeWatcher(HANDLE wake, std::string path) : wake_(wake), path_(std::move(path)) {}
    ~ChangeWatcher() override {
        closeAll();
        CloseHandle(wake_);
    }

    int watchFile(const File&) override { return -1; }
    void unwatchFile(int) override {}

    void refresh() override {
        const std::vector<Place> wanted = placesOf(path_);
        if (!lost_ && !polling_ && wanted == places_) return;
        closeAll();
        places_ = wanted;
        lost_ = polling_ = false;
        for (const Place& place : places_) {
            HANDLE change =
                FindFirstChangeNotificationW(win32::toWide(place.folder).c_str(), FALSE, kChanges);
            if (change == INVALID_HANDLE_VALUE) {
                polling_ = true;
                continue;
            }
            changes_.push_back(change);
        }
    }

    bool polling() const override { return polling_; }

    bool wait(std::optional<std::chrono::milliseconds> timeout) override {
        if (lost_ || polling_) refresh();
        DWORD ms = timeout ? static_cast<DWORD>(std::max<int64_t>(timeout->count(), 0)) : INFINITE;
        if (polling_) ms = std::min<DWORD>(ms, static_cast<DWORD>(kPollPeriod.count()));
        std::vector<HANDLE> handles = changes_;
        handles.push_back(wake_);
        const DWORD which =
            WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, ms);
        if (which == WAIT_TIMEOUT) return polling_;
        ++wakeups_;
        const DWORD index = which - WAIT_OBJECT_0;
        // The next change is reported only once asked for again; a folder that went cannot be.
        if (index < changes_.size() && !FindNextChangeNotification(changes_[index])) lost_ = true;
        return true;
    }

    void wake() override { SetEvent(wake_); }
    uint64_t wakeups() const override { return wakeups_; }

  private:
    void closeAll() {
        for (HANDLE change : changes_) FindCloseChangeNotification(change);
        changes_.clear();
    }

    HANDLE wake_;
    std::string path_;
    std::vector<Place> places_;
    std::vector<HANDLE> changes_;
    bool lost_ = false;
    bool polling_ = false;
    uint64_t wakeups_ = 0;
};

}  // namespace

Result<std::unique_ptr<Watcher>> Watcher::create(const std::string& path) {
    // Auto-reset: one wake ends one wait.
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wake == nullptr) return Failure{"watch " + path + ": " + win32::errorText(GetLastError())};
    auto watcher = std::make_unique<ChangeWatcher>(wake, path);
    watcher->refresh();
    return std::unique_ptr<Watcher>(std::move(watcher));
}

}  // namespace watch
