// The file system's primitives on Windows, through the wide-character Win32
// calls. Names arrive in UTF-8 and are converted for each call; files are
// raw bytes through handles, never the C runtime's text mode.

#include "platform_files_windows.h"

#include "platform_files.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cwctype>
#include <string>
#include <string_view>
#include <utility>

namespace {

fs_error error_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return fs_error::missing;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return fs_error::name_taken;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
        return fs_error::denied;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return fs_error::unsupported;
    case ERROR_WRITE_PROTECT:
        return fs_error::read_only;
    case ERROR_NOT_SAME_DEVICE:
        return fs_error::other_device;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
        return fs_error::in_use;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME:
        return fs_error::name_too_long;
    default:
        return fs_error::other;
    }
}

fs_result failure(DWORD error)
{
    return {error_of(error), error_text(error)};
}

fs_result last_failure()
{
    return failure(GetLastError());
}

fs_result not_supported()
{
    return {fs_error::unsupported, error_text(ERROR_NOT_SUPPORTED)};
}

// fs_handle keeps the handle's bits in an integer.
HANDLE handle_of(const fs_handle& file)
{
    return std::bit_cast<HANDLE>(file.native());
}

fs_handle adopt(HANDLE handle)
{
    return fs_handle(std::bit_cast<std::intptr_t>(handle));
}

std::wstring widen(std::string_view text)
{
    if (text.empty())
        return {};
    int const size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string narrow(std::wstring_view text)
{
    if (text.empty())
        return {};
    int const size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_existing(const std::wstring& path, DWORD access, DWORD flags = FILE_ATTRIBUTE_NORMAL)
{
    return CreateFileW(path.c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING, flags, nullptr);
}

// A name in a folder, as the calls take it. A Windows folder is used by its
// whole path, from open_current_folder on, so a name keeps naming a file in
// the folder the run started in whatever the current folder is; Wine's
// ReplaceFileW, besides, takes no path relative to the current folder (it
// answers error 267).
std::wstring path_in(const fs_folder& folder, const std::string& name)
{
    return widen(folder.path + name);
}

// Fills `path` from a call that takes a buffer and its size, and answers
// with the length written, or the size needed, or 0 on a failure.
// Returns 0 or a Windows error code.
template <typename Call>
DWORD filled_path(std::wstring& path, Call call)
{
    for (DWORD size = MAX_PATH;;) {
        path.assign(size, L'\0');
        DWORD const length = call(path.data(), size);
        if (length == 0)
            return GetLastError();
        if (length < size) {
            path.resize(length);
            return 0;
        }
        size = length; // the size needed, its terminating zero included
    }
}

// Where an open file really lives, whatever links led to it, as a whole
// path in the form that every later call takes at any length (it starts
// with two backslashes, a question mark and a backslash). Returns 0 or a
// Windows error code.
DWORD final_path(HANDLE file, std::wstring& path)
{
    return filled_path(path, [file](wchar_t* buffer, DWORD size) {
        return GetFinalPathNameByHandleW(file, buffer, size, FILE_NAME_NORMALIZED);
    });
}

// The current folder's whole path, as Windows gives it and messages show
// it. Returns 0 or a Windows error code.
DWORD current_folder_path(std::wstring& path)
{
    return filled_path(path, [](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); });
}

// The usual form of a folder's whole path (C:\cfg\ rather than the form
// that starts \\?\), which messages show, while the names of the run's
// files in it stay within the usual length limit; else the long form, which
// every call takes at any length.
std::wstring_view shown_form(std::wstring_view folder, std::size_t name_length)
{
    constexpr std::wstring_view long_form = L"\\\\?\\";
    // Room for what the run adds to the list's name for its own files.
    constexpr std::size_t ADDED = 32;
    if (!folder.starts_with(long_form) || folder.size() + name_length + ADDED >= MAX_PATH)
        return folder;
    std::wstring_view const rest = folder.substr(long_form.size());
    // A drive letter; a network path (UNC\server\share) stays long.
    if (rest.size() >= 3 && rest[1] == L':' && rest[2] == L'\\')
        return rest;
    return folder;
}

// Where a read or a write starts; the handle's own file position is left
// alone.
OVERLAPPED at_offset(std::int64_t offset)
{
    OVERLAPPED where{};
    auto const position = static_cast<std::uint64_t>(offset);
    where.Offset = static_cast<DWORD>(position & 0xFFFFFFFF);
    where.OffsetHigh = static_cast<DWORD>(position >> 32);
    return where;
}

std::size_t last_separator(const std::wstring& path)
{
    return path.find_last_of(L"\\/");
}

file_identity identity_of(const BY_HANDLE_FILE_INFORMATION& info)
{
    auto const join = [](DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; };
    std::uint64_t const ticks = join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    return {info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
            static_cast<std::int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow)),
            static_cast<std::int64_t>(ticks / 10'000'000), static_cast<std::int64_t>(ticks % 10'000'000 * 100)};
}

