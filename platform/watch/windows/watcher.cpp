#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <map>

#include "platform/watch/watch.hpp"
#include "platform/win32/text.hpp"

namespace watch {
namespace {

// What can change what the follower reads: a name (the path's, or a file being read renamed)
// and a size (an append, a truncation). A write time alone changes nothing it reads.
constexpr DWORD kChanges =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE;

bool sameName(const std::wstring& a, const wchar_t* b, size_t bLength) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b, static_cast<int>(bLength),
                                TRUE) == CSTR_EQUAL;
}

// The name of an open file in its folder, whatever path it was opened by.
std::wstring nameOf(HANDLE file) {
    alignas(FILE_NAME_INFO) std::byte buffer[sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(WCHAR)];
    if (!GetFileInformationByHandleEx(file, FileNameInfo, buffer, sizeof buffer)) return {};
    const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer);
    std::wstring full(info->FileName, info->FileNameLength / sizeof(WCHAR));
    const size_t slash = full.find_last_of(L"\\/");
    return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

// One folder's change notification, asked for again after each batch it delivers. Pinned in
// memory while a request is out: the system writes the batch into it.
struct FolderWatch {
    std::wstring name;  // the followed name in this folder
    HANDLE folder = INVALID_HANDLE_VALUE;
    OVERLAPPED pending{};
    alignas(
        DWORD) std::byte batch[64 * 1024];  // room for a burst of changes before a wait takes them

    ~FolderWatch() {
        if (folder != INVALID_HANDLE_VALUE) {
            DWORD ignored = 0;
            // The request ends before its batch goes.
            if (CancelIoEx(folder, &pending)) GetOverlappedResult(folder, &pending, &ignored, TRUE);
            CloseHandle(folder);
        }
        if (pending.hEvent != nullptr) CloseHandle(pending.hEvent);
    }

    bool arm() {
        return ReadDirectoryChangesW(folder, batch, sizeof batch, FALSE, kChanges, nullptr,
                                     &pending, nullptr) != 0;
    }
};

// Each folder of the path, watched by name: a change to the followed name, or to a file being
// read (found by its name, followed across renames), ends a wait; a neighbour's append wakes the
// waiting thread, which sees the name and waits on. The folder notification has no per-file
// form, so that wake-up is the one a neighbour still costs here.
class ChangeWatcher final : public Watcher {
  public:
    ChangeWatcher(HANDLE wake, std::string path) : wake_(wake), path_(std::move(path)) {}
    ~ChangeWatcher() override {
        folders_.clear();
        CloseHandle(wake_);
    }

    int watchFile(const File& file) override {
        std::wstring name = nameOf(reinterpret_cast<HANDLE>(file.nativeHandle()));
        if (name.empty()) return -1;
        files_[++lastKey_] = std::move(name);
        return lastKey_;
    }
    void unwatchFile(int key) override { files_.erase(key); }

    void refresh() override {
        const std::vector<Place> wanted = placesOf(path_);
        if (!lost_ && !polling_ && wanted == places_) return;
        folders_.clear();
        places_ = wanted;
        lost_ = polling_ = false;
        for (const Place& place : places_) {
            auto watch = std::make_unique<FolderWatch>();
            watch->name = win32::toWide(place.name);
            watch->folder = CreateFileW(win32::toWide(place.folder).c_str(), FILE_LIST_DIRECTORY,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
            watch->pending.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (watch->folder == INVALID_HANDLE_VALUE || watch->pending.hEvent == nullptr ||
                !watch->arm()) {
                polling_ = true;
                continue;
            }
            folders_.push_back(std::move(watch));
        }
    }

    bool polling() const override { return polling_; }

    bool wait(std::optional<std::chrono::milliseconds> timeout) override {
        using Clock = std::chrono::steady_clock;
        if (lost_ || polling_) refresh();
        std::optional<std::chrono::milliseconds> limit = timeout;
        if (polling_) limit = std::min(limit.value_or(kPollPeriod), kPollPeriod);
        const auto deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
        for (;;) {
            DWORD ms = INFINITE;
            if (limit) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                ms = static_cast<DWORD>(std::max<int64_t>(left.count(), 0));
            }
            std::vector<HANDLE> handles;
            for (const auto& f : folders_) handles.push_back(f->pending.hEvent);
            handles.push_back(wake_);
            const DWORD which = WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                                       handles.data(), FALSE, ms);
            if (which == WAIT_TIMEOUT) return polling_;  // while polling, a period's end counts
            if (which == WAIT_FAILED) return true;       // nothing left to wait with: look again
            ++wakeups_;
            const DWORD index = which - WAIT_OBJECT_0;
            if (index >= folders_.size()) return true;  // wake
            if (takeBatch(*folders_[index])) return true;
        }
    }

    void wake() override { SetEvent(wake_); }
    uint64_t wakeups() const override { return wakeups_; }

  private:
    // Reads a delivered batch and asks for the next; true when it concerns the followed name or
    // a file being read, or cannot be read (too many changes, a folder that went).
    bool takeBatch(FolderWatch& f) {
        DWORD size = 0;
        const bool delivered = GetOverlappedResult(f.folder, &f.pending, &size, FALSE) != 0;
        bool relevant = !delivered || size == 0;
        if (delivered) relevant = readBatch(f, size) || relevant;
        if (!f.arm()) {
            lost_ = true;  // the folder went: watched again by its path, or polled until then
            relevant = true;
        }
        return relevant;
    }

    bool readBatch(FolderWatch& f, DWORD size) {
        bool relevant = false;
        std::wstring renamedFrom;
        for (DWORD at = 0; at < size;) {
            const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(f.batch + at);
            const size_t length = change->FileNameLength / sizeof(WCHAR);
            if (sameName(f.name, change->FileName, length)) relevant = true;
            for (auto& [key, name] : files_) {
                if (!sameName(name, change->FileName, length)) continue;
                relevant = true;
                if (change->Action == FILE_ACTION_RENAMED_OLD_NAME) renamedFrom = name;
            }
            // A file being read keeps being followed under its new name.
            if (change->Action == FILE_ACTION_RENAMED_NEW_NAME && !renamedFrom.empty()) {
                for (auto& [key, name] : files_) {
                    if (name == renamedFrom) name.assign(change->FileName, length);
                }
                renamedFrom.clear();
            }
            if (change->NextEntryOffset == 0) break;
            at += change->NextEntryOffset;
        }
        return relevant;
    }

    HANDLE wake_;
    std::string path_;
    std::vector<Place> places_;
    std::vector<std::unique_ptr<FolderWatch>> folders_;
    std::map<int, std::wstring> files_;
    int lastKey_ = 0;
    bool lost_ = false;
    bool polling_ = false;
    uint64_t wakeups_ = 0;
};

}  // namespace

base::Result<std::unique_ptr<Watcher>> Watcher::create(const std::string& path) {
    // Auto-reset: one wake ends one wait.
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wake == nullptr)
        return base::newError("watch " + path + ": " + win32::errorText(GetLastError()));
    auto watcher = std::make_unique<ChangeWatcher>(wake, path);
    watcher->refresh();
    return std::unique_ptr<Watcher>(std::move(watcher));
}

}  // namespace watch
