#include <windows.h>

#include <filesystem>

#include "platform/watch/watch.hpp"
#include "platform/win32/text.hpp"

namespace watch {
namespace {

constexpr DWORD kChanges =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;

// The directory's change notification (names, sizes, writes) and an event for wake. The file
// itself needs no watch of its own: its changes are changes in its directory.
class ChangeWatcher final : public Watcher {
  public:
    ChangeWatcher(HANDLE change, HANDLE wake) : change_(change), wake_(wake) {}
    ~ChangeWatcher() override {
        FindCloseChangeNotification(change_);
        CloseHandle(wake_);
    }

    void rearm() override {}

    void wait() override {
        const HANDLE handles[2] = {change_, wake_};
        const DWORD which = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        // The next change is reported only once asked for again.
        if (which == WAIT_OBJECT_0) FindNextChangeNotification(change_);
    }

    void wake() override { SetEvent(wake_); }

  private:
    HANDLE change_;
    HANDLE wake_;
};

}  // namespace

Result<std::unique_ptr<Watcher>> Watcher::create(const std::string& path) {
    const std::filesystem::path p(std::u8string(path.begin(), path.end()));
    std::wstring directory = p.parent_path().wstring();
    if (directory.empty()) directory = L".";
    HANDLE change = FindFirstChangeNotificationW(directory.c_str(), FALSE, kChanges);
    if (change == INVALID_HANDLE_VALUE) {
        return Failure{"watch " + win32::fromWide(directory) + ": " +
                       win32::errorText(GetLastError())};
    }
    // Auto-reset: one wake ends one wait.
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wake == nullptr) {
        const DWORD code = GetLastError();
        FindCloseChangeNotification(change);
        return Failure{"watch " + path + ": " + win32::errorText(code)};
    }
    return std::unique_ptr<Watcher>(std::make_unique<ChangeWatcher>(change, wake));
}

}  // namespace watch
