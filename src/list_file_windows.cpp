// The list file on Windows: the same promises as on POSIX systems, with the
// Win32 calls. Files are handled as raw bytes through file handles, never in
// the C runtime's text mode.

#include "list_file.h"
#include "list_file_common.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <random>
#include <string>
#include <utility>

namespace {

// The same words as the POSIX build uses for the same failures.
std::string error_text(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "No such file or directory";
    case ERROR_ACCESS_DENIED:
        return "Permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return "Device or resource busy";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return "No space left on device";
    case ERROR_WRITE_PROTECT:
        return "Read-only file system";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return "Cannot allocate memory";
    case ERROR_FILE_TOO_LARGE:
        return "File too large";
    default:
        return "Windows error " + std::to_string(error);
    }
}

status failed_unchanged(const char* doing, DWORD error)
{
    return ::failed_unchanged(doing, error_text(error));
}

class unique_handle {
public:
    explicit unique_handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    unique_handle(unique_handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    unique_handle& operator=(unique_handle&& other) noexcept
    {
        std::swap(handle_, other.handle_);
        return *this;
    }
    unique_handle(const unique_handle&) = delete;
    unique_handle& operator=(const unique_handle&) = delete;
    ~unique_handle()
    {
        if (is_open())
            CloseHandle(handle_);
    }

    HANDLE get() const { return handle_; }
    bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }

    // Closes now and says how it went. Returns 0 or a Windows error code.
    DWORD close()
    {
        HANDLE const handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
        return CloseHandle(handle) ? 0 : GetLastError();
    }

private:
    HANDLE handle_;
};

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

unique_handle open_file(const std::wstring& path, DWORD access)
{
    return unique_handle(
        CreateFileW(path.c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::wstring widen(const std::string& text)
{
    int const size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

file_identity identity_of(const BY_HANDLE_FILE_INFORMATION& info)
{
    auto const join = [](DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; };
    std::uint64_t const ticks = join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    return {info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
            static_cast<std::int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow)),
            static_cast<std::int64_t>(ticks / 10'000'000), static_cast<std::int64_t>(ticks % 10'000'000 * 100)};
}

// Returns 0 or a Windows error code.
DWORD write_all(HANDLE file, std::string_view data)
{
    while (!data.empty()) {
        auto const chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1U << 30));
        DWORD written = 0;
        if (!WriteFile(file, data.data(), chunk, &written, nullptr))
            return GetLastError();
        if (written == 0)
            return ERROR_DISK_FULL;
        data.remove_prefix(written);
    }
    return 0;
}

// Writes `data` as the whole content of an open file and waits until it is
// on the disk. Returns 0 or a Windows error code.
DWORD write_durably(HANDLE file, std::string_view data)
{
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
        return GetLastError();
    if (DWORD const error = write_all(file, data); error != 0)
        return error;
    if (!SetEndOfFile(file) || !FlushFileBuffers(file))
        return GetLastError();
    return 0;
}

// Where the list really lives: a symbolic link stays, the file it points
// to is replaced.
struct list_location {
    std::wstring path;
    std::wstring folder; // ends in a separator, or is empty for the current folder
};

status locate_list(const char* name, list_location& where)
{
    // The file's own path, whatever links lead to it.
    unique_handle const file = open_file(widen(name), 0);
    if (!file.is_open())
        return failed_unchanged("cannot check it before replacing it", GetLastError());
    DWORD const size = GetFinalPathNameByHandleW(file.get(), nullptr, 0, FILE_NAME_NORMALIZED);
    std::wstring target(size, L'\0');
    DWORD const length = GetFinalPathNameByHandleW(file.get(), target.data(), size, FILE_NAME_NORMALIZED);
    if (size == 0 || length == 0 || length >= size)
        return failed_unchanged("cannot follow the link", GetLastError());
    target.resize(length);
    where.path = target;
    std::size_t const separator = where.path.find_last_of(L"\\/");
    where.folder = separator == std::wstring::npos ? L"" : where.path.substr(0, separator + 1);
    return success();
}

status check_unchanged_since_read(const list_location& where, const file_identity& read_as)
{
    unique_handle const file = open_file(where.path, 0);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.is_open() || !GetFileInformationByHandle(file.get(), &info))
        return failed_unchanged("cannot check it before replacing it", GetLastError());
    if (identity_of(info) != read_as)
        return changed_since_read();
    return success();
}

std::wstring random_suffix()
{
    static constexpr wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uint64_t noise = GetTickCount64() ^ (std::uint64_t{GetCurrentProcessId()} << 32);
    try {
        std::random_device device;
        noise ^= (std::uint64_t{device()} << 32) | device();
    } catch (const std::exception&) {
        // The time and process number still make a clash unlikely, and a
        // clash only means another try.
    }
    std::wstring suffix;
    for (int i = 0; i < 8; ++i, noise /= 62)
        suffix += letters[noise % 62];
    return suffix;
}