// A symbolic link or a junction opened as itself is a link, no file of its
// own; other reparse points (deduplicated or cloud files) still hold their
// data.
bool is_name_surrogate(HANDLE file, DWORD attributes)
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return false;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag))
        return false;
    return IsReparseTagNameSurrogate(tag.ReparseTag) != 0;
}

fs_result describe_handle(HANDLE file, file_facts& facts)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info))
        return last_failure();
    if (GetFileType(file) != FILE_TYPE_DISK)
        facts.kind = file_kind::other;
    else if (is_name_surrogate(file, info.dwFileAttributes))
        facts.kind = file_kind::link;
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        facts.kind = file_kind::folder;
    else
        facts.kind = file_kind::regular;
    facts.identity = identity_of(info);
    facts.link_count = info.nNumberOfLinks;
    // Windows has access lists instead of modes and user and group ids;
    // the read-only attribute says whether anybody may write the file. No
    // group or other bits: the rules about other users do not apply here.
    facts.mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0644;
    facts.owner = 0;
    facts.group = 0;
    return fs_ok();
}

// Whether a name leads to a file elsewhere though nothing marks it as a
// link. On Windows a link is a reparse point, which is_name_surrogate
// tells; Wine shows a Unix symbolic link as the file it leads to, with no
// reparse point, and this gives such a link what Windows gives its own.
// The file's whole path, as Windows resolves it, is then another than its
// folder's resolved path with the name added. Both are in
// the form the final path takes, so a folder reached through a link, a
// substituted drive or a short name on the way makes no difference; names
// are compared as Windows compares them, ignoring case. Where either path
// cannot be had, the name counts as what its attributes say.
bool leads_elsewhere(const fs_folder& folder, const std::string& name)
{
    fs_handle const file = adopt(open_existing(path_in(folder, name), 0, FILE_FLAG_BACKUP_SEMANTICS));
    fs_handle const in = adopt(
        open_existing(folder.path.empty() ? std::wstring(L".") : widen(folder.path), 0, FILE_FLAG_BACKUP_SEMANTICS));
    std::wstring file_path;
    std::wstring expected;
    if (!file.is_open() || !in.is_open() || final_path(handle_of(file), file_path) != 0 ||
        final_path(handle_of(in), expected) != 0)
        return false;
    if (expected.back() != L'\\')
        expected += L'\\';
    expected += widen(name);
    return CompareStringOrdinal(file_path.c_str(), static_cast<int>(file_path.size()), expected.c_str(),
                                static_cast<int>(expected.size()), TRUE) != CSTR_EQUAL;
}

fs_result describe_path(const std::wstring& path, DWORD flags, file_facts& facts)
{
    // No access asked for: the facts need none, and the open then stands in
    // no other program's way.
    fs_handle const file = adopt(open_existing(path, 0, flags));
    if (!file.is_open())
        return last_failure();
    return describe_handle(handle_of(file), facts);
}

// What a replacement must show as the list did. Read-only is left out: a
// read-only list is never replaced.
constexpr DWORD CARRIED_ATTRIBUTES =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A held interruption waits here until the temporary name is gone, then
// takes its usual course (the default handler ends the process).
SRWLOCK interruptions_held = SRWLOCK_INIT;

BOOL WINAPI wait_while_held(DWORD /*event*/)
{
    AcquireSRWLockShared(&interruptions_held);
    ReleaseSRWLockShared(&interruptions_held);
    return FALSE;
}

} // namespace

