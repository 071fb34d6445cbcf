// The list file on POSIX systems (Linux first: O_TMPFILE is used where the
// file system offers it).

#include "list_file.h"
#include "list_file_common.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace {

std::string error_text(int error)
{
    return std::strerror(error);
}

status failed_unchanged(const char* doing, int error)
{
    return ::failed_unchanged(doing, error_text(error));
}

class unique_fd {
public:
    explicit unique_fd(int fd = -1) : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    unique_fd& operator=(unique_fd&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }

    // Closes now and says how it went: errors held back by the file system
    // may only show here. Returns 0 or an errno value.
    int close()
    {
        int const fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

file_identity identity_of(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
            static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// Returns the bytes read, 0 at the end, or -1 with `error` set.
std::int64_t read_some(int fd, char* buffer, std::size_t wanted, std::string& error)
{
    ssize_t got = 0;
    do {
        got = ::read(fd, buffer, wanted);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        error = error_text(errno);
    return got;
}

// Returns 0 or an errno value.
int write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t const written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return ENOSPC;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// Writes `data` as the whole content of a file opened for writing at its
// start, and waits until it is on the disk. Returns 0 or an errno value.
int write_durably(int fd, std::string_view data)
{
    if (int const error = write_all(fd, data); error != 0)
        return error;
    if (::ftruncate(fd, static_cast<off_t>(data.size())) != 0)
        return errno;
    if (::fsync(fd) != 0)
        return errno;
    return 0;
}

// Where the list really lives. When the list's name is a symbolic link, the
// file it points to is replaced and the link stays as it is.
struct list_location {
    unique_fd directory;
    std::string file_name; // within `directory`
};

status locate_list(const char* name, list_location& where)
{
    std::string directory = ".";
    where.file_name = name;
    struct stat st {};
    if (::lstat(name, &st) != 0)
        return failed_unchanged("cannot check it before replacing it", errno);
    if (S_ISLNK(st.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> target(::realpath(name, nullptr), &std::free);
        if (!target)
            return failed_unchanged("cannot follow the link", errno);
        std::string const path = target.get();
        std::size_t const slash = path.rfind('/');
        directory = slash == 0 ? "/" : path.substr(0, slash);
        where.file_name = path.substr(slash + 1);
    }
    where.directory = unique_fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!where.directory.is_open())
        return failed_unchanged("cannot open its folder", errno);
    return success();
}

status check_unchanged_since_read(const list_location& where, const file_identity& read_as)
{
    struct stat st {};
    if (::fstatat(where.directory.get(), where.file_name.c_str(), &st, 0) != 0)
        return failed_unchanged("cannot check it before replacing it", errno);
    if (identity_of(st) != read_as)
        return changed_since_read();
    return success();
}

std::string random_suffix()
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char noise[8] = {};
    if (::getentropy(noise, sizeof noise) != 0) {
        auto const ticks = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (std::size_t i = 0; i < sizeof noise; ++i)
            noise[i] = static_cast<unsigned char>((ticks >> (8 * i)) ^ static_cast<unsigned>(::getpid()));
    }
    std::string suffix;
    for (unsigned char byte : noise)
        suffix += letters[byte % (sizeof letters - 1)];
    return suffix;
}

// The sorted list's name until it is renamed over the list. Removed again
// if the run fails before that.
class temporary_name {
public:
    temporary_name(int directory, std::string name) : directory_(directory), name_(std::move(name)) {}
    temporary_name(const temporary_name&) = delete;
    temporary_name& operator=(const temporary_name&) = delete;
    ~temporary_name()
    {
        if (!name_.empty())
            ::unlinkat(directory_, name_.c_str(), 0);
    }

    const std::string& name() const { return name_; }
    void release() { name_.clear(); }

private:
    int directory_;
    std::string name_;
};

bool temporary_files_unsupported(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

std::string temporary_name_for(const list_location& where)
{
    return "." + where.file_name + "." + random_suffix();
}

// Gives the unnamed temporary file a name beside the list.
int link_temporary(int fd, const list_location& where, std::unique_ptr<temporary_name>& named)
{
    std::string const proc_path = "/proc/self/fd/" + std::to_string(fd);
    for (;;) {
        std::string candidate = temporary_name_for(where);
        if (::linkat(AT_FDCWD, proc_path.c_str(), where.directory.get(), candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            named = std::make_unique<temporary_name>(where.directory.get(), std::move(candidate));
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
}

// Prefers a file without a name, so that a run killed while writing leaves
// nothing behind; falls back to an exclusively created name.
int create_temporary(const list_location& where, unique_fd& fd, std::unique_ptr<temporary_name>& named)
{
    fd = unique_fd(::openat(where.directory.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd.is_open())
        return 0;
    if (!temporary_files_unsupported(errno))
        return errno;
    for (;;) {
        std::string candidate = temporary_name_for(where);
        fd = unique_fd(::openat(where.directory.get(), candidate.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.is_open()) {
            named = std::make_unique<temporary_name>(where.directory.get(), std::move(candidate));
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
}

// Owner first: changing it clears the set-id bits that the mode then sets.
int copy_owner_and_mode(int fd, const struct stat& list)
{
    if (::fchown(fd, list.st_uid, list.st_gid) != 0)
        return errno;
    if (::fchmod(fd, list.st_mode & 07777) != 0)
        return errno;
    return 0;
}

// A rename would change the list's owner or break its hard links, or is not
// possible in a folder the user may not write to.
bool needs_rewrite_in_place(int error)
{
    return error == EACCES || error == EPERM;
}

status rewrite_in_place(unique_fd list, const list_location& where, const list_file_contents& original,
                        std::string_view replacement)
{
    int error = write_durably(list.get(), replacement);
    int const close_error = list.close();
    if (error == 0)
        error = close_error;
    if (error == 0)
        return success();

    unique_fd again(::openat(where.directory.get(), where.file_name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    int restore_error = again.is_open() ? write_durably(again.get(), original.bytes) : errno;
    if (again.is_open()) {
        int const close_again = again.close();
        if (restore_error == 0)
            restore_error = close_again;
    }
    return rewrite_failed(error_text(error), restore_error == 0 ? "" : error_text(restore_error));
}

status sync_folder(const list_location& where)
{
    if (::fsync(where.directory.get()) != 0 && errno != EINVAL)
        return failed("the sorted list is in place, but its folder could not be synced: " + error_text(errno));
    return success();
}

status replace_by_rename(unique_fd temporary, std::unique_ptr<temporary_name> named, const list_location& where,
                         const list_file_contents& original, std::string_view replacement)
{
    if (int const error = write_durably(temporary.get(), replacement); error != 0)
        return failed_unchanged("cannot write the sorted list", error);
    if (!named) {
        if (int const error = link_temporary(temporary.get(), where, named); error != 0)
            return failed_unchanged("cannot name the sorted list", error);
    }
    if (int const error = temporary.close(); error != 0)
        return failed_unchanged("cannot close the sorted list", error);
    if (status checked = check_unchanged_since_read(where, original.identity); !checked.ok())
        return checked;
    if (::renameat(where.directory.get(), named->name().c_str(), where.directory.get(), where.file_name.c_str()) != 0)
        return failed_unchanged("cannot put the sorted list in place", errno);
    named->release();
    return sync_folder(where);
}

} // namespace

status read_list_file(const char* name, list_file_contents& contents)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    unique_fd fd(::open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.is_open())
        return failed(error_text(errno));
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0)
        return failed(error_text(errno));
    if (S_ISDIR(before.st_mode))
        return failed(error_text(EISDIR));
    if (!S_ISREG(before.st_mode))
        return failed("not a regular file");

    status read =
        read_whole_file(before.st_size, contents.bytes, [&fd](char* buffer, std::size_t wanted, std::string& error) {
            return read_some(fd.get(), buffer, wanted, error);
        });
    if (!read.ok())
        return read;

    struct stat after {};
    if (::fstat(fd.get(), &after) != 0)
        return failed(error_text(errno));
    contents.identity = identity_of(after);
    if (identity_of(before) != contents.identity || static_cast<std::size_t>(after.st_size) != contents.bytes.size())
        return changed_while_read();
    return success();
}

status replace_list_file(const char* name, const list_file_contents& original, std::string_view replacement)
{
    // A file-size limit must show as a write error to report, not kill the
    // run halfway. Should this fail, a limit kills the run instead, and the
    // list is still whole.
    static_cast<void>(::signal(SIGXFSZ, SIG_IGN));

    list_location where;
    if (status located = locate_list(name, where); !located.ok())
        return located;

    // The user must be allowed to write the list itself: a rename in a
    // writable folder must not become a way around a read-only list.
    unique_fd list(::openat(where.directory.get(), where.file_name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!list.is_open())
        return failed_unchanged("cannot write it", errno);
    struct stat st {};
    if (::fstat(list.get(), &st) != 0)
        return failed_unchanged("cannot check it before replacing it", errno);
    if (identity_of(st) != original.identity)
        return changed_since_read();

    if (st.st_nlink > 1)
        return rewrite_in_place(std::move(list), where, original, replacement);

    unique_fd temporary;
    std::unique_ptr<temporary_name> named;
    int error = create_temporary(where, temporary, named);
    if (error == 0)
        error = copy_owner_and_mode(temporary.get(), st);
    if (needs_rewrite_in_place(error))
        return rewrite_in_place(std::move(list), where, original, replacement);
    if (error != 0)
        return failed_unchanged("cannot create the sorted list", error);
    return replace_by_rename(std::move(temporary), std::move(named), where, original, replacement);
}