// The sorted list until it is moved over the list. Deleted again if the run
// fails before that.
class temporary_file {
public:
    temporary_file() = default;
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;
    ~temporary_file()
    {
        if (handle.is_open())
            handle.close();
        if (!path.empty())
            DeleteFileW(path.c_str());
    }

    std::wstring path;
    unique_handle handle;
};

// Returns 0 or a Windows error code.
DWORD create_temporary(const list_location& where, DWORD attributes, temporary_file& temporary)
{
    std::size_t const separator = where.path.find_last_of(L"\\/");
    std::wstring const file_name = separator == std::wstring::npos ? where.path : where.path.substr(separator + 1);
    for (;;) {
        std::wstring candidate = where.folder + L"." + file_name + L"." + random_suffix();
        temporary.handle =
            unique_handle(CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr));
        if (temporary.handle.is_open()) {
            temporary.path = std::move(candidate);
            return 0;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return GetLastError();
    }
}

status rewrite_in_place(unique_handle list, const list_location& where, const list_file_contents& original,
                        std::string_view replacement)
{
    DWORD error = write_durably(list.get(), replacement);
    DWORD const close_error = list.close();
    if (error == 0)
        error = close_error;
    if (error == 0)
        return success();

    unique_handle again = open_file(where.path, GENERIC_WRITE);
    DWORD restore_error = again.is_open() ? write_durably(again.get(), original.bytes) : GetLastError();
    if (again.is_open()) {
        DWORD const close_again = again.close();
        if (restore_error == 0)
            restore_error = close_again;
    }
    return rewrite_failed(error_text(error), restore_error == 0 ? "" : error_text(restore_error));
}

status replace_by_move(temporary_file& temporary, const list_location& where, const list_file_contents& original,
                       std::string_view replacement)
{
    if (DWORD const error = write_durably(temporary.handle.get(), replacement); error != 0)
        return failed_unchanged("cannot write the sorted list", error);
    if (DWORD const error = temporary.handle.close(); error != 0)
        return failed_unchanged("cannot close the sorted list", error);
    if (status checked = check_unchanged_since_read(where, original.identity); !checked.ok())
        return checked;
    if (!MoveFileExW(temporary.path.c_str(), where.path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return failed_unchanged("cannot put the sorted list in place", GetLastError());
    temporary.path.clear();
    return success();
}

} // namespace

status read_list_file(const char* name, list_file_contents& contents)
{
    std::wstring const path = widen(name);
    DWORD const attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return failed(error_text(GetLastError()));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return failed("Is a directory");
    unique_handle const file = open_file(path, GENERIC_READ);
    if (!file.is_open())
        return failed(error_text(GetLastError()));
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        return failed("not a regular file");
    BY_HANDLE_FILE_INFORMATION before{};
    if (!GetFileInformationByHandle(file.get(), &before))
        return failed(error_text(GetLastError()));
    file_identity const identity = identity_of(before);
    status read =
        read_whole_file(identity.size, contents.bytes, [&file](char* buffer, std::size_t wanted, std::string& error) {
            DWORD got = 0;
            if (!ReadFile(file.get(), buffer, static_cast<DWORD>(std::min<std::size_t>(wanted, 1U << 30)), &got,
                          nullptr)) {
                error = error_text(GetLastError());
                return std::int64_t{-1};
            }
            return static_cast<std::int64_t>(got);
        });
    if (!read.ok())
        return read;

    BY_HANDLE_FILE_INFORMATION after{};
    if (!GetFileInformationByHandle(file.get(), &after))
        return failed(error_text(GetLastError()));
    contents.identity = identity_of(after);
    if (contents.identity != identity || static_cast<std::size_t>(contents.identity.size) != contents.bytes.size())
        return changed_while_read();
    return success();
}

status replace_list_file(const char* name, const list_file_contents& original, std::string_view replacement)
{
    list_location where;
    if (status located = locate_list(name, where); !located.ok())
        return located;

    // The user must be allowed to write the list itself: replacing it must
    // not become a way around a read-only list.
    unique_handle list = open_file(where.path, GENERIC_WRITE);
    if (!list.is_open())
        return failed_unchanged("cannot write it", GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(list.get(), &info))
        return failed_unchanged("cannot check it before replacing it", GetLastError());
    if (identity_of(info) != original.identity)
        return changed_since_read();
    // Windows itself refuses to open a read-only file for writing; Wine lets
    // an administrator through.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
        return failed_unchanged("cannot write it", ERROR_ACCESS_DENIED);

    // Moving a new file over the list would break its other hard links.
    if (info.nNumberOfLinks > 1)
        return rewrite_in_place(std::move(list), where, original, replacement);

    temporary_file temporary;
    // The replacement keeps the list's attributes (hidden, system, archive).
    DWORD const attributes = info.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    DWORD const error = create_temporary(where, attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes, temporary);
    if (error == ERROR_ACCESS_DENIED)
        return rewrite_in_place(std::move(list), where, original, replacement);
    if (error != 0)
        return failed_unchanged("cannot create the sorted list", error);
    // Our own handle to the list must not stand in the way of the move.
    list.close();
    return replace_by_move(temporary, where, original, replacement);
}