// The words end in a full stop and a line end, which would stand in the
// middle of the tool's sentence.
std::string error_text(unsigned long error)
{
    std::array<wchar_t, 512> words{};
    DWORD const length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        words.data(), static_cast<DWORD>(words.size()), nullptr);
    std::wstring_view text(words.data(), length);
    while (!text.empty() && (text.back() == L'.' || std::iswspace(text.back()) != 0))
        text.remove_suffix(1);
    if (text.empty())
        return "Windows error " + std::to_string(error);
    return narrow(text);
}

fs_result fs_handle::close()
{
    if (!is_open())
        return fs_ok();
    HANDLE const handle = std::bit_cast<HANDLE>(std::exchange(native_, -1));
    if (!CloseHandle(handle))
        return last_failure();
    return fs_ok();
}

fs_result open_current_folder(fs_folder& folder)
{
    // A Windows folder is used by its path, not a handle. A whole path keeps
    // naming the folder the run started in, and is what messages show.
    std::wstring path;
    if (DWORD const error = current_folder_path(path); error != 0)
        return failure(error);
    if (path.back() != L'\\')
        path += L'\\';
    folder.handle = fs_handle();
    folder.path = narrow(path);
    folder.can_sync = false;
    return fs_ok();
}

fs_result open_link_start(const fs_folder& folder, const std::string& name, fs_folder& start, std::string& rest)
{
    start.path = folder.path;
    rest = name;
    // Opened following every link on the way: Windows says where the file
    // really lives, so the rest is that file's name, never a link again.
    fs_handle const file = adopt(open_existing(path_in(folder, name), 0, FILE_FLAG_BACKUP_SEMANTICS));
    if (!file.is_open())
        return last_failure();
    std::wstring path;
    if (DWORD const error = final_path(handle_of(file), path); error != 0)
        return failure(error);
    std::size_t const separator = last_separator(path);
    if (separator == std::wstring::npos)
        return failure(ERROR_PATH_NOT_FOUND);
    start.handle = fs_handle();
    start.path = narrow(shown_form(std::wstring_view(path).substr(0, separator + 1), path.size() - separator - 1));
    start.can_sync = false;
    rest = narrow(std::wstring_view(path).substr(separator + 1));
    return fs_ok();
}

fs_result open_folder_in(const fs_folder& folder, const std::string& name, fs_folder& opened)
{
    // A Windows folder is used by its path: this one must be a folder
    // itself, not a link to one.
    std::wstring const path = path_in(folder, name);
    opened.path = narrow(path) + "\\";
    file_facts facts;
    if (fs_result described = describe_path(path, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, facts);
        !described.ok())
        return described;
    if (facts.kind != file_kind::folder || leads_elsewhere(folder, name))
        return failure(ERROR_DIRECTORY);
    opened.handle = fs_handle();
    opened.can_sync = false;
    return fs_ok();
}

fs_result open_to_read(const fs_folder& folder, const std::string& name, fs_handle& file)
{
    HANDLE const handle = open_existing(path_in(folder, name), GENERIC_READ);
    if (handle == INVALID_HANDLE_VALUE)
        return last_failure();
    file = adopt(handle);
    return fs_ok();
}

fs_result open_to_write(const fs_folder& folder, const std::string& name, fs_handle& file)
{
    HANDLE const handle = open_existing(path_in(folder, name), GENERIC_READ | GENERIC_WRITE);
    if (handle == INVALID_HANDLE_VALUE)
        return last_failure();
    file = adopt(handle);
    return fs_ok();
}

fs_result try_lock_exclusively(const fs_handle& file, bool& locked)
{
    locked = false;
    // One byte far beyond the end of any list: Windows locks are mandatory,
    // and a lock on the data would make every reader of the list fail.
    OVERLAPPED where = at_offset(0x7FFFFFFFFFFFFFF0);
    if (!LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        // Another handle holds it.
        if (DWORD const error = GetLastError(); error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
            return fs_ok();
        return last_failure();
    }
    locked = true;
    return fs_ok();
}

fs_result describe(const fs_handle& file, file_facts& facts)
{
    return describe_handle(handle_of(file), facts);
}

fs_result describe_in(const fs_folder& folder, const std::string& name, file_facts& facts)
{
    // The folder itself, as its path leads to it. Backup semantics: without
    // them, a folder cannot be opened at all.
    if (name == ".")
        return describe_path(folder.path.empty() ? std::wstring(L".") : widen(folder.path), FILE_FLAG_BACKUP_SEMANTICS,
                             facts);
    fs_result described =
        describe_path(path_in(folder, name), FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, facts);
    if (described.ok() && (facts.kind == file_kind::regular || facts.kind == file_kind::folder) &&
        leads_elsewhere(folder, name))
        facts.kind = file_kind::link;
    return described;
}

std::uint32_t runner_id()
{
    return 0;
}

system_kind this_system()
{
    return system_kind::windows;
}

fs_result mounted_by(const fs_folder& /*folder*/, const std::string& /*name*/, std::uint32_t& user)
{
    // Files show no owners here (see has_access_list).
    user = 0;
    return fs_ok();
}

fs_result has_access_list(const fs_handle& /*file*/, bool& has)
{
    // Windows' access lists are not read: its files show no owners here,
    // so the rules that weigh other users never ask (the manual's SECURITY
    // says what that leaves).
    has = false;
    return fs_ok();
}

fs_result read_at(const fs_handle& file, std::int64_t offset, char* buffer, std::size_t size, std::size_t& got)
{
    got = 0;
    OVERLAPPED where = at_offset(offset);
    DWORD done = 0;
    if (!ReadFile(handle_of(file), buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30)), &done, &where)) {
        if (GetLastError() == ERROR_HANDLE_EOF)
            return fs_ok();
        return last_failure();
    }
    got = done;
    return fs_ok();
}

fs_result create_new_file(const fs_folder& folder, const std::string& name, fs_handle& file)
{
    HANDLE const handle = CreateFileW(path_in(folder, name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                      FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_failure();
    file = adopt(handle);
    return fs_ok();
}

fs_result move_to_unused_name(const fs_folder& folder, const std::string& from, const std::string& to)
{
    // Without MOVEFILE_REPLACE_EXISTING, a name that is taken fails.
    if (!MoveFileExW(path_in(folder, from).c_str(), path_in(folder, to).c_str(), MOVEFILE_WRITE_THROUGH))
        return last_failure();
    return fs_ok();
}

fs_result write_at(const fs_handle& file, std::int64_t offset, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto const chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
        OVERLAPPED where = at_offset(offset);
        DWORD written = 0;
        if (!WriteFile(handle_of(file), bytes.data(), chunk, &written, &where))
            return last_failure();
        if (written == 0)
            return failure(ERROR_DISK_FULL);
        bytes.remove_prefix(written);
        offset += written;
    }
    return fs_ok();
}

fs_result set_size(const fs_handle& file, std::int64_t size)
{
    // SetEndOfFile cuts at the file position. Reads and writes here name
    // their own offsets, so moving the position disturbs none of them.
    HANDLE const handle = handle_of(file);
    LARGE_INTEGER end{};
    end.QuadPart = size;
    if (!SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) || !SetEndOfFile(handle))
        return last_failure();
    return fs_ok();
}

fs_result sync_file(const fs_handle& file)
{
    if (!FlushFileBuffers(handle_of(file)))
        return last_failure();
    return fs_ok();
}

fs_result copy_identity(const fs_handle& from, const fs_handle& to)
{
    // ReplaceFileW carries the security descriptor, the creation time, the
    // streams and the attributes itself. The attributes are set here too,
    // and read back, so that the replacement is seen to carry them before
    // it takes the list's name: Wine's ReplaceFileW carries none of them.
    FILE_BASIC_INFO source{};
    if (!GetFileInformationByHandleEx(handle_of(from), FileBasicInfo, &source, sizeof source))
        return last_failure();
    DWORD const wanted = source.FileAttributes & CARRIED_ATTRIBUTES;
    // Zero times leave the file's own times alone; zero attributes would too,
    // so "none" is said as FILE_ATTRIBUTE_NORMAL.
    FILE_BASIC_INFO change{};
    change.FileAttributes = wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted;
    if (!SetFileInformationByHandle(handle_of(to), FileBasicInfo, &change, sizeof change))
        return last_failure();
    FILE_BASIC_INFO result{};
    if (!GetFileInformationByHandleEx(handle_of(to), FileBasicInfo, &result, sizeof result))
        return last_failure();
    if ((result.FileAttributes & CARRIED_ATTRIBUTES) != wanted)
        return not_supported();
    return fs_ok();
}

fs_result check_may_write(const fs_handle& /*file*/)
{
    // What the security descriptor grants is not read here: opening the
    // file for writing tells.
    return not_supported();
}

fs_result has_file_capabilities(const fs_handle& /*file*/, bool& has)
{
    has = false;
    return fs_ok();
}

fs_result check_room(const fs_handle& file, std::int64_t /*size*/, std::int64_t space)
{
    // Windows has no file-size limit a process could be given; free space
    // is what can run out.
    std::wstring path;
    if (DWORD const error = final_path(handle_of(file), path); error != 0)
        return failure(error);
    std::size_t const separator = last_separator(path);
    if (separator != std::wstring::npos)
        path.resize(separator + 1);
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr))
        return last_failure();
    if (space > 0 && available.QuadPart < static_cast<std::uint64_t>(space))
        return failure(ERROR_DISK_FULL);
    return fs_ok();
}

fs_result exchange_names(const fs_folder& /*folder*/, const std::string& /*first*/, const std::string& /*second*/)
{
    return not_supported();
}

fs_result rename_over(const fs_folder& folder, const std::string& from, const std::string& to, const std::string& aside)
{
    // The run's own handle to the list stays open: it shares reading,
    // writing and deleting, so ReplaceFileW can move the list aside while
    // it still holds the lock.
    std::wstring const target = path_in(folder, to);
    std::wstring const replacement = path_in(folder, from);
    // With a name to move it aside to, every failure leaves the list under
    // a name the run knows; without one, ReplaceFileW may delete it and
    // then fail to move the replacement in.
    std::wstring const backup = path_in(folder, aside);
    // No REPLACEFILE_IGNORE_MERGE_ERRORS: a replacement that could not take
    // the list's access list and attributes must not become the list.
    if (ReplaceFileW(target.c_str(), replacement.c_str(), backup.c_str(), 0, nullptr, nullptr)) {
        // Only a copy of the old list would be left; with the run's handle
        // still open, Windows removes the name once that handle closes.
        DeleteFileW(backup.c_str());
        return fs_ok();
    }
    DWORD const error = GetLastError();
    // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 says the list is left aside, and
    // other versions of the call (Wine's) may leave it there without
    // saying so: it goes back if it can.
    if (GetFileAttributesW(backup.c_str()) != INVALID_FILE_ATTRIBUTES)
        MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    return failure(error);
}

fs_result remove_name(const fs_folder& folder, const std::string& name)
{
    if (!DeleteFileW(path_in(folder, name).c_str()))
        return last_failure();
    return fs_ok();
}

fs_result sync_folder(const fs_folder& /*folder*/, const fs_handle& /*file*/)
{
    // Windows lets only administrators flush a folder or a volume. The
    // rename is ReplaceFileW's own, and NTFS journals it with the folder's
    // other changes.
    return fs_ok();
}

void report_file_size_limits()
{
    // Windows gives a process no file-size limit.
}

// Ignoring Ctrl+C (SetConsoleCtrlHandler with no handler) would drop it, and
// would not cover Ctrl+Break or a closed console window. A handler that
// waits lets any of them end the run as soon as the temporary name is gone,
// as a blocked signal does on POSIX systems.
void hold_interruptions()
{
    static bool const installed = SetConsoleCtrlHandler(wait_while_held, TRUE) != FALSE;
    static_cast<void>(installed);
    AcquireSRWLockExclusive(&interruptions_held);
}

void release_interruptions()
{
    ReleaseSRWLockExclusive(&interruptions_held);
}

fs_result current_folder(std::string& path)
{
    std::wstring wide;
    if (DWORD const error = current_folder_path(wide); error != 0)
        return failure(error);
    path = narrow(wide);
    return fs_ok();
}

void pause_milliseconds(int milliseconds)
{
    Sleep(static_cast<DWORD>(std::max(milliseconds, 0)));
}

std::int64_t monotonic_milliseconds()
{
    return static_cast<std::int64_t>(GetTickCount64());
}
